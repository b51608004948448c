#include "cleanup/VocabularyMatch.h"

#include "platform/text/Regex.h"

namespace sayloom::VocabularyMatch {
namespace {

// Scripts written without blanks between words, and the katakana long vowel
// mark, which belongs to no script of its own.
constexpr std::string_view kUnspaced = "[\\p{Han}\\p{Hiragana}\\p{Katakana}\\p{Hangul}\\u30FC]";

}  // namespace

std::string asciiPattern(std::string_view original) {
  std::string pattern;
  pattern += "(?:\\b|(?<=";
  pattern += kUnspaced;
  pattern += "))";
  pattern += Regex::escapedPattern(original);
  pattern += "(?:\\b|(?=";
  pattern += kUnspaced;
  pattern += "))";
  return pattern;
}

}  // namespace sayloom::VocabularyMatch
