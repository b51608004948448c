#pragma once
// Picks the few words of a window's text that look like names or technical
// terms (Alice, API, iPhone, GPT4), so the speech server can spell them as
// the screen does. Rejects prose, interface labels, dates and random codes.
// Pure functions, safe from any thread.
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/Text.h"

namespace sayloom {

class ScreenTerms {
 public:
  ScreenTerms() = delete;

  // At most `limit` terms, written as on the screen, most frequent first
  // (ties in order of first appearance). `excluding` is compared ignoring case.
  static std::vector<std::string> extract(std::string_view text, const std::vector<std::string>& excluding,
                                          int limit);

  // The token at `range` (UTF-16 units of `text`) stands apart from its neighbours.
  static bool isDelimited(Utf16Range range, std::u16string_view text);
  // 3 to 15 ASCII letters and digits of a name-like shape (NASA, GPT4, McDonald).
  static bool looksLikeTerm(std::string_view token);
  // Only spaces and tabs separate `position` from the text's start or a sentence-start mark.
  static bool isSentenceStart(std::size_t position, std::u16string_view text);
  // An upper-case letter after the first character, or a digit anywhere.
  static bool hasInnerCapitalOrDigit(std::string_view token);
};

}  // namespace sayloom
