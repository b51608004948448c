/*
 * Tests Http::send against LoopbackServer, a local server whose replies are scripted per path, and
 * against two raw-socket servers. The cases cover headers and bodies in both directions, multipart
 * uploads, redirects returned instead of followed, a timeout measured as idleness rather than
 * total time, cancellation through a stop token before sending, while connecting and while
 * waiting, and requests refused before anything is sent. Each HttpResult holds either a response
 * or an HttpError whose kind the tests check, and describe() turns either into a short message for
 * failed assertions. The last two tests check LoopbackServer itself: replies given in turn and a
 * shutdown that frees a waiting client.
 */
#include "platform/net/Http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/LoopbackServer.h"

namespace sayloom {
namespace {

using namespace std::chrono_literals;
using Reply = LoopbackServer::Reply;
using Kind = HttpError::Kind;

// Used in assertion messages, so a failure shows the status or the error kind and its message.
std::string describe(const HttpResult& result) {
  if (result.ok()) return "status " + std::to_string(result.response().status);
  return std::string(toString(result.error().kind)) + ": " + result.error().message;
}

// A 30 s timeout, far above what a quick local reply needs; tests of timing set their own.
HttpRequest get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  request.timeout = 30s;
  return request;
}

// Sends with a default CancelToken, which has no source that could cancel it.
HttpResult send(const HttpRequest& request) { return Http::send(request, CancelToken{}); }

// Every byte value 0 to 255, then two NULs and some text, so a step that treats the body as a C
// string or as text would cut or change it.
std::string allByteValues() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  return bytes + std::string("\0\0tail", 6);
}

TEST(Http, GetCarriesHeadersBothWaysInOrder) {
  LoopbackServer server;
  // Two reply headers with the same name check that lookup returns the first one and ignores case.
  server.on("/hello", Reply::text(200, "hi there").withHeader("X-Reply", "yes").withHeader("X-Reply", "again"));

  HttpRequest request = get(server.url("/hello?lang=en"));
  request.headers = {{"X-Token", "abc"}, {"X-Multi", "one"}, {"X-Multi", "two"}};
  HttpResult result = send(request);

  ASSERT_TRUE(result.ok()) << describe(result);
  const HttpResponse& response = result.response();
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(stringOf(response.body), "hi there");
  EXPECT_EQ(response.url, server.url("/hello?lang=en"));
  EXPECT_EQ(response.header("x-REPLY"), "yes");  // first of two, any case
  EXPECT_EQ(response.header("X-Missing"), std::nullopt);
  EXPECT_FALSE(response.isRedirect());

  ASSERT_EQ(server.requestCount(), 1u);
  const auto seen = server.requests().front();
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.path, "/hello");
  EXPECT_EQ(seen.query.find("lang")->second, "en");
  EXPECT_EQ(seen.header("x-token"), "abc");
  // Repeated request headers must arrive as separate fields in the order given.
  auto [first, last] = seen.headers.equal_range("X-Multi");
  ASSERT_EQ(std::distance(first, last), 2);
  EXPECT_EQ(first->second, "one");
  EXPECT_EQ(std::next(first)->second, "two");
  // No Expect header, so the client does not ask the server for a 100-continue.
  EXPECT_EQ(seen.headers.count("Expect"), 0u);
}

TEST(Http, BodyMethodsSendTheirBytesExactly) {
  LoopbackServer server;
  server.on("/echo", Reply::call([](const LoopbackServer::Request& req, httplib::Response& res, const CancelToken&) {
              res.status = 201;
              res.set_content(req.method + ":" + req.body, "application/octet-stream");
            }));
  const std::string payload = allByteValues();
  struct Case {
    std::string method;
    std::string body;
  };
  // DELETE with a body and an empty POST are included; the handler echoes method and body, so both
  // are checked in one comparison.
  for (const Case& c : {Case{"POST", payload}, Case{"PUT", payload}, Case{"PATCH", payload}, Case{"DELETE", "x"},
                        Case{"POST", ""}}) {
    SCOPED_TRACE(c.method + " with " + std::to_string(c.body.size()) + " bytes");
    HttpRequest request = get(server.url("/echo"));
    request.method = c.method;
    request.body = bytesOf(c.body);
    request.headers = {{"Content-Type", "application/octet-stream"}};
    HttpResult result = send(request);
    ASSERT_TRUE(result.ok()) << describe(result);
    EXPECT_EQ(result.response().status, 201);
    EXPECT_EQ(stringOf(result.response().body), c.method + ":" + c.body);
    EXPECT_EQ(server.requests().back().header("Content-Type"), "application/octet-stream");
  }
}

TEST(Http, MultipartPartsArriveFieldByField) {
  LoopbackServer server;
  server.on("/upload", Reply::json(R"({"text":"ok"})"));
  const std::string audio = allByteValues();

  HttpRequest request = get(server.url("/upload"));
  request.method = "POST";
  request.headers = {{"Authorization", "Bearer secret"}};
  // Parts without a file name or type arrive with those fields empty; the file part carries every
  // byte value, and the prompt part carries non-ASCII text with quotes.
  request.parts = {
      {"model", std::nullopt, std::nullopt, bytesOf("whisper-1")},
      {"language", std::nullopt, std::nullopt, bytesOf("zh")},
      {"file", "recording.m4a", "audio/mp4", bytesOf(audio)},
      {"prompt", std::nullopt, "text/plain; charset=utf-8", bytesOf("語音 \"quoted\"")},
  };
  HttpResult result = send(request);

  ASSERT_TRUE(result.ok()) << describe(result);
  EXPECT_EQ(stringOf(result.response().body), R"({"text":"ok"})");
  EXPECT_EQ(result.response().header("content-type"), "application/json");
  ASSERT_EQ(server.requestCount(), 1u);
  const auto seen = server.requests().front();
  EXPECT_EQ(seen.header("Authorization"), "Bearer secret");
  EXPECT_EQ(seen.parts.size(), 4u);
  struct Expected {
    std::string name, filename, contentType, content;
  };
  for (const Expected& e : {Expected{"model", "", "", "whisper-1"}, Expected{"language", "", "", "zh"},
                            Expected{"file", "recording.m4a", "audio/mp4", audio},
                            Expected{"prompt", "", "text/plain; charset=utf-8", "語音 \"quoted\""}}) {
    SCOPED_TRACE(e.name);
    const LoopbackServer::Part* part = seen.part(e.name);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->filename, e.filename);
    EXPECT_EQ(part->contentType, e.contentType);
    EXPECT_EQ(part->content, e.content);
  }
}

TEST(Http, LargeBodyGoesThroughWithoutWaitingForContinue) {
  LoopbackServer server;
  server.on("/big", Reply::call([](const LoopbackServer::Request& req, httplib::Response& res, const CancelToken&) {
              res.set_content(std::to_string(req.body.size()), "text/plain");
            }));
  // 2 MiB filled with i·7919 mod 251; the 251-byte period does not line up with power-of-two chunk
  // sizes, so a lost, doubled or shifted chunk would not compare equal.
  Bytes body(2 * 1024 * 1024);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>((i * 7919) % 251);

  HttpRequest request = get(server.url("/big"));
  request.method = "POST";
  request.headers = {{"Content-Type", "application/octet-stream"}};  // the server caps form bodies at 8 KiB
  request.body = body;
  HttpResult result = send(request);

  ASSERT_TRUE(result.ok()) << describe(result);
  EXPECT_EQ(result.response().status, 200);
  EXPECT_EQ(stringOf(result.response().body), std::to_string(body.size()));
  ASSERT_EQ(server.requestCount(), 1u);
  const auto seen = server.requests().front();
  // No Expect header and an identical body show the large upload went straight through.
  EXPECT_EQ(seen.headers.count("Expect"), 0u);
  EXPECT_TRUE(seen.body == stringOf(body)) << "body differs";
}

TEST(Http, RedirectsComeBackWithTheirTargetAndAreNotFollowed) {
  LoopbackServer server;
  LoopbackServer elsewhere;
  elsewhere.on("/target", Reply::text(200, "should not be reached"));
  struct Case {
    int status;
    std::string location;  // as the server sends it
    std::string expected;  // as the caller sees it
    bool isRedirect;
  };
  // A relative Location is resolved against the request URL: "/next?step=2" replaces the path, and
  // "next" replaces the last segment of /dir/start, giving /dir/next. A 304 without Location is
  // not a redirect, and its location() is empty.
  const Case cases[] = {
      {301, elsewhere.url("/target"), elsewhere.url("/target"), true},
      {302, "/next?step=2", server.url("/next?step=2"), true},
      {303, "next", server.url("/dir/next"), true},
      {307, elsewhere.url("/target"), elsewhere.url("/target"), true},
      {308, elsewhere.url("/target"), elsewhere.url("/target"), true},
      {304, "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const std::size_t before = server.requestCount();
    server.on("/dir/start", c.location.empty() ? Reply::text(c.status) : Reply::redirect(c.location, c.status));
    HttpRequest request = get(server.url("/dir/start"));
    request.method = "POST";
    request.body = bytesOf("payload");
    HttpResult result = send(request);
    ASSERT_TRUE(result.ok()) << describe(result);
    EXPECT_EQ(result.response().status, c.status);
    EXPECT_EQ(result.response().isRedirect(), c.isRedirect);
    EXPECT_EQ(result.response().location(), c.expected);
    // One request per case and none at the other server, so no redirect was followed, not even a
    // 307 or 308 that would resend the POST body.
    EXPECT_EQ(server.requestCount(), before + 1);
  }
  EXPECT_EQ(elsewhere.requestCount(), 0u);
}

TEST(Http, HangingServerTimesOut) {
  LoopbackServer server;
  server.on("/hang", Reply::hangUntilStopped());
  HttpRequest request = get(server.url("/hang"));
  // 0.3 s against a reply that never comes, so the result must be timedOut.
  request.timeout = 0.3s;
  HttpResult result = send(request);
  ASSERT_FALSE(result.ok()) << describe(result);
  EXPECT_EQ(result.error().kind, Kind::timedOut) << describe(result);
  EXPECT_EQ(server.requestCount(), 1u);
}

// Sends the body in `sips` one-byte pieces `pause` apart, then (when
// `stallAfter`) stops sending without ending the reply until the server stops.
Reply trickle(int sips, std::chrono::milliseconds pause, bool stallAfter) {
  // The count is held in a shared_ptr because the provider lambda captures by value without being
  // mutable, yet each call must advance it.
  return Reply::call([=](const LoopbackServer::Request&, httplib::Response& res, const CancelToken& stopping) {
    auto sent = std::make_shared<int>(0);
    res.set_chunked_content_provider("text/plain", [=](std::size_t, httplib::DataSink& sink) {
      if (*sent < sips) {
        if (*sent > 0) std::this_thread::sleep_for(pause);
        ++*sent;
        return sink.write("x", 1);
      }
      if (stallAfter) {
        // The stall ends early when the server stops, otherwise after at most 200 × 100 ms = 20 s;
        // returning false ends the reply without completing it.
        for (int i = 0; i < 200 && !stopping.stop_requested(); ++i) std::this_thread::sleep_for(100ms);
        return false;
      }
      sink.done();
      return true;
    });
  });
}

TEST(Http, IdleTimeoutCountsFromTheLastByteThatMoved) {
  LoopbackServer server;
  // /stall sends two bytes 100 ms apart and then goes quiet; /steady sends eight bytes 400 ms
  // apart, about 2.8 s in all, longer than the 1 s timeout, yet no gap reaches it.
  server.on("/stall", trickle(2, 100ms, true));
  server.on("/steady", trickle(8, 400ms, false));
  {
    SCOPED_TRACE("some bytes, then a stall");
    HttpRequest request = get(server.url("/stall"));
    request.timeout = 1s;
    const auto start = std::chrono::steady_clock::now();
    HttpResult result = send(request);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result.ok()) << describe(result);
    EXPECT_EQ(result.error().kind, Kind::timedOut) << describe(result);
    // Ended about a second after the last byte, not after a window of several seconds.
    EXPECT_LT(took, 3s);
  }
  {
    SCOPED_TRACE("a steady slow reply longer than the timeout");
    HttpRequest request = get(server.url("/steady"));
    request.timeout = 1s;
    HttpResult result = send(request);
    ASSERT_TRUE(result.ok()) << describe(result);
    EXPECT_EQ(std::string(result.response().body.begin(), result.response().body.end()), "xxxxxxxx");
  }
}

// A server on 127.0.0.1 that takes an upload in small sips, like a slow but
// steady uplink, and then answers "ok". Bounded: gives up after 20 s.
class SlowReadingServer {
 public:
  SlowReadingServer(std::size_t sip, std::chrono::milliseconds pause) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A small receive window, so the client's writes follow the reading.
    int small = 4096;
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Binding to port 0 takes a free port, and getsockname reads back which one was given.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, sip, pause] { serve(sip, pause); });
  }
  // The join returns once the serving thread has answered, or gave up near its 20 s limit.
  ~SlowReadingServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/upload"; }
  std::size_t bodyBytes() const { return bodyBytes_; }

 private:
  // Reads the request head one byte per call, so no body bytes are taken with it, then the body up
  // to sip bytes per call with a pause after each, until Content-Length bytes have arrived, the
  // peer closes, or 20 s pass. Once a connection was accepted it always answers "ok", so the
  // client gets a response.
  void serve(std::size_t sip, std::chrono::milliseconds pause) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, 20000) <= 0) return;
    const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) return;
    std::string head;
    std::vector<char> buffer(sip);
    std::size_t expected = 0;
    std::size_t body = 0;
    bool inBody = false;
    while (std::chrono::steady_clock::now() < until) {
      pollfd readable{peer, POLLIN, 0};
      // A quiet second just goes back to the deadline check.
      if (::poll(&readable, 1, 1000) <= 0) continue;
      const ssize_t n = ::recv(peer, buffer.data(), inBody ? sip : 1, 0);
      if (n <= 0) break;
      if (!inBody) {
        head.append(buffer.data(), static_cast<std::size_t>(n));
        if (head.ends_with("\r\n\r\n")) {
          inBody = true;
          const auto at = head.find("Content-Length: ");
          if (at == std::string::npos) break;
          // 16 is the length of "Content-Length: ", so parsing starts at the number that follows.
          expected = std::stoul(head.substr(at + 16));
        }
      } else {
        body += static_cast<std::size_t>(n);
        if (body >= expected) break;
        std::this_thread::sleep_for(pause);
      }
    }
    // Atomic because the test thread reads it through bodyBytes() after the request returns.
    bodyBytes_ = body;
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    ::send(peer, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::close(peer);
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<std::size_t> bodyBytes_{0};
};

TEST(Http, TheTimeoutIsForIdlenessNotForALongUploadThatKeepsMoving) {
  // About 2.5 s of steady upload against a 1 s timeout (the small receive
  // window hands over a few kilobytes a sip).
  SlowReadingServer server(16 * 1024, 10ms);
  HttpRequest request;
  request.method = "POST";
  request.url = server.url();
  request.body.assign(1024 * 1024, 'a');
  request.timeout = 1s;
  const auto started = std::chrono::steady_clock::now();
  HttpResult result = send(request);
  ASSERT_TRUE(result.ok()) << describe(result);
  EXPECT_EQ(result.response().status, 200);
  EXPECT_EQ(server.bodyBytes(), request.body.size());
  // The 1.5 s lower bound shows the upload outlasted the timeout, so success means the timer was
  // not counting from the start.
  EXPECT_GT(std::chrono::steady_clock::now() - started, 1.5s) << "the upload was not slow: the test shows nothing";
}

TEST(Http, CancelFromAnotherThreadInterruptsAStalledRequest) {
  LoopbackServer server;
  // The reply waits 30 s, longer than the 20 s wait and the 25 s bound below, so only cancellation
  // can end the request in time.
  server.on("/slow", Reply::text(200, "too late").after(30s));
  std::optional<HttpResult> result;
  const auto start = std::chrono::steady_clock::now();
  // The thread's own stop token is the request's token; leaving early cancels it too.
  std::jthread worker([&](std::stop_token token) { result = Http::send(get(server.url("/slow")), token); });

  // Stopping only after the server has the request makes this a cancel while waiting for the
  // reply, not before connecting.
  ASSERT_TRUE(server.waitForRequests(1, 20s)) << "request never arrived";
  worker.request_stop();
  worker.join();

  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->ok()) << describe(*result);
  EXPECT_EQ(result->error().kind, Kind::cancelled) << describe(*result);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 25s) << "returned only when the server answered";
}

// A 127.0.0.1 port whose listen queue is full: new connections get no answer
// to their SYN, so a client stays in the connect phase.
class UnansweredPort {
 public:
  UnansweredPort() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener_, 0) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      // ADD_FAILURE records the failure without leaving the constructor, and the test goes on and
      // fails with this message.
      ADD_FAILURE() << "cannot set up the listener";
    }
    port_ = ntohs(address.sin_port);
    // Three connections that nothing accepts fill the queue of a listener with backlog 0, so later
    // connects get no answer.
    for (int i = 0; i < 3; ++i) {
      int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      (void)connect(filler, reinterpret_cast<sockaddr*>(&address), length);
      fillers_.push_back(filler);
    }
  }
  ~UnansweredPort() {
    for (int fd : fillers_) close(fd);
    close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

TEST(Http, ConnectPhaseEndsOnTimeoutOrCancel) {
  UnansweredPort port;
  {
    SCOPED_TRACE("timeout");
    HttpRequest request = get(port.url());
    request.timeout = 0.3s;
    HttpResult result = send(request);
    ASSERT_FALSE(result.ok()) << describe(result);
    EXPECT_EQ(result.error().kind, Kind::timedOut) << describe(result);
  }
  {
    SCOPED_TRACE("cancel");
    std::optional<HttpResult> result;
    const auto start = std::chrono::steady_clock::now();
    std::jthread worker([&](std::stop_token token) { result = Http::send(get(port.url()), token); });
    std::this_thread::sleep_for(200ms);  // let it reach the connect phase
    worker.request_stop();
    worker.join();
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->ok()) << describe(*result);
    EXPECT_EQ(result->error().kind, Kind::cancelled) << describe(*result);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 25s) << "returned only at the 30 s timeout";
  }
}

// A token already stopped ends the call before any connection, so the server counts no request.
TEST(Http, AlreadyCancelledTokenSendsNothing) {
  LoopbackServer server;
  server.on("/never", Reply::text(200, "sent"));
  CancelSource source;
  source.request_stop();
  HttpResult result = Http::send(get(server.url("/never")), source.get_token());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, Kind::cancelled);
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST(Http, ClosedPortCannotConnect) {
  std::string url;
  {
    // The server closes at the end of this block, leaving a URL whose port has no listener.
    LoopbackServer server;
    url = server.url("/gone");
  }
  HttpResult result = send(get(url));
  ASSERT_FALSE(result.ok()) << describe(result);
  EXPECT_EQ(result.error().kind, Kind::cannotConnect) << describe(result);
}

TEST(Http, MalformedRequestsAreRejectedBeforeAnythingIsSent) {
  LoopbackServer server;
  server.on("/target", Reply::text(200));
  struct Case {
    std::string what;
    std::function<void(HttpRequest&)> spoil;
  };
  // Each case spoils one field of an otherwise valid request: CR, LF or NUL in a name or value
  // could add or cut header lines, and a colon or empty name changes how the field is read. A
  // space in the method, a scheme other than http, no scheme, and a zero timeout are refused as
  // well. Every case must give invalidRequest, and the server must count no request at all.
  const Case cases[] = {
      {"CR LF in a header value", [](HttpRequest& r) { r.headers = {{"X-Note", "a\r\nX-Injected: 1"}}; }},
      {"lone LF in a header value", [](HttpRequest& r) { r.headers = {{"X-Note", "a\nX-Injected: 1"}}; }},
      {"lone CR in a header value", [](HttpRequest& r) { r.headers = {{"X-Note", "a\rb"}}; }},
      {"NUL in a header value", [](HttpRequest& r) { r.headers = {{"Authorization", std::string("Bearer a\0b", 10)}}; }},
      {"CR LF in a header name", [](HttpRequest& r) { r.headers = {{"X-A\r\nX-B", "1"}}; }},
      {"colon in a header name", [](HttpRequest& r) { r.headers = {{"X-A: b", "1"}}; }},
      {"empty header name", [](HttpRequest& r) { r.headers = {{"", "1"}}; }},
      {"CR LF in a part name", [](HttpRequest& r) { r.parts = {{"f\r\nX: 1", std::nullopt, std::nullopt, bytesOf("d")}}; }},
      {"CR LF in a file name", [](HttpRequest& r) { r.parts = {{"f", "a\r\n.wav", std::nullopt, bytesOf("d")}}; }},
      {"CR LF in a part type", [](HttpRequest& r) { r.parts = {{"f", "a.wav", "audio/wav\r\nX: 1", bytesOf("d")}}; }},
      {"space in the method", [](HttpRequest& r) { r.method = "GET /x"; }},
      {"other scheme", [&](HttpRequest& r) { r.url = "ftp://127.0.0.1:" + std::to_string(server.port()) + "/"; }},
      {"no scheme", [&](HttpRequest& r) { r.url = "127.0.0.1:" + std::to_string(server.port()) + "/target"; }},
      {"CR LF in the URL", [&](HttpRequest& r) { r.url = server.url("/target\r\nX-Injected: 1"); }},
      {"zero timeout", [](HttpRequest& r) { r.timeout = Duration(0.0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpRequest request = get(server.url("/target"));
    c.spoil(request);
    HttpResult result = send(request);
    ASSERT_FALSE(result.ok()) << describe(result);
    EXPECT_EQ(result.error().kind, Kind::invalidRequest) << describe(result);
  }
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST(LoopbackServer, ScriptedRepliesComeInTurnAndTheLastRepeats) {
  LoopbackServer server;
  // The replies are given in turn and the last one repeats, so the fourth and fifth requests both
  // get 200; a path with no script gets 404.
  server.on("/retry", {Reply::text(401, "who"), Reply::text(503).withHeader("Retry-After", "1"),
                       Reply::text(429), Reply::json("{}").after(0.05s)});
  const int expected[] = {401, 503, 429, 200, 200};
  for (int status : expected) {
    HttpResult result = send(get(server.url("/retry")));
    ASSERT_TRUE(result.ok()) << describe(result);
    EXPECT_EQ(result.response().status, status);
  }
  HttpResult unscripted = send(get(server.url("/other")));
  ASSERT_TRUE(unscripted.ok()) << describe(unscripted);
  EXPECT_EQ(unscripted.response().status, 404);
  EXPECT_EQ(server.requestCount(), 6u);
  // waitForRequests returns false when the count is not reached in time, here after 0.05 s.
  EXPECT_FALSE(server.waitForRequests(7, 0.05s));
}

TEST(LoopbackServer, StoppingEndsHangingRepliesAndFreesTheWaitingClient) {
  std::optional<HttpResult> result;
  std::jthread worker;
  {
    LoopbackServer server;
    server.on("/hang", Reply::hangUntilStopped());
    // The worker sends with the default token, so only the server's shutdown can free it before
    // the 30 s timeout.
    worker = std::jthread([&] { result = send(get(server.url("/hang"))); });
    ASSERT_TRUE(server.waitForRequests(1, 20s));
  }  // the destructor must not wait for the 30 s client timeout
  worker.join();
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->ok()) << describe(*result);
  // The stopped server answers the hanging request with 503, so the client gets a response rather
  // than an error.
  EXPECT_EQ(result->response().status, 503);
}

}  // namespace
}  // namespace sayloom
