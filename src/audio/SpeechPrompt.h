#pragma once
// The prompt sent with a speech request and the screens of the server's
// reply: a server sometimes writes what nobody said (its own prompt back, the
// wrong script, a run of punctuation, the credits of a subtitled video).
// Stateless; the class only groups the functions.
#include <string>
#include <string_view>
#include <vector>

namespace sayloom {

class SpeechPrompt {
 public:
  SpeechPrompt() = delete;

  // The prompt sent with a speech request: the mixed-language example, the
  // terms line and the earlier text, within a fixed size budget. Empty when
  // there is nothing to say.
  static std::string sttPrompt(bool mixed, const std::vector<std::string>& terms, std::string_view previous);

  // The server repeated (part of) the prompt it was sent.
  static bool isPromptEcho(std::string_view reply, std::string_view prompt);
  // The reply is mostly in a script the language setting does not expect.
  static bool isWrongScript(std::string_view reply, std::string_view language);
  // More than two punctuation-only pieces in a row.
  static bool looksStuck(std::string_view reply);
  // Credit lines of subtitled video, ICU syntax, in matching order.
  static const std::vector<std::string>& subtitleCreditPatterns();

  // The screening every caller applies to a 200 reply that parsed to text:
  // true when the reply counts as silence (echo, wrong script, or nothing
  // but credit lines). A reply that passes is used as sent.
  static bool screensAsSilence(std::string_view reply, std::string_view prompt, std::string_view language);
};

}  // namespace sayloom
