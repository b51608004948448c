#pragma once
// Pure text functions around the speech server and the language model's
// replies. Stateless; the class only groups them.
#include <string>
#include <string_view>

namespace sayloom {

class DictationPrompt {
 public:
  DictationPrompt() = delete;

  // Comparison key for echoes and triggers: Traditional to Simplified, lower
  // case, then every white space, line break, punctuation and symbol removed.
  static std::string echoKey(std::string_view text);
};

}  // namespace sayloom
