/*
 * Runs one HTTP exchange on a libcurl easy handle. The request is validated, then options and
 * headers are set, and a private multi handle drives the transfer so a cancel can wake the wait at
 * once. A Motion record shared by the body, header, progress and socket callbacks notes when bytes
 * last moved. The run loop ends the exchange when that idle time runs out. curl's result becomes
 * an HttpError kind, or an HttpResponse with status, headers, body and a redirect target that is
 * never followed.
 */
#include "platform/net/Http.h"

#include "platform/net/Curl.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <stop_token>

namespace sayloom {

namespace {

// Folds only ASCII A to Z, so the result never depends on the C locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool startsWithIgnoringCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && equalsIgnoringCase(s.substr(0, prefix.size()), prefix);
}

// Strips only spaces and tabs, the whitespace allowed around header values.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// CR or LF would let a value start a header of its own; NUL truncates it in curl.
bool hasControlBreak(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // Accepts the HTTP token punctuation, which leaves out separators such as space, colon, quotes
  // and brackets.
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!isTokenChar(c)) return false;
  }
  return true;
}

HttpError invalid(std::string message) { return {HttpError::Kind::invalidRequest, std::move(message)}; }

// Checked before anything leaves; messages name the offending header but never
// show its value, which may be a credential.
std::optional<HttpError> validate(const HttpRequest& request) {
  if (!isToken(request.method)) return invalid("invalid HTTP method");
  // Only the scheme prefix is checked here; curl itself rejects a malformed URL.
  if (!startsWithIgnoringCase(request.url, "http://") && !startsWithIgnoringCase(request.url, "https://")) {
    return invalid("only http and https URLs are supported");
  }
  // NaN and infinity fail isfinite, so a bad timeout is caught before it is converted to
  // milliseconds.
  if (!std::isfinite(request.timeout.count()) || request.timeout.count() <= 0) {
    return invalid("timeout must be positive");
  }
  for (const auto& [name, value] : request.headers) {
    if (!isToken(name)) return invalid("invalid header name");
    if (hasControlBreak(value)) return invalid("control character in value of header " + name);
  }
  for (const auto& part : request.parts) {
    // A field name must be non-empty. A filename or content type may be absent, but a content type
    // that is given must also be non-empty.
    if (part.name.empty() || hasControlBreak(part.name)) return invalid("invalid multipart field name");
    if (part.filename && hasControlBreak(*part.filename)) return invalid("invalid multipart file name");
    if (part.contentType && (part.contentType->empty() || hasControlBreak(*part.contentType))) {
      return invalid("invalid multipart content type");
    }
  }
  return std::nullopt;
}

// Loopback never goes through a proxy; whatever the user excluded stays excluded.
std::string noProxyList() {
  const char* env = std::getenv("no_proxy");
  if (!env || !*env) env = std::getenv("NO_PROXY");
  std::string list = "localhost,127.0.0.1,::1";
  if (env && *env) {
    if (std::string_view(env) == "*") return "*";
    list += ',';
    list += env;
  }
  return list;
}

HttpError::Kind kindOf(CURLcode code) {
  // Codes not listed map to other, and send() still reports curl's own text for them.
  switch (code) {
    case CURLE_ABORTED_BY_CALLBACK:
      return HttpError::Kind::cancelled;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpError::Kind::timedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
      return HttpError::Kind::hostNotFound;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HttpError::Kind::cannotConnect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return HttpError::Kind::tls;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return HttpError::Kind::invalidRequest;
    default:
      return HttpError::Kind::other;
  }
}

using SteadyClock = std::chrono::steady_clock;

// When bytes last moved either way: the idle timeout counts from there.
struct Motion {
  const CancelToken* token = nullptr;
  SteadyClock::duration idle{};
  SteadyClock::time_point lastMoved = SteadyClock::now();
  curl_off_t down = 0;
  curl_off_t up = 0;
  curl_socket_t socket = CURL_SOCKET_BAD;
  int sendQueue = 0;  // bytes the peer has not yet taken
  // Set by checkStall and never cleared, so after run() returns, send() can tell a stall from a
  // cancel.
  bool stalled = false;
  // Where onBody and onHeaderLine write; it points at the response local to send().
  HttpResponse* response = nullptr;

  void moved() { lastMoved = SteadyClock::now(); }
  // True (and remembered) once nothing has moved for the idle time.
  bool checkStall() {
    // With an idle time of 2 s and the last movement 2.1 s ago, this sets stalled. Later calls
    // keep returning true even if bytes move again.
    if (SteadyClock::now() - lastMoved >= idle) stalled = true;
    return stalled;
  }
  // Turns negative once the idle time has passed; run() clamps that to a 1 ms wait.
  SteadyClock::duration untilStall() const { return lastMoved + idle - SteadyClock::now(); }
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto& motion = *static_cast<Motion*>(user);
  motion.moved();
  auto& body = motion.response->body;
  // Returning the full size tells curl every byte was taken; any other value would make curl abort
  // the transfer.
  body.insert(body.end(), data, data + size * count);
  return size * count;
}

size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto& motion = *static_cast<Motion*>(user);
  motion.moved();
  auto& headers = motion.response->headers;
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    headers.clear();  // a new response (after 100 Continue or a proxy's CONNECT)
  } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
    if (!headers.empty()) {  // obsolete line folding
      headers.back().second += ' ';
      headers.back().second += trim(line);
    }
  } else if (auto colon = line.find(':'); colon != line.npos) {
    // Lines without a colon, such as the blank line that ends the block, are skipped. Names keep
    // the case they arrived in.
    headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
  }
  return size * count;
}

int onProgress(void* user, curl_off_t, curl_off_t downNow, curl_off_t, curl_off_t upNow) {
  auto& motion = *static_cast<Motion*>(user);
  // A nonzero return makes curl abort with CURLE_ABORTED_BY_CALLBACK, which catches a stop that
  // comes during perform.
  if (motion.token->stop_requested()) return 1;
  // The counters are running totals, so any change means new bytes moved.
  if (downNow != motion.down || upNow != motion.up) {
    motion.down = downNow;
    motion.up = upNow;
    motion.moved();
  }
  return 0;
}

// The connection's socket, for its send queue.
int onSocket(void* user, curl_socket_t socket, curlsocktype) {
  // Each new socket overwrites the last, so only the latest connection's send queue is read.
  // CURL_SOCKOPT_OK lets curl go on to connect.
  static_cast<Motion*>(user)->socket = socket;
  return CURL_SOCKOPT_OK;
}

// An upload the kernel took whole still moves while the peer drains it:
// a shrinking send queue counts as bytes moving.
void noteSendQueue(Motion& motion) {
  if (motion.socket == CURL_SOCKET_BAD) return;
  int queued = 0;
  // SIOCOUTQ gives the bytes still in the socket's send queue. A failed ioctl leaves the idle
  // clock as it was.
  if (::ioctl(motion.socket, SIOCOUTQ, &queued) != 0) return;
  if (queued != motion.sendQueue) {
    motion.sendQueue = queued;
    motion.moved();
  }
}

// Never null: a null body makes curl fall back to reading stdin.
const char* bytesPointer(const Bytes& bytes) {
  // The empty literal has static storage, so the pointer stays valid for the whole transfer.
  return bytes.empty() ? "" : reinterpret_cast<const char*>(bytes.data());
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl().curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl().curl_slist_free_all(l); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl().curl_mime_free(m); }
};

// Runs one easy handle on its own multi handle so that a cancel from another
// thread can wake the wait at once instead of at curl's next progress tick.
class Transfer {
 public:
  explicit Transfer(CURL* easy) : easy_(easy), multi_(curl().curl_multi_init()) {
    // If creating the multi handle or adding to it fails, added_ stays false and run() returns
    // CURLE_OUT_OF_MEMORY without calling curl.
    if (multi_) added_ = curl().curl_multi_add_handle(multi_, easy_) == CURLM_OK;
  }
  ~Transfer() {
    // The easy handle is removed from the multi handle before the multi is cleaned up, and send()
    // frees the easy handle only after this.
    if (added_) curl().curl_multi_remove_handle(multi_, easy_);
    if (multi_) curl().curl_multi_cleanup(multi_);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // CURLE_ABORTED_BY_CALLBACK when the token was cancelled or nothing moved
  // for the idle time (`motion` tells which).
  CURLcode run(const CancelToken& token, Motion& motion) {
    if (!added_) return CURLE_OUT_OF_MEMORY;
    CURLM* multi = multi_;
    // Registered for the whole loop. If the token is already stopped, the callback runs at once
    // and the check below ends the loop.
    std::stop_callback wake(token, [multi] { curl().curl_multi_wakeup(multi); });
    for (;;) {
      if (token.stop_requested()) return CURLE_ABORTED_BY_CALLBACK;
      int running = 0;
      // perform does only what is ready and does not block. running drops to 0 once the transfer
      // has ended, whether it succeeded or not.
      if (curl().curl_multi_perform(multi_, &running) != CURLM_OK) return CURLE_FAILED_INIT;
      if (running == 0) break;
      noteSendQueue(motion);
      if (motion.checkStall()) return CURLE_ABORTED_BY_CALLBACK;
      // Wakes in time to end a stalled exchange when its idle time runs out.
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(motion.untilStall()).count() + 1;
      const int waitMs = static_cast<int>(std::clamp<long long>(wait, 1, 1000));
      // Returns early on socket activity or on the curl_multi_wakeup sent by the stop callback.
      if (curl().curl_multi_poll(multi_, nullptr, 0, waitMs, nullptr) != CURLM_OK) return CURLE_FAILED_INIT;
    }
    int queued = 0;
    // Takes curl's final code for this easy handle; CURLE_FAILED_INIT is returned when no done
    // message names it.
    while (CURLMsg* message = curl().curl_multi_info_read(multi_, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) return message->data.result;
    }
    return CURLE_FAILED_INIT;
  }

 private:
  CURL* easy_;
  CURLM* multi_;
  bool added_ = false;
};

}  // namespace

const char* toString(HttpError::Kind kind) {
  switch (kind) {
    case HttpError::Kind::cancelled: return "cancelled";
    case HttpError::Kind::timedOut: return "timedOut";
    case HttpError::Kind::cannotConnect: return "cannotConnect";
    case HttpError::Kind::hostNotFound: return "hostNotFound";
    case HttpError::Kind::tls: return "tls";
    case HttpError::Kind::invalidRequest: return "invalidRequest";
    case HttpError::Kind::other: return "other";
  }
  return "other";
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    // Scans in received order, so the first of several same-named headers wins.
    if (equalsIgnoringCase(n, name)) return v;
  }
  return std::nullopt;
}

bool HttpResponse::isRedirect() const {
  // A listed status alone is not enough: a 302 with no Location and no resolved redirect URL is
  // not a redirect, and 300 and 304 never are.
  bool redirectStatus = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
  return redirectStatus && !location().empty();
}

std::string HttpResponse::location() const {
  // curl's redirect URL is already resolved against the effective URL, so it is preferred over the
  // raw header, which may be relative.
  if (!redirectUrl.empty()) return redirectUrl;
  return header("Location").value_or(std::string());
}

bool Http::loadLibrary() { return loadCurl() != nullptr; }

HttpResult Http::send(const HttpRequest& request, const CancelToken& token) {
  // Checked before validation or loading, so an already cancelled token sends nothing and loads
  // nothing.
  if (token.stop_requested()) return HttpError{HttpError::Kind::cancelled, "cancelled before sending"};
  if (auto error = validate(request)) return *error;

  if (loadCurl() == nullptr) return HttpError{HttpError::Kind::other, "libcurl could not be loaded"};
  // Declared before the handle so they outlive it.
  std::unique_ptr<curl_slist, SlistDeleter> headerList;
  std::unique_ptr<curl_mime, MimeDeleter> mime;
  std::unique_ptr<CURL, EasyDeleter> handle(curl().curl_easy_init());
  if (!handle) return HttpError{HttpError::Kind::other, "cannot create a transfer"};
  CURL* easy = handle.get();

  char errorText[CURL_ERROR_SIZE] = {};
  HttpResponse response;
  const std::string noProxy = noProxyList();
  // Rounds up to whole milliseconds and never goes below 1: a 0.0004 s timeout gives 1 ms, and 2.5
  // s gives 2500 ms.
  const auto timeoutMs = std::max<long>(1, static_cast<long>(std::ceil(request.timeout.count() * 1000.0)));
  // The whole-exchange cap is kExchangeCap, or the timeout when that is longer: 60 s gives 600000
  // ms, and 900 s gives 900000 ms.
  const auto capMs = static_cast<long>(std::max(HttpRequest::kExchangeCap, request.timeout).count() * 1000.0);

  // curl writes into errorText during the transfer, so it is a local that lives until send()
  // returns.
  curl().curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
  curl().curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl().curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl().curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Redirects are not followed; the caller reads redirectUrl and decides.
  curl().curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps curl from using signals for its timeouts, which would reach arbitrary threads of the
  // process.
  curl().curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl().curl_easy_setopt(easy, CURLOPT_NOPROXY, noProxy.c_str());
  // The caller's timeout is how long the exchange may stand still, not how
  // long it may take: an upload on a slow uplink keeps going while bytes
  // move. Measured from the last byte either way (curl's low-speed check
  // averages over whole seconds and notices a stall seconds late).
  Motion motion;
  motion.token = &token;
  motion.idle = std::chrono::duration_cast<SteadyClock::duration>(request.timeout);
  motion.response = &response;
  curl().curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, capMs);
  curl().curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
  curl().curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
  curl().curl_easy_setopt(easy, CURLOPT_WRITEDATA, &motion);
  curl().curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeaderLine);
  curl().curl_easy_setopt(easy, CURLOPT_HEADERDATA, &motion);
  // Progress callbacks are off by default; turning them on lets onProgress see stops and byte
  // counts.
  curl().curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl().curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl().curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &motion);
  curl().curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, onSocket);
  curl().curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, &motion);

  auto appendHeader = [&headerList](const std::string& line) {
    curl_slist* grown = curl().curl_slist_append(headerList.get(), line.c_str());
    if (!grown) return false;
    (void)headerList.release();  // `grown` is the same list, now one longer
    headerList.reset(grown);
    return true;
  };
  bool callerSetExpect = false;
  for (const auto& [name, value] : request.headers) {
    // A caller-set Expect, whatever its value, stops the empty default below from being added.
    callerSetExpect = callerSetExpect || equalsIgnoringCase(name, "Expect");
    // "Name;" is curl's way to send a header with an empty value ("Name:" would remove it).
    if (!appendHeader(value.empty() ? name + ";" : name + ": " + value)) {
      return HttpError{HttpError::Kind::other, "out of memory"};
    }
  }
  // Without this, bodies over 1 MiB wait a second for a 100 Continue simple servers never send.
  if (!callerSetExpect && !appendHeader("Expect:")) return HttpError{HttpError::Kind::other, "out of memory"};
  curl().curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList.get());

  // Only these three methods send an empty body as a body. Any other method with no body falls
  // through to HEAD, GET or a custom verb.
  const bool bodyMethod = request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
  if (!request.parts.empty()) {
    mime.reset(curl().curl_mime_init(easy));
    if (!mime) return HttpError{HttpError::Kind::other, "out of memory"};
    for (const auto& part : request.parts) {
      curl_mimepart* field = curl().curl_mime_addpart(mime.get());
      if (!field) return HttpError{HttpError::Kind::other, "out of memory"};
      curl().curl_mime_name(field, part.name.c_str());
      // Given an explicit size, so data containing zero bytes is sent whole.
      curl().curl_mime_data(field, bytesPointer(part.data), part.data.size());
      if (part.filename) curl().curl_mime_filename(field, part.filename->c_str());
      if (part.contentType) curl().curl_mime_type(field, part.contentType->c_str());
    }
    curl().curl_easy_setopt(easy, CURLOPT_MIMEPOST, mime.get());
    // Multipart is sent as POST; any other method keeps the form body but changes the verb on the
    // request line.
    if (request.method != "POST") curl().curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (!request.body.empty() || bodyMethod) {
    // An explicit size keeps curl from measuring the body with strlen, which would stop at the
    // first zero byte.
    curl().curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    // POSTFIELDS does not copy the data, so request.body must stay unchanged until send() returns.
    curl().curl_easy_setopt(easy, CURLOPT_POSTFIELDS, bytesPointer(request.body));
    if (request.method != "POST") curl().curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "HEAD") {
    // NOBODY makes curl send HEAD and not wait for a body.
    curl().curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (request.method == "GET") {
    curl().curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    curl().curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  CURLcode code;
  {
    // The Transfer lives only in this block, so the multi handle is gone before the easy handle is
    // queried or cleaned up.
    Transfer transfer(easy);
    // Starts the idle clock just before the transfer, not when Motion was built during setup.
    motion.moved();
    code = transfer.run(token, motion);
  }
  // Any failure after a stop was requested counts as cancelled, whatever code curl gave.
  if (code == CURLE_ABORTED_BY_CALLBACK || (code != CURLE_OK && token.stop_requested())) {
    // A stall reports timedOut only when no stop was requested; if both happened, the stop wins.
    if (motion.stalled && !token.stop_requested()) {
      return HttpError{HttpError::Kind::timedOut, "timed out: nothing moved within the time allowed"};
    }
    return HttpError{HttpError::Kind::cancelled, "cancelled"};
  }
  if (code != CURLE_OK) {
    // curl's detailed buffer text is used first, and the generic strerror text only when the
    // buffer stayed empty.
    return HttpError{kindOf(code), errorText[0] ? std::string(errorText) : std::string(curl().curl_easy_strerror(code))};
  }

  long status = 0;
  // The status belongs to the last response, the same one whose headers onHeaderLine kept.
  curl().curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  const char* effective = nullptr;
  // Each getinfo string belongs to the handle, so it is copied into the response before the handle
  // is freed on return.
  if (curl().curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) response.url = effective;
  const char* redirect = nullptr;
  if (curl().curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect) {
    response.redirectUrl = redirect;
  }
  return response;
}

}  // namespace sayloom
