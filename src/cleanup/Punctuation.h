#pragma once
// Punctuation and spacing repairs for recognised text, especially mixed
// Chinese and English: recognisers punctuate by pauses and space by whichever
// language they thought they heard. Pure functions, safe from any thread.
#include <set>
#include <string>
#include <string_view>

namespace sayloom {

// The whole repair: commas and ellipses, then CJK spacing, then the trim.
std::string normalizePunctuation(std::string_view text, bool dropFinalPeriod);

// Punctuation width and blanks around Han characters; in text without Han,
// full-width commas become ", ".
std::string normalizeCJKSpacing(std::string_view text);

// Trims the ends; with dropFinalPeriod also trailing commas and the final
// period of a one-item reply (好的。, Hello.).
std::string trimDanglingPunctuation(std::string_view text, bool dropFinalPeriod);

// One or two Han characters, or one Latin word that is no abbreviation.
bool isShortFinalItem(std::string_view text);

// Lower-case words whose final period is part of the word (mr, etc, ...).
const std::set<std::string, std::less<>>& sentenceAbbreviations();

}  // namespace sayloom
