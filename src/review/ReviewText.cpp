/*
 * Compares texts by their NFC form, so a precomposed and a decomposed accented letter count as the
 * same text.
 */
#include "review/ReviewText.h"

#include "platform/text/Text.h"

namespace sayloom::NightlyReview {

std::string textKey(std::string_view text) { return Text::nfc(text); }

// Byte-identical texts return at once; only differing bytes pay for normalizing both sides.
bool sameText(std::string_view a, std::string_view b) { return a == b || Text::nfcEquals(a, b); }

bool sameTexts(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!sameText(a[i], b[i])) return false;
  }
  return true;
}

}  // namespace sayloom::NightlyReview
