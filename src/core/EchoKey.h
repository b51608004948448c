#pragma once
// The comparison key for echoes, triggers and rewrites: Traditional to
// Simplified, lower case, then every white space, line break, punctuation and
// symbol removed. The speech-reply screens, the rewrite validator and snippet
// matching compare texts through it.
#include <string>
#include <string_view>

namespace sayloom {

std::string echoKey(std::string_view text);

}  // namespace sayloom
