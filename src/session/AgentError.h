#pragma once
// The failure an AI client's dictation request answers with; the MCP server
// hands `message` to the client as the tool's error text.
#include <string>

namespace sayloom {

struct AgentError {
  std::string message;

  bool operator==(const AgentError&) const = default;
};

}  // namespace sayloom
