#include "core/AIConsentSession.h"

#include <utility>

#include "platform/text/Text.h"
#include "platform/text/Url.h"

namespace sayloom::AIConsent {
namespace {

// The scheme exactly as it stands in the text (the parser lower-cases it).
std::optional<std::string> schemeAsWritten(const std::string& text, const Url& url) {
  if (url.scheme.empty()) return std::nullopt;
  return text.substr(0, url.scheme.size());
}

// The method and body of the next hop, as browsers and URL sessions do it:
// 303 turns everything but HEAD into a GET, 301 and 302 turn a POST into a
// GET; 307 and 308 repeat the request as it was.
HttpRequest nextHop(const HttpRequest& previous, int status, std::string url) {
  HttpRequest next = previous;
  next.url = std::move(url);
  bool toGet = (status == 303 && previous.method != "HEAD") ||
               ((status == 301 || status == 302) && previous.method == "POST");
  if (toGet) {
    next.method = "GET";
    next.body.clear();
    next.parts.clear();
    std::erase_if(next.headers, [](const auto& header) {
      std::string name = Text::lowercased(header.first);
      return name == "content-type" || name == "content-length";
    });
  }
  return next;
}

}  // namespace

bool isPlainURL(std::string_view url) {
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f || c == '\\') return false;
  }
  return !url.empty();
}

bool RedirectGuard::mayFollow(const std::optional<std::string>& from, const std::optional<std::string>& to) {
  if (!from || !to) return false;
  auto fromURL = Url::parse(*from);
  auto toURL = Url::parse(*to);
  if (!fromURL || !toURL || !fromURL->host || !toURL->host) return false;
  if (Text::lowercased(*fromURL->host) != Text::lowercased(*toURL->host)) return false;
  auto fromScheme = schemeAsWritten(*from, *fromURL);
  auto toScheme = schemeAsWritten(*to, *toURL);
  if (fromScheme == toScheme) return true;
  return toScheme == std::optional<std::string>("https");
}

Session::Session(Transport transport) : transport_(std::move(transport)) {
  if (!transport_) transport_ = [](const HttpRequest& request, const CancelToken& token) { return Http::send(request, token); };
}

HttpResult Session::send(const HttpRequest& request, const CancelToken& token) const {
  HttpRequest hop = request;
  for (int redirects = 0;; ++redirects) {
    HttpResult result = transport_(hop, token);
    if (!result.ok() || !result.response().isRedirect()) return result;
    std::string target = result.response().location();
    // Judged against the task's first request, not the previous hop.
    if (!isPlainURL(target) || redirects >= maxRedirects || !RedirectGuard::mayFollow(request.url, target)) return result;
    hop = nextHop(hop, result.response().status, std::move(target));
  }
}

const Session& session() {
  static const Session shared;
  return shared;
}

}  // namespace sayloom::AIConsent
