/*
 * Builds canned chat-completion replies and reads back what the loopback server received:
 * replyBody produces the JSON text, answer wraps it as a JSON Reply, and bodies parses the logged
 * request bodies.
 */
#include "support/ChatCompletionsServer.h"

namespace sayloom::test {

// The response always has exactly one choice at index 0, with the assistant role and the given
// content and finish reason.
std::string ChatCompletionsServer::replyBody(std::string_view content, std::string_view finishReason) {
  const nlohmann::json body = {
      {"id", "chatcmpl-test"},
      {"object", "chat.completion"},
      {"choices",
       nlohmann::json::array({{{"index", 0},
                               {"message", {{"role", "assistant"}, {"content", std::string(content)}}},
                               {"finish_reason", std::string(finishReason)}}})},
  };
  return body.dump();
}

LoopbackServer::Reply ChatCompletionsServer::answer(std::string_view content, std::string_view finishReason) {
  return LoopbackServer::Reply::json(replyBody(content, finishReason));
}

std::string ChatCompletionsServer::baseURL(std::string_view host) const {
  // The port is read from the running server, so the URL is only meaningful while server_ lives.
  return "http://" + std::string(host) + ":" + std::to_string(server_.port()) + "/v1";
}

std::vector<nlohmann::json> ChatCompletionsServer::bodies() const {
  std::vector<nlohmann::json> out;
  // With exceptions off, a body that fails to parse yields a discarded json value instead of
  // throwing, so one bad body does not stop the rest.
  for (const auto& request : server_.requests()) out.push_back(nlohmann::json::parse(request.body, nullptr, false));
  return out;
}

}  // namespace sayloom::test
