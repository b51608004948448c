/*
 * Converts the nightly review's state between in-memory values and the JSON of review.json, and
 * derives the lists a run or the state offers. Encoding is bottom-up: toJson for Memory and
 * Suggestion feeds toJson for Run, all of which feed toJson for State, and JsonWriter turns the
 * tree into text. decodeState walks the same shape through the decoders in the anonymous
 * namespace, and any of them throws DecodingError on a missing or mistyped field. Both directions
 * use one date encoding, so storedDate can send an instant through the writer and reader and get
 * back exactly what a reload would give. Equality compares texts with sameText, not byte for byte.
 */
#include "review/NightlyReviewState.h"

#include <cctype>
#include <set>

#include "platform/text/Json.h"
#include "platform/text/JsonWriter.h"
#include "platform/text/Text.h"
#include "review/ReviewText.h"

namespace sayloom::NightlyReview {

namespace {

// Every date written or read in this file goes through this one encoding. If the writer and the
// reader used different encodings, dates would shift on reload.
constexpr auto kDates = DateEncoding::secondsSinceReferenceDate;

// Keeps the items for which keep returns true, in their original order. The Run and State list
// getters below all share it.
template <class Item, class Keep>
std::vector<Item> filtered(const std::vector<Item>& items, Keep keep) {
  // An empty input gives an empty result and never calls keep.
  std::vector<Item> out;
  for (const auto& item : items) {
    if (keep(item)) out.push_back(item);
  }
  return out;
}

// Terms of `from` that `other` does not hold (canonical comparison), in order.
std::vector<std::string> missingFrom(const std::vector<std::string>& from, const std::vector<std::string>& other) {
  // Both sides go through textKey, so canonically equivalent spellings count as one term. For
  // example, with before {"A","B"} and after {"B","C"}, addedTerms gives {"C"} and removedTerms
  // gives {"A"}.
  std::set<std::string> present;
  for (const auto& term : other) present.insert(textKey(term));
  return filtered(from, [&](const std::string& term) { return present.count(textKey(term)) == 0; });
}

// Two absent values are equal. An absent value and a present one are not. Two present values
// compare by sameText rather than by bytes.
bool sameOptionalText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || sameText(*a, *b);
}

// 8-4-4-4-12 hexadecimal digits, either case; stored upper-case.
std::string decodeUuid(const Json& object, std::string_view key) {
  // The text must be 36 characters long, with dashes at offsets 8, 13, 18 and 23 and hex digits
  // everywhere else. Only after that check is it upper-cased, so an id read in lower case compares
  // equal to the upper-case form kept elsewhere.
  std::string text = object.requiredString(key);
  bool ok = text.size() == 36;
  for (std::size_t i = 0; ok && i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    ok = dash ? text[i] == '-' : std::isxdigit(static_cast<unsigned char>(text[i])) != 0;
  }
  if (!ok) {
    // The error names the full key path, or just the key when the object is the root and its
    // keyPath is empty.
    throw DecodingError(object.keyPath().empty() ? std::string(key) : object.keyPath() + "." + std::string(key),
                        "malformed UUID");
  }
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

template <class E>
E decodeEnum(const Json& object, std::string_view key) {
  const std::string raw = object.requiredString(key);
  // fromString looks the raw text up in the EnumStrings table. An unlisted value throws instead of
  // falling back to the enum's default.
  if (auto value = fromString<E>(raw)) return *value;
  const std::string path = object.keyPath().empty() ? std::string(key) : object.keyPath() + "." + std::string(key);
  throw DecodingError(path, "unknown value \"" + raw + "\"");
}

Memory decodeMemory(const Json& object) {
  // Both fields are required. The result does not go through Memory::normalized, so a memory read
  // from the file keeps whatever terms and profile length it was saved with.
  return Memory{.profile = object.requiredString("profile"), .terms = object.requiredStringList("terms")};
}

Suggestion decodeSuggestion(const Json& object) {
  // Because id is set in the initialiser, the default member initialiser Uuid::generate does not
  // run for this object.
  Suggestion s{.id = decodeUuid(object, "id")};
  s.kind = decodeEnum<Suggestion::Kind>(object, "kind");
  s.heard = object.requiredString("heard");
  s.written = object.requiredString("written");
  s.reason = object.requiredString("reason");
  s.date = object.requiredDate("date", kDates);
  s.status = decodeEnum<Suggestion::Status>(object, "status");
  return s;
}

std::vector<Suggestion> decodeSuggestions(const Json& object, std::string_view key) {
  std::vector<Suggestion> out;
  // One bad element makes the whole list throw; nothing is skipped.
  for (const auto& item : object.requiredObjectList(key)) out.push_back(decodeSuggestion(item));
  return out;
}

// Every field is required. A run missing any key, including the nested memories, makes decodeState
// fail as a whole.
Run decodeRun(const Json& object) {
  Run run;
  run.date = object.requiredDate("date", kDates);
  run.reviewed = object.requiredInt("reviewed");
  run.fromPhone = object.requiredInt("fromPhone");
  run.found = decodeSuggestions(object, "found");
  run.memoryBefore = decodeMemory(object.requiredObject("memoryBefore"));
  run.memoryAfter = decodeMemory(object.requiredObject("memoryAfter"));
  run.failedParts = object.requiredInt("failedParts");
  return run;
}

nlohmann::json suggestionsJson(const std::vector<Suggestion>& suggestions) {
  // Starts from an explicit empty array, so an empty list is written as [] and not as null.
  auto array = nlohmann::json::array();
  for (const auto& s : suggestions) array.push_back(toJson(s));
  return array;
}

}  // namespace

// ---- values ----

Memory Memory::normalized(std::string_view profile, const std::vector<std::string>& terms) {
  // Trimming comes before the empty and length checks, so "  Ann  " counts as 3 characters.
  // Duplicates are found by textKey of the lower-cased form, and the first spelling wins: "Foo"
  // after "foo" is skipped.
  Memory memory;
  std::set<std::string> seen;
  for (const auto& raw : terms) {
    std::string term = Text::trimmingWhitespaceAndNewlines(raw);
    if (term.empty() || Text::graphemeCount(term) > termLength) continue;
    // insert reports false in .second when that key was seen before, which marks a duplicate.
    if (!seen.insert(textKey(Text::lowercased(term))).second) continue;
    memory.terms.push_back(std::move(term));
  }
  // The cap is applied after deduplication. For example, 40 terms with 5 duplicates keep the first
  // 30 of the 35 distinct ones.
  if (memory.terms.size() > termLimit) memory.terms.resize(termLimit);
  // The profile is trimmed first and then cut to profileLimit user-perceived characters, so a
  // combined character is never split.
  memory.profile = Text::graphemePrefix(Text::trimmingWhitespaceAndNewlines(profile), profileLimit);
  return memory;
}

bool Memory::operator==(const Memory& other) const {
  return sameText(profile, other.profile) && sameTexts(terms, other.terms);
}

bool Suggestion::operator==(const Suggestion& other) const {
  // id, kind, date and status compare exactly. The three texts compare by canonical equivalence.
  return id == other.id && kind == other.kind && sameText(heard, other.heard) && sameText(written, other.written) &&
         sameText(reason, other.reason) && date == other.date && status == other.status;
}

std::vector<Suggestion> Run::learnedSuggestions() const {
  return filtered(found, [](const Suggestion& s) { return s.status == Suggestion::Status::learned; });
}

// Includes terms the user accepted or dismissed and those still pending. It leaves out only the
// ones the review learned itself.
std::vector<Suggestion> Run::openTerms() const {
  return filtered(found, [](const Suggestion& s) {
    return s.kind == Suggestion::Kind::term && s.status != Suggestion::Status::learned;
  });
}

std::vector<Suggestion> Run::fixes() const {
  return filtered(found, [](const Suggestion& s) { return s.kind == Suggestion::Kind::fix; });
}

// Order follows memoryAfter, and order plays no part in the comparison itself.
std::vector<std::string> Run::addedTerms() const { return missingFrom(memoryAfter.terms, memoryBefore.terms); }

std::vector<std::string> Run::removedTerms() const { return missingFrom(memoryBefore.terms, memoryAfter.terms); }

bool Run::operator==(const Run& other) const {
  return date == other.date && reviewed == other.reviewed && fromPhone == other.fromPhone && found == other.found &&
         memoryBefore == other.memoryBefore && memoryAfter == other.memoryAfter && failedParts == other.failedParts;
}

std::vector<Suggestion> State::pendingSuggestions() const {
  return filtered(suggestions, [](const Suggestion& s) { return s.status == Suggestion::Status::pending; });
}

bool State::operator==(const State& other) const {
  // report goes through sameOptionalText, so an absent report equals only another absent report.
  return lastRun == other.lastRun && sameOptionalText(report, other.report) && suggestions == other.suggestions &&
         memory == other.memory && phoneReviewedUpTo == other.phoneReviewedUpTo && runs == other.runs;
}

// ---- review.json ----

nlohmann::json toJson(const Memory& memory) { return {{"profile", memory.profile}, {"terms", memory.terms}}; }

nlohmann::json toJson(const Suggestion& s) {
  // Enums are written with toString from the same EnumStrings table decodeEnum reads. Any name
  // written here therefore decodes back to the same value.
  return {{"id", s.id},
          {"kind", std::string(toString(s.kind))},
          {"heard", s.heard},
          {"written", s.written},
          {"reason", s.reason},
          {"date", Json::encodeDate(s.date, kDates)},
          {"status", std::string(toString(s.status))}};
}

nlohmann::json toJson(const Run& run) {
  return {{"date", Json::encodeDate(run.date, kDates)},
          {"reviewed", run.reviewed},
          {"fromPhone", run.fromPhone},
          {"found", suggestionsJson(run.found)},
          {"memoryBefore", toJson(run.memoryBefore)},
          {"memoryAfter", toJson(run.memoryAfter)},
          {"failedParts", run.failedParts}};
}

// Absent optionals are left out rather than written as null. This matches the optionalDate and
// optionalString reads in decodeState. runs keeps its order, newest first.
nlohmann::json toJson(const State& state) {
  nlohmann::json j = nlohmann::json::object();
  if (state.lastRun) j["lastRun"] = Json::encodeDate(*state.lastRun, kDates);
  if (state.report) j["report"] = *state.report;
  j["suggestions"] = suggestionsJson(state.suggestions);
  j["memory"] = toJson(state.memory);
  if (state.phoneReviewedUpTo) j["phoneReviewedUpTo"] = Json::encodeDate(*state.phoneReviewedUpTo, kDates);
  auto runs = nlohmann::json::array();
  for (const auto& run : state.runs) runs.push_back(toJson(run));
  j["runs"] = std::move(runs);
  return j;
}

std::string encode(const State& state) { return JsonWriter::write(toJson(state)); }

State decodeState(std::string_view text) {
  const nlohmann::json document = Json::parse(text);
  // A top-level array, string or number is rejected here, with an empty key path.
  if (!document.is_object()) throw DecodingError("", "expected an object");
  const Json root(document);
  State state;
  state.lastRun = root.optionalDate("lastRun", kDates);
  state.report = root.optionalString("report");
  state.suggestions = decodeSuggestions(root, "suggestions");
  state.memory = decodeMemory(root.requiredObject("memory"));
  state.phoneReviewedUpTo = root.optionalDate("phoneReviewedUpTo", kDates);
  for (const auto& run : root.requiredObjectList("runs")) state.runs.push_back(decodeRun(run));
  return state;
}

// Encodes the date as the file's JSON number, writes that number as text and parses it back. The
// result carries exactly the rounding a save followed by a load would give, so a value stamped
// through it compares equal after a reload.
TimePoint storedDate(TimePoint date) {
  const nlohmann::json number = Json::encodeDate(date, kDates);
  return Json::decodeDate(nlohmann::json::parse(JsonWriter::write(number)), kDates);
}

}  // namespace sayloom::NightlyReview
