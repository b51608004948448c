#pragma once
// One HTTP exchange over libcurl (loaded on first use), synchronous, for
// worker threads. Redirects are handed back to the caller instead of being
// followed, so the layer above can judge every hop before it goes anywhere.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/text/Bytes.h"
#include "platform/dispatch/CancelToken.h"
#include "platform/dispatch/Clock.h"

namespace sayloom {

// Name/value pairs in the order given (or received); names may repeat.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpPart {
  std::string name;
  std::optional<std::string> filename;
  std::optional<std::string> contentType;
  Bytes data;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  Bytes body;                   // ignored in favour of `parts` when there are parts
  std::vector<HttpPart> parts;  // non-empty: sent as multipart/form-data
  // An idle timeout: the exchange fails when no byte has moved either way for
  // this long, counted from the last byte (the connect phase must end within it). A
  // long upload that keeps moving is never cut short by it; the whole
  // exchange is capped at kExchangeCap instead.
  Duration timeout{60.0};

  static constexpr Duration kExchangeCap{600.0};
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;  // of the final response only
  Bytes body;
  std::string url;          // where the response came from
  std::string redirectUrl;  // the Location resolved against `url`, when there is one

  // First header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
  bool isRedirect() const;
  // Absolute target of a redirect; empty when the response carries none.
  std::string location() const;
};

struct HttpError {
  enum class Kind { cancelled, timedOut, cannotConnect, hostNotFound, tls, invalidRequest, other };
  Kind kind = Kind::other;
  std::string message;
};

const char* toString(HttpError::Kind kind);

class HttpResult {
 public:
  HttpResult(HttpResponse response) : value_(std::move(response)) {}
  HttpResult(HttpError error) : value_(std::move(error)) {}

  bool ok() const { return std::holds_alternative<HttpResponse>(value_); }
  explicit operator bool() const { return ok(); }
  // Only valid when ok() / !ok() respectively.
  const HttpResponse& response() const { return std::get<HttpResponse>(value_); }
  HttpResponse& response() { return std::get<HttpResponse>(value_); }
  const HttpError& error() const { return std::get<HttpError>(value_); }

 private:
  std::variant<HttpResponse, HttpError> value_;
};

class Http {
 public:
  // Blocks until the exchange ends, fails, times out or `token` is cancelled.
  // A token that is already cancelled sends nothing. Only http and https.
  static HttpResult send(const HttpRequest& request, const CancelToken& token);
  // The HTTP library is loaded by the first exchange; this loads it ahead
  // (on a worker: it takes tens of milliseconds). False when it cannot be loaded.
  static bool loadLibrary();
};

}  // namespace sayloom
