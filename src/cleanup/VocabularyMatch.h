#pragma once
// Where a learned ASCII original counts as a whole word.
#include <string>
#include <string_view>

namespace sayloom::VocabularyMatch {

// The expression (ICU syntax, to run ignoring case) for an ASCII original: it
// matches as a whole word, and also where the character beside it is Han,
// kana or Hangul, as if a blank stood there. Word boundaries alone treat
// those characters as letters, so "open ai" would never match in
// "我用open ai写代码".
std::string asciiPattern(std::string_view original);

}  // namespace sayloom::VocabularyMatch
