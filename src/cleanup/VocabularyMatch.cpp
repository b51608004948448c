#include "cleanup/VocabularyMatch.h"

#include "platform/text/Regex.h"

namespace sayloom::VocabularyMatch {
namespace {

// Han, kana (with the long vowel mark) and Hangul, the scripts written
// without blanks between words. Code point blocks rather than script
// properties, and exempt from ignoring case: otherwise building the
// expression takes some fifty times longer, and every stored pair has one.
constexpr std::string_view kUnspaced =
    "(?-i:[\\u1100-\\u11FF\\u2E80-\\u2FDF\\u3005\\u3007\\u3021-\\u3029\\u3038-\\u303B\\u3040-\\u30FF"
    "\\u3130-\\u318F\\u31F0-\\u31FF\\u3400-\\u4DBF\\u4E00-\\u9FFF\\uA960-\\uA97F\\uAC00-\\uD7FF"
    "\\uF900-\\uFAFF\\uFF66-\\uFF9F\\uFFA0-\\uFFDC\\x{1B000}-\\x{1B16F}\\x{20000}-\\x{3134F}])";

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
