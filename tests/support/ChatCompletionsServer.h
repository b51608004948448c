#pragma once
// A stand-in OpenAI-compatible chat-completions service for tests: a
// LoopbackServer that answers "/v1/chat/completions" from a script and hands
// back the JSON bodies it received.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/LoopbackServer.h"

namespace sayloom::test {

class ChatCompletionsServer {
 public:
  static constexpr const char* path = "/v1/chat/completions";

  // A response whose first choice carries `content` and `finishReason`.
  static std::string replyBody(std::string_view content, std::string_view finishReason = "stop");
  static LoopbackServer::Reply answer(std::string_view content, std::string_view finishReason = "stop");

  // "http://<host>:<port>/v1". "127.0.0.1" needs no consent; every name under
  // "localhost" reaches this server too but counts as an outside service.
  std::string baseURL(std::string_view host = "127.0.0.1") const;

  // Replies in turn, the last one repeating (404 until the first is set).
  void reply(LoopbackServer::Reply reply) { server_.on(path, std::move(reply)); }
  void reply(std::vector<LoopbackServer::Reply> replies) { server_.on(path, std::move(replies)); }

  // The bodies received, parsed (a body that is not JSON gives a discarded value).
  std::vector<nlohmann::json> bodies() const;
  std::vector<LoopbackServer::Request> requests() const { return server_.requests(); }
  std::size_t requestCount() const { return server_.requestCount(); }

  LoopbackServer& server() { return server_; }

 private:
  LoopbackServer server_;
};

}  // namespace sayloom::test
