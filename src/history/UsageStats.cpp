/*
 * Turns dictated texts into usage totals. counts walks one text scalar by scalar, tallying word
 * runs and CJK characters separately. add turns one text's counts into a dictation, a word total
 * and the minutes saved. totals runs both over every text.
 */
#include "history/UsageStats.h"

#include <unicode/uchar.h>

#include "platform/text/Text.h"

namespace sayloom::UsageStats {
namespace {

// Per minute.
constexpr double typedWords = 40, spokenWords = 150;
constexpr double typedCJK = 60, spokenCJK = 220;

bool isCJK(UChar32 c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2FA1F) || (c >= 0xAC00 && c <= 0xD7AF);
}

// Letters, marks and numbers.
bool isWordCharacter(UChar32 c) { return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0; }

bool isJoiner(UChar32 c) { return c == 0x27 || c == 0x2019 || c == 0x2D || c == 0x5F || c == 0x2E; }

}  // namespace

Counts counts(std::string_view text) {
  Counts result;
  bool inWord = false;
  // A malformed sequence reads as U+FFFD: no word.
  Text::forEachScalar(text, [&](UChar32 c, std::size_t, std::size_t) {
    // A CJK character ends any open word, so "abc中def" counts two words and one CJK character.
    if (isCJK(c)) {
      ++result.cjk;
      inWord = false;
    } else if (isWordCharacter(c)) {
      if (!inWord) ++result.words;
      inWord = true;
    } else if (!(inWord && isJoiner(c))) {
      inWord = false;
    }
  });
  return result;
}

void add(Totals& totals, const Counts& c) {
  const std::int64_t n = c.words + c.cjk;
  if (n <= 0) return;
  ++totals.dictations;
  totals.words += n;
  const double w = static_cast<double>(c.words), k = static_cast<double>(c.cjk);
  // Typing time minus speaking time at the rates above. For 60 words, 60/40 − 60/150 = 1.5 − 0.4 =
  // 1.1 minutes saved.
  totals.minutesSaved += (w / typedWords + k / typedCJK) - (w / spokenWords + k / spokenCJK);
}

Totals totals(const std::vector<std::string>& texts) {
  Totals result;
  for (const auto& text : texts) add(result, counts(text));
  return result;
}

}  // namespace sayloom::UsageStats
