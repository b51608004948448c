#pragma once
// The failure an AI client is shown when an action it asked for fails; the
// message reaches it as a tool answer with the error flag set.
#include <string>

namespace sayloom {

struct AgentError {
  std::string message;
};

}  // namespace sayloom
