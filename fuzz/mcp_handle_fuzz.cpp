// A complete request body through everything after the socket: the JSON
// checks, JSON-RPC dispatch, the tool gate and routing, argument readers and
// JSON answers, and the response bytes. Every response must be well formed.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "FuzzSupport.h"
#include "mcp/MCPServer.h"
#include "mcp/MCPTools.h"

using namespace sayloom;
using nlohmann::json;

namespace {

// Stand-in branches that read arguments the way the tools do.
ToolResult echo(const MCPTools::Arguments& arguments, const CancelToken&) {
  json out = json::object();
  out["limit"] = MCPTools::integerArgument(arguments, "limit", 20, 1, 200);
  out["seconds"] = MCPTools::numberArgument(arguments, "max_seconds", 120);
  if (auto text = MCPTools::stringArgument(arguments, "query")) out["query"] = *text;
  auto since = MCPTools::dateArgument(arguments, "since");
  if (since.invalid()) return {"'since' must be an ISO 8601 time like 2026-10-13T09:00:00Z", true};
  if (since.date) out["since"] = MCPTools::formatDate(*since.date);
  out["arguments"] = arguments;
  return MCPTools::jsonAnswer(out);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::setUp();
  for (const char* name : {"get_transcripts", "search_memory", "dictate", "read_knowledge"}) MCPTools::setBranch(name, echo);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  MCPServer::Head head;
  head.method = "POST";
  head.path = "/mcp";
  head.contentLength = static_cast<std::int64_t>(size);
  auto admitted = MCPServer::admit(head, body);
  MCPServer::Reply reply;
  if (auto* early = std::get_if<MCPServer::Reply>(&admitted)) {
    reply = *early;
  } else {
    CancelSource source;
    reply = MCPServer::answer(std::get<json>(admitted), source.get_token());
  }
  auto bytes = MCPServer::respond(reply.status, reply.json);
  auto end = bytes.find("\r\n\r\n");
  if (end == std::string::npos) __builtin_trap();
  auto text = bytes.substr(end + 4);
  if (reply.json && !text.empty() && json::parse(text, nullptr, false).is_discarded()) __builtin_trap();
  if (bytes.find("Content-Length: " + std::to_string(text.size()) + "\r\n") == std::string::npos) __builtin_trap();
  return 0;
}
