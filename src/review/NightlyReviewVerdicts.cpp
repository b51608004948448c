/*
 * Decides what happens to the terms and fixes the model proposes, and merges them into the stored
 * suggestions. tokenPattern builds one regex per term, and both occurs and needsConfirmation use
 * it to find whole-token matches. needsConfirmation grades a term by its confidence, whether a
 * cited dictation contains it, how often it recurs and whether a second transcription backs it.
 * suggestionKey gives each suggestion a canonical identity, which decidedKeys and mergeSuggestions
 * use to recognise repeats. summary builds the run's report line.
 */
#include "review/NightlyReviewVerdicts.h"

#include <unicode/uchar.h>

#include <map>

#include "cleanup/EditLearning.h"
#include "platform/text/Regex.h"
#include "platform/text/Text.h"
#include "review/ReviewText.h"

namespace sayloom::NightlyReview {

namespace {

// bounds holds n+1 offsets for n user-perceived characters, so a slice is taken between each pair
// of neighbouring offsets. Fewer than two offsets yield no characters at all.
std::vector<std::string_view> characters(std::string_view text) {
  std::vector<std::string_view> out;
  const auto bounds = Text::graphemeBoundaries(text);
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) out.push_back(text.substr(bounds[i], bounds[i + 1] - bounds[i]));
  return out;
}

// A character counts as ASCII only when it is non-empty and none of its bytes is 0x80 or above.
bool isAscii(std::string_view character) {
  for (const char c : character) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return !character.empty();
}

bool isUppercase(std::string_view character) {
  // The character must be unchanged by upper-casing and changed by lower-casing. Digits and
  // punctuation fail the second test and are left to isNumber.
  return Text::uppercased(character) == character && Text::lowercased(character) != character;
}

bool isNumber(std::string_view character) {
  UChar32 first = 0;
  // Only the first scalar is read, because the callback returns false after it. Its numeric type
  // alone decides the result.
  Text::forEachScalar(character, [&](UChar32 c, std::size_t, std::size_t) {
    first = c;
    return false;
  });
  return u_getIntPropertyValue(first, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// One term's whole-token pattern, compiled once for many texts.
Regex tokenPattern(std::string_view term) {
  // acronym needs at least two characters, each upper-case or numeric. "GPT4" is an acronym and
  // matches case-sensitively. "Gpt" and a lone "A" are not, so they match case-insensitively.
  const auto chars = characters(term);
  bool acronym = chars.size() >= 2;
  for (const auto c : chars) {
    if (!acronym) break;
    acronym = isUppercase(c) || isNumber(c);
  }
  std::string pattern;
  // The look-behind and look-ahead are added only at an ASCII end of the term. A term that starts
  // or ends with a non-ASCII character can therefore match next to any neighbouring character on
  // that side.
  if (!chars.empty() && isAscii(chars.front())) pattern += "(?<![A-Za-z0-9])";
  // The term is escaped, so regex metacharacters such as "." or "+" in it match literally.
  pattern += Regex::escapedPattern(term);
  if (!chars.empty() && isAscii(chars.back())) pattern += "(?![A-Za-z0-9])";
  return Regex(pattern, acronym ? 0u : static_cast<std::uint32_t>(Regex::caseInsensitive));
}

bool matches(const Regex& pattern, std::string_view text) { return pattern.firstMatch(text).has_value(); }

const char* plural(std::int64_t count) { return count == 1 ? "" : "s"; }

}  // namespace

bool occurs(std::string_view term, std::string_view text) {
  // An empty term is rejected up front, because an empty pattern would match every text.
  if (term.empty()) return false;
  return matches(tokenPattern(term), text);
}

std::optional<bool> needsConfirmation(const Term& term, const std::vector<Entry>& entries) {
  // The checks run from cheapest to dearest: confidence, pair plausibility, citation, then the
  // scan of the whole batch. Any failure before the last step drops the term.
  if (term.confidence < dropBelowConfidence) return std::nullopt;
  if (!EditLearning::isPlausiblePair(term.heard, term.written)) return std::nullopt;
  const Regex heard = tokenPattern(term.heard);
  const Regex written = tokenPattern(term.written);

  bool cited = false;
  for (const auto id : term.ids) {
    // ids are 1-based positions in the batch. One outside 1 to entries.size() is ignored rather
    // than indexed.
    if (id < 1 || id > static_cast<std::int64_t>(entries.size())) continue;
    const Entry& entry = entries[static_cast<std::size_t>(id - 1)];
    // A term is cited when its heard form appears in what recognition produced or in what was sent
    // for at least one of the entries it names.
    if (matches(heard, entry.heard) || matches(heard, entry.sent)) {
      cited = true;
      break;
    }
  }
  if (!cited) return std::nullopt;

  int count = 0;
  bool confirmed = false;
  // The count covers every entry in the batch, not only the cited ones, and looks only at
  // recognised text. A second transcription confirms the term when it holds the written form and
  // no longer holds the heard one.
  for (const auto& entry : entries) {
    if (!matches(heard, entry.heard)) continue;
    ++count;
    if (entry.again && matches(written, *entry.again) && !matches(heard, *entry.again)) confirmed = true;
  }
  // For example, with confidence 0.9, heard in two entries and one second transcription showing
  // the written form, the verdict is false and the term is learned now. At confidence 0.8, or with
  // only one occurrence, it stays pending (true).
  const bool learnNow = term.confidence >= learnFromConfidence && count >= 2 && confirmed;
  return !learnNow;
}

std::string suggestionKey(const Suggestion& suggestion) {
  // The separator keeps "ab" plus "c" apart from "a" plus "bc". textKey makes the key follow
  // canonical equivalence.
  return textKey(std::string(toString(suggestion.kind)) + '\x1F' + suggestion.heard + '\x1F' + suggestion.written);
}

std::set<std::string> decidedKeys(const std::vector<Suggestion>& stored) {
  std::set<std::string> keys;
  for (const auto& s : stored) {
    // Only the user's answers count. Pending and learned suggestions do not block a term from
    // being proposed again.
    if (s.status == Suggestion::Status::accepted || s.status == Suggestion::Status::dismissed) {
      keys.insert(suggestionKey(s));
    }
  }
  return keys;
}

std::vector<Suggestion> mergeSuggestions(const std::vector<Suggestion>& stored, const std::vector<Suggestion>& found,
                                         TimePoint now) {
  std::vector<Suggestion> kept;
  for (const auto& s : stored) {
    // Accepted or dismissed terms stay for good. Everything else stays only while it is younger
    // than suggestionRetention: a fix suggestion 15 days old is dropped, while one 13 days old is
    // kept.
    const bool decidedTerm = s.kind == Suggestion::Kind::term &&
                             (s.status == Suggestion::Status::accepted || s.status == Suggestion::Status::dismissed);
    if (decidedTerm || now - s.date < suggestionRetention) kept.push_back(s);
  }
  std::map<std::string, std::size_t> index;
  // emplace keeps the first index when the kept list already holds two suggestions with the same
  // key.
  for (std::size_t i = 0; i < kept.size(); ++i) index.emplace(suggestionKey(kept[i]), i);
  for (const auto& s : found) {
    const std::string key = suggestionKey(s);
    // A found suggestion whose key is already kept is not added. The only change it can make is to
    // turn a pending one into learned; an accepted or dismissed status stays.
    if (const auto it = index.find(key); it != index.end()) {
      Suggestion& existing = kept[it->second];
      if (existing.status == Suggestion::Status::pending && s.status == Suggestion::Status::learned) {
        existing.status = Suggestion::Status::learned;
      }
      continue;
    }
    index.emplace(key, kept.size());
    kept.push_back(s);
  }
  return kept;
}

std::string summary(std::int64_t reviewed, std::int64_t learned, std::int64_t toConfirm) {
  // For example, summary(1, 0, 0) gives "Reviewed 1 dictation · nothing learned". The "to confirm"
  // part appears only when toConfirm is above zero.
  if (reviewed < 1) return "Nothing new to review.";
  std::string text = "Reviewed " + std::to_string(reviewed) + " dictation" + plural(reviewed);
  text += " \u00B7 ";
  text +=
      learned < 1 ? std::string("nothing learned") : "learned " + std::to_string(learned) + " term" + plural(learned);
  if (toConfirm > 0) text += " \u00B7 " + std::to_string(toConfirm) + " to confirm";
  return text;
}

}  // namespace sayloom::NightlyReview
