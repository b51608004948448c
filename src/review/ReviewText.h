#pragma once
// How the nightly review compares texts: by canonical equivalence (a
// precomposed and a decomposed accented letter are the same text; case,
// width and spacing still count), through one normal form used for equality
// and for every set or map key.
#include <string>
#include <string_view>
#include <vector>

namespace sayloom::NightlyReview {

// The key under which a text is compared (its NFC form).
std::string textKey(std::string_view text);
// Canonically equivalent.
bool sameText(std::string_view a, std::string_view b);
bool sameTexts(const std::vector<std::string>& a, const std::vector<std::string>& b);

}  // namespace sayloom::NightlyReview
