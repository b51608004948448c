#pragma once
// The one session for all AI traffic. It follows a redirect only when the
// redirect guard allows it, judging every hop against the first request;
// otherwise the caller gets the 3xx response itself. Thread-safe: it keeps no
// state between sends.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dispatch/CancelToken.h"
#include "platform/net/Http.h"

namespace sayloom::AIConsent {

// False for a URL that parsers could read differently (backslashes, blanks,
// control characters): the host we judge must be the host the transport
// connects to, so such URLs are never sent.
bool isPlainURL(std::string_view url);

class RedirectGuard {
 public:
  // Same host (compared in lower case) and either the same scheme or a move
  // to "https" (schemes compared as written). Absent URLs or hosts: no.
  static bool mayFollow(const std::optional<std::string>& from, const std::optional<std::string>& to);
};

class Session {
 public:
  // One exchange without following redirects; Http::send by default.
  using Transport = std::function<HttpResult(const HttpRequest&, const CancelToken&)>;

  // Redirects beyond this many hops come back to the caller as they are.
  static constexpr int maxRedirects = 16;

  explicit Session(Transport transport = {});

  HttpResult send(const HttpRequest& request, const CancelToken& token) const;

 private:
  Transport transport_;
};

// The shared session, made on first use.
const Session& session();

}  // namespace sayloom::AIConsent
