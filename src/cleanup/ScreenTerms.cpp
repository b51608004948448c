/*
 * Picks name-like words out of window text in two passes. The first scans ASCII alphanumeric
 * tokens of the UTF-8 text; a token without capitals only records its lower-case form, while the
 * rest must stand apart from their neighbours (isDelimited, judged on a UTF-16 copy because match
 * ranges are UTF-16 units) and have a term shape (looksLikeTerm) before they are counted and noted
 * if seen mid-sentence. The second pass orders candidates by count and drops excluded words, stop
 * words, words also seen in lower case, and plain capitalised words that appear only at sentence
 * starts.
 */
#include "cleanup/ScreenTerms.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "platform/text/IcuString.h"
#include "platform/text/Regex.h"

namespace sayloom {
namespace {

const Regex& tokenPattern() {
  static const Regex re("[A-Za-z0-9]+");
  return re;
}

// Compared against the ASCII lower-case form, so "Monday" and "MONDAY" are both rejected.
const std::unordered_set<std::string_view>& stopWords() {
  static const std::unordered_set<std::string_view> words{
      "the", "this", "that", "these", "those", "and", "but", "for", "you", "your", "yes", "not",
      "hey", "hello", "thanks", "thank", "please", "okay", "sorry", "dear", "best", "regards", "cheers",
      "mon", "tue", "wed", "thu", "fri", "sat", "sun",
      "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday",
      "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "sept", "oct", "nov", "dec",
      "january", "february", "march", "april", "june", "july", "august", "september", "october",
      "november", "december",
      "today", "yesterday", "tomorrow",
      "new", "edit", "view", "file", "help", "window", "reply", "forward", "send", "cancel", "done",
      "save", "open", "close", "delete", "search", "settings", "inbox", "drafts", "sent", "archive"};
  return words;
}

constexpr std::u16string_view kOpening = u"(（\"“'‘「【[《";
constexpr std::u16string_view kCjkPunctuation = u"，。！？；：、";
// The CJK punctuation is repeated here so a term may end right before "，" or "。".
constexpr std::u16string_view kClosing = u")）\"”'’」】]》，。！？；：、";
constexpr std::u16string_view kAsciiSentencePunctuation = u".,!?;:";
constexpr std::u16string_view kSentenceStart = u"\n\r.!?。！？:：\"“(（[【-–—•·|>";

bool isIn(std::u16string_view set, char16_t c) { return set.find(c) != std::u16string_view::npos; }

// The unit at `position`, or nothing outside the text or on half a surrogate pair.
std::optional<char16_t> unitAt(std::u16string_view text, std::size_t position) {
  if (position >= text.size()) return std::nullopt;
  const char16_t c = text[position];
  // A surrogate gives nullopt, which isDelimited and isAcceptableAfter treat like the text's edge,
  // so an emoji beside a token does not block it.
  if (U16_IS_SURROGATE(c)) return std::nullopt;
  return c;
}

bool isSpaceOrIdeograph(char16_t c) {
  return u_isUWhiteSpace(c) || u_hasBinaryProperty(c, UCHAR_IDEOGRAPHIC);
}

// What may follow a token (or its trailing ASCII punctuation).
bool isAcceptableAfter(std::optional<char16_t> c) { return !c || isSpaceOrIdeograph(*c) || isIn(kClosing, *c); }

bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isLetter(char c) { return isUpper(c) || isLower(c); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (isUpper(c)) c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

// Before the token only a space, an ideograph, an opening mark or CJK punctuation is allowed, as
// in "(API" or "用API".
bool ScreenTerms::isDelimited(Utf16Range range, std::u16string_view text) {
  const std::optional<char16_t> before = range.location == 0 ? std::nullopt : unitAt(text, range.location - 1);
  if (before && !(isSpaceOrIdeograph(*before) || isIn(kOpening, *before) || isIn(kCjkPunctuation, *before)))
    return false;

  const std::optional<char16_t> after = unitAt(text, range.end());
  // After the token one ASCII sentence mark may sit between it and an acceptable unit: "API." at
  // the end passes, but the token "v1" in "v1.2" fails because "2" follows the dot.
  if (isAcceptableAfter(after)) return true;
  // Dereferencing is sound here because isAcceptableAfter is true for an absent unit.
  if (isIn(kAsciiSentencePunctuation, *after)) return isAcceptableAfter(unitAt(text, range.end() + 1));
  return false;
}

bool ScreenTerms::looksLikeTerm(std::string_view token) {
  // The letter run decides the shape: an all-capital run may be followed by nothing (at most 6
  // letters, NASA) or by one digit (at most 5 letters, GPT4).
  if (token.size() < 3 || token.size() > 15 || !isLetter(token.front())) return false;
  std::size_t split = 0;
  while (split < token.size() && isLetter(token[split])) ++split;
  const std::string_view letters = token.substr(0, split);
  const std::string_view rest = token.substr(split);

  if (std::none_of(letters.begin(), letters.end(), isLower)) {
    if (rest.empty()) return letters.size() <= 6;
    return rest.size() == 1 && isDigit(rest.front()) && letters.size() <= 5;
  }
  // A run with lower-case letters allows nothing after it, so "Python3" is rejected.
  if (!rest.empty()) return false;
  int changes = 0;
  // Case flips between neighbouring letters: "McDonald" has M/c, c/D and D/o, which is 3 and
  // passes; "aBcDeF" has 5 and fails.
  for (std::size_t i = 1; i < letters.size(); ++i) {
    if (isUpper(letters[i]) != isUpper(letters[i - 1])) ++changes;
  }
  return changes <= 3;
}

bool ScreenTerms::isSentenceStart(std::size_t position, std::u16string_view text) {
  std::size_t i = std::min(position, text.size());
  while (i > 0 && (text[i - 1] == u' ' || text[i - 1] == u'\t')) --i;
  // Reaching the start through only blanks counts as a sentence start; a surrogate before the
  // blanks never does.
  if (i == 0) return true;
  const char16_t c = text[i - 1];
  if (U16_IS_SURROGATE(c)) return false;
  return isIn(kSentenceStart, c);
}

bool ScreenTerms::hasInnerCapitalOrDigit(std::string_view token) {
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (isDigit(token[i]) || (i > 0 && isUpper(token[i]))) return true;
  }
  return false;
}

std::vector<std::string> ScreenTerms::extract(std::string_view text, const std::vector<std::string>& excluding,
                                              int limit) {
  std::vector<std::string> picked;
  // A non-positive limit or empty text gives an empty list.
  if (limit <= 0 || text.empty()) return picked;

  std::set<std::string, std::less<>> excluded;
  // Exclusions are lower-cased once and compared with each term's ASCII lower form.
  for (const std::string& term : excluding) excluded.insert(Text::lowercased(term));

  const icu::UnicodeString converted = icustring::toUnicode(text);
  // This view borrows `converted`'s buffer and must not outlive it.
  const std::u16string_view units(converted.getBuffer(), static_cast<std::size_t>(converted.length()));

  std::unordered_map<std::string, int> counts;
  std::vector<std::string> order;
  std::unordered_set<std::string> midSentence;
  std::unordered_set<std::string> lowerSeen;

  for (const RegexMatch& match : tokenPattern().matches(text)) {
    const std::string& token = match.text();
    // Tokens with no capital, digit-only ones included, are never candidates; their lower form
    // later removes capitalised spellings of the same word, as "Apple" when "apple" also appears.
    if (std::none_of(token.begin(), token.end(), isUpper)) {
      lowerSeen.insert(asciiLower(token));
      continue;
    }
    if (!isDelimited(match.range(), units) || !looksLikeTerm(token)) continue;
    if (!isSentenceStart(match.range().location, units)) midSentence.insert(token);
    // Counts are keyed by exact spelling, so "Api" and "API" are separate candidates; `order`
    // keeps first appearance.
    auto [it, inserted] = counts.try_emplace(token, 0);
    if (inserted) order.push_back(token);
    ++it->second;
  }

  // The stable sort keeps first-appearance order among equal counts.
  std::stable_sort(order.begin(), order.end(),
                   [&counts](const std::string& a, const std::string& b) { return counts.at(a) > counts.at(b); });

  std::unordered_set<std::string> pickedLower;
  for (const std::string& term : order) {
    if (static_cast<int>(picked.size()) >= limit) break;
    const std::string low = asciiLower(term);
    if (excluded.contains(low) || stopWords().contains(low) || lowerSeen.contains(low)) continue;
    // "Alice" needs at least one occurrence away from a sentence start, while "API" or "GPT4"
    // passes through its inner capital or digit.
    if (!hasInnerCapitalOrDigit(term) && !midSentence.contains(term)) continue;
    // Only the first, most frequent spelling of a word differing in case is kept.
    if (pickedLower.insert(low).second) picked.push_back(term);
  }
  return picked;
}

}  // namespace sayloom
