/*
 * Turns a model reply into structured review results. jsonObject drops <think> blocks, splits the
 * text into grapheme clusters and tries each '{' in turn. For each, matchingBrace finds its end,
 * and the first parsed object in which a given key holds an array of objects is kept. parseAnswer,
 * removals and droppedTerms call it with their own keys, then read items through the lenient
 * helpers here, skipping any item that fails its checks. Numbers go through doubleFrom, which
 * takes JSON numbers or decimal strings; entryID narrows those to whole ids 1...100000.
 */
#include "review/NightlyReviewAnswer.h"

#include <charconv>
#include <cmath>
#include <set>

#include "platform/text/Regex.h"
#include "platform/text/Text.h"
#include "review/ReviewText.h"

namespace sayloom::NightlyReview {

namespace {

const Regex& reasoningBlock() {
  // Non-greedy, so each block is removed on its own and text between two blocks survives.
  static const Regex regex("<think>[\\s\\S]*?</think>");
  return regex;
}

bool isArrayOfObjects(const nlohmann::json& value) {
  if (!value.is_array()) return false;
  for (const auto& element : value) {
    if (!element.is_object()) return false;
  }
  return true;
}

bool isArrayOfStrings(const nlohmann::json& value) {
  if (!value.is_array()) return false;
  for (const auto& element : value) {
    if (!element.is_string()) return false;
  }
  return true;
}

// The value under `key`, or nullptr when the key is missing.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> stringMember(const nlohmann::json& object, const char* key) {
  const auto* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// The items of `key` when it is an array of objects; otherwise none at all.
std::vector<nlohmann::json> objectList(const nlohmann::json& object, const char* key) {
  const auto* value = member(object, key);
  if (value == nullptr || !isArrayOfObjects(*value)) return {};
  // The whole array is checked first: one non-object element makes the entire list empty, not just
  // that element.
  return value->get<std::vector<nlohmann::json>>();
}

std::vector<std::string> stringList(const nlohmann::json& object, const char* key) {
  const auto* value = member(object, key);
  if (value == nullptr || !isArrayOfStrings(*value)) return {};
  return value->get<std::vector<std::string>>();
}

// [+-]digits[.digits][e[+-]digits], or [+-].digits[...]: nothing else.
bool isDecimalLiteral(std::string_view s) {
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - start;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t mantissa = digits();
  if (i < s.size() && s[i] == '.') {
    ++i;
    mantissa += digits();
  }
  // Digits on either side of the point count, so "." or "+" alone fails.
  if (mantissa == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == s.size();
}

std::optional<Term> readTerm(const nlohmann::json& object) {
  if (object.empty()) return std::nullopt;
  const auto heard = stringMember(object, "heard");
  const auto written = stringMember(object, "written");
  if (!heard || !written) return std::nullopt;
  Term term{.heard = Text::trimmingWhitespace(*heard), .written = Text::trimmingWhitespace(*written)};
  // A term is rejected when either side trims to empty or when both sides are the same text under
  // sameText.
  if (term.heard.empty() || term.written.empty() || sameText(term.heard, term.written)) return std::nullopt;
  if (const auto* ids = member(object, "ids"); ids != nullptr && ids->is_array()) {
    for (const auto& element : *ids) {
      // Each invalid id is skipped on its own; the term is kept even with no ids.
      if (const auto id = entryID(&element)) term.ids.push_back(*id);
    }
  }
  // A missing or unreadable confidence becomes 0.
  term.confidence = doubleFrom(member(object, "confidence")).value_or(0);
  term.reason = stringMember(object, "reason").value_or("");
  return term;
}

std::optional<Fix> readFix(const nlohmann::json& object) {
  const auto id = entryID(member(object, "id"));
  const auto sent = stringMember(object, "sent");
  const auto fixed = stringMember(object, "fixed");
  // Unlike terms, sent and fixed are not trimmed.
  if (!id || !sent || !fixed || sent->empty() || fixed->empty() || sameText(*sent, *fixed)) return std::nullopt;
  return Fix{.id = *id, .sent = *sent, .fixed = *fixed, .reason = stringMember(object, "reason").value_or("")};
}

std::string lowerKey(std::string_view text) { return textKey(Text::lowercased(text)); }

}  // namespace

std::optional<std::size_t> matchingBrace(const std::vector<std::string_view>& characters, std::size_t from) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  // Works on grapheme clusters, so a multi-byte cluster never equals a brace or quote; in
  // {"a":"}"} the quoted '}' is skipped and the final one is returned.
  for (std::size_t k = from; k < characters.size(); ++k) {
    const std::string_view c = characters[k];
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == "\\") {
        escaped = true;
      } else if (c == "\"") {
        inString = false;
      }
    } else if (c == "\"") {
      inString = true;
    } else if (c == "{") {
      ++depth;
    } else if (c == "}") {
      // Depth starts at 0, so the '{' at `from` raises it to 1 and its partner brings it back to
      // 0.
      if (--depth == 0) return k;
    }
  }
  return std::nullopt;
}

std::optional<nlohmann::json> jsonObject(std::string_view reply, const std::vector<std::string>& keys) {
  if (keys.empty()) return std::nullopt;
  const std::string text = reasoningBlock().replacingMatchesLiteral(reply, "");
  // Character i spans bounds[i] to bounds[i + 1].
  const auto bounds = Text::graphemeBoundaries(text);
  std::vector<std::string_view> characters;
  characters.reserve(bounds.size());
  // bounds has one more entry than there are characters, so the last character ends at the text's
  // end.
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    characters.push_back(std::string_view(text).substr(bounds[i], bounds[i + 1] - bounds[i]));
  }
  // Every '{' is tried, including those inside a rejected object, so nested objects get their
  // chance; an accepted outer object wins because its brace comes first.
  for (std::size_t i = 0; i < characters.size(); ++i) {
    if (characters[i] != "{") continue;
    const auto close = matchingBrace(characters, i);
    if (!close) continue;
    // bounds[*close + 1] is the byte just past the closing brace.
    const std::string_view candidate = std::string_view(text).substr(bounds[i], bounds[*close + 1] - bounds[i]);
    // Parsing with exceptions off: a failure shows up as a discarded value.
    nlohmann::json value = nlohmann::json::parse(candidate, nullptr, false);
    if (value.is_discarded() || !value.is_object()) continue;
    for (const auto& key : keys) {
      const auto* list = member(value, key.c_str());
      if (list != nullptr && isArrayOfObjects(*list)) return value;
    }
  }
  return std::nullopt;
}

std::optional<double> doubleFrom(const nlohmann::json* value) {
  if (value == nullptr) return std::nullopt;
  double result = 0;
  if (value->is_number()) {
    result = value->get<double>();
  } else if (value->is_string()) {
    const std::string text = Text::trimmingWhitespace(value->get<std::string>());
    if (!isDecimalLiteral(text)) return std::nullopt;
    // from_chars takes no leading '+', so it is stripped once isDecimalLiteral has checked the
    // shape; "1e999" then fails as out of range.
    const std::string_view digits = text.front() == '+' ? std::string_view(text).substr(1) : std::string_view(text);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), result);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(result)) return std::nullopt;
  return result;
}

std::optional<std::int64_t> entryID(const nlohmann::json* value) {
  const auto number = doubleFrom(value);
  constexpr double bound = 9223372036854775808.0;  // 2^63
  // The range test comes before the cast, because converting an out-of-range double to int64 is
  // undefined; the negated comparison also rejects NaN. "3.0" passes, "3.5" does not.
  if (!number || !(*number > -bound && *number < bound) || *number != std::trunc(*number)) return std::nullopt;
  const auto id = static_cast<std::int64_t>(*number);
  if (id < minEntryID || id > maxEntryID) return std::nullopt;
  return id;
}

std::optional<Answer> parseAnswer(std::string_view reply) {
  const auto object = jsonObject(reply, {"terms", "fixes"});
  if (!object) return std::nullopt;
  Answer answer;
  for (const auto& item : objectList(*object, "terms")) {
    if (auto term = readTerm(item)) answer.terms.push_back(std::move(*term));
  }
  for (const auto& item : objectList(*object, "fixes")) {
    if (auto fix = readFix(item)) answer.fixes.push_back(std::move(*fix));
  }
  if (const auto* memory = member(*object, "memory"); memory != nullptr && memory->is_object()) {
    std::set<std::string> misheard;
    // Memory terms matching a proposed term's heard side, case ignored, are dropped: with heard
    // "Mirela", a memory term "mirela" is left out.
    for (const auto& term : answer.terms) misheard.insert(lowerKey(term.heard));
    std::vector<std::string> terms;
    for (auto& term : stringList(*memory, "terms")) {
      if (misheard.count(lowerKey(term)) == 0) terms.push_back(std::move(term));
    }
    // Memory is set only when "memory" is an object; otherwise it stays nullopt.
    answer.memory = Memory::normalized(stringMember(*memory, "profile").value_or(""), terms);
  }
  return answer;
}

std::vector<AuditRemoval> removals(std::string_view reply, std::size_t count) {
  const auto object = jsonObject(reply, {"remove"});
  if (!object) return {};
  std::vector<AuditRemoval> result;
  std::set<std::int64_t> seen;
  for (const auto& item : objectList(*object, "remove")) {
    const auto id = entryID(member(item, "id"));
    // Ids above count or seen before are skipped. The 1-based id becomes a 0-based index: id 3
    // gives index 2.
    if (!id || static_cast<std::size_t>(*id) > count || !seen.insert(*id).second) continue;
    result.push_back({static_cast<std::size_t>(*id - 1), stringMember(item, "reason").value_or("")});
  }
  return result;
}

std::vector<std::string> droppedTerms(std::string_view reply, const std::vector<std::string>& terms) {
  // drop_terms is read from the object found by its "remove" list, so without such a list no terms
  // are returned.
  const auto object = jsonObject(reply, {"remove"});
  if (!object) return {};
  std::set<std::string> dropped;
  for (const auto& term : stringList(*object, "drop_terms")) dropped.insert(lowerKey(term));
  std::vector<std::string> result;
  for (const auto& term : terms) {
    // Returns the caller's own spellings in the caller's order; a term listed twice in `terms` is
    // returned twice.
    if (dropped.count(lowerKey(term)) > 0) result.push_back(term);
  }
  return result;
}

}  // namespace sayloom::NightlyReview
