// review.json and the review's value types: the file's layout and its strict
// reading, the normalisation every new memory passes, and the derived lists.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/text/Json.h"
#include "review/NightlyReviewState.h"
#include "review/ReviewText.h"

namespace sayloom::NightlyReview {
namespace {

using nlohmann::json;
using Kind = Suggestion::Kind;
using Status = Suggestion::Status;

// A date given as seconds since 2001, the file's own unit.
TimePoint at(double seconds) { return Json::decodeDate(json(seconds), DateEncoding::secondsSinceReferenceDate); }

Suggestion suggestion(Kind kind, Status status, std::string heard, std::string written) {
  return Suggestion{.kind = kind,
                    .heard = std::move(heard),
                    .written = std::move(written),
                    .reason = "heard twice",
                    .date = at(786'000'000.25),
                    .status = status};
}

// Sets every field, optional ones included, to values whose encoding can be checked: a date with a
// microsecond fraction, a middle dot and Chinese text, a "/" in the profile, and a run whose found
// list copies the state's suggestions.
State fullState() {
  State state;
  state.lastRun = at(786'000'000.123456);
  state.report = "Reviewed 2 dictations \u00B7 nothing learned";
  state.suggestions = {suggestion(Kind::term, Status::pending, "sale force", "Salesforce"),
                       suggestion(Kind::fix, Status::dismissed, "白子很好", "孩子很好")};
  state.memory = {"Writes about Sayloom / C++", {"Sayloom", "Mirela"}};
  state.phoneReviewedUpTo = at(785'999'000.5);
  NightlyReview::Run run;
  run.date = at(786'000'001);
  run.reviewed = 12;
  run.fromPhone = 3;
  run.found = state.suggestions;
  run.memoryBefore = {"", {}};
  run.memoryAfter = state.memory;
  run.failedParts = 1;
  state.runs = {run};
  return state;
}

TEST(ReviewStateFileTest, WritesTheCompactLayoutAndReadsItBack) {
  const State state = fullState();
  const std::string text = encode(state);
  // Compact layout means no newlines and no blank after any colon.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.find(": "), std::string::npos);
  const json document = json::parse(text);
  EXPECT_EQ(document["lastRun"], 786'000'000.123456);
  EXPECT_EQ(document["runs"][0]["date"], 786'000'001);
  // Counts are written as JSON integers rather than floating-point numbers.
  EXPECT_TRUE(document["runs"][0]["reviewed"].is_number_integer());
  EXPECT_EQ(document["suggestions"][1]["kind"], "fix");
  EXPECT_EQ(document["suggestions"][1]["status"], "dismissed");
  EXPECT_EQ(document["memory"], json({{"profile", "Writes about Sayloom / C++"}, {"terms", {"Sayloom", "Mirela"}}}));
  const std::string id = document["suggestions"][0]["id"];
  EXPECT_EQ(id, state.suggestions[0].id);
  // A 36-character id with no lower-case hex letters means the UUID is written hyphenated and
  // upper-case.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id.find_first_of("abcdef"), std::string::npos);
  EXPECT_NE(text.find("Sayloom \\/ C++"), std::string::npos);  // the default encoder escapes "/"

  const State back = decodeState(text);
  // The whole state must come back equal, including the nested run and both memories.
  EXPECT_EQ(back, state);
  EXPECT_EQ(back.lastRun, state.lastRun);  // exact instants, fractions included
  EXPECT_EQ(back.runs[0].found[1].date, at(786'000'000.25));
}

TEST(ReviewStateFileTest, LeavesAbsentOptionalsOutAndTreatsNullAsAbsent) {
  State state;
  state.memory = {"p", {}};
  const std::string text = encode(state);
  // Absent optionals are left out instead of written as null. The expected keys appear in
  // alphabetical order, so this comparison depends on that order.
  EXPECT_EQ(text, R"({"memory":{"profile":"p","terms":[]},"runs":[],"suggestions":[]})");
  const State back = decodeState(text);
  EXPECT_FALSE(back.lastRun);
  EXPECT_FALSE(back.report);
  EXPECT_FALSE(back.phoneReviewedUpTo);
  // Decoding and encoding again gives the same bytes.
  EXPECT_EQ(encode(back), text);

  // Explicit nulls read as absent, and the unknown top-level key "extra" is ignored without error.
  const State nulls = decodeState(
      R"({"lastRun":null,"report":null,"phoneReviewedUpTo":null,"suggestions":[],"memory":{"profile":"p","terms":[]},"runs":[],"extra":{"x":1}})");
  EXPECT_EQ(nulls, state);
}

TEST(ReviewStateFileTest, StampedDatesReadBackToTheSameInstant) {
  // The cases are the current time, an instant before 2001 and one a microsecond past a whole
  // second. Each stamped date must lie within a microsecond of the input and must survive a round
  // trip exactly.
  for (const TimePoint t : {std::chrono::system_clock::now(), at(-12.75), at(786'000'000.000001)}) {
    State state;
    state.lastRun = storedDate(t);
    EXPECT_LT(std::chrono::abs(*state.lastRun - t), std::chrono::microseconds(1));
    EXPECT_EQ(decodeState(encode(state)).lastRun, state.lastRun);
  }
}

// Each case breaks one thing in an otherwise valid document. Any single fault must throw
// DecodingError rather than yield a partly read state.
TEST(ReviewStateFileTest, AnyFaultFailsTheWholeFile) {
  const json good = json::parse(encode(fullState()));
  struct Case {
    const char* name;
    std::function<void(json&)> change;
  };
  // "Term" fails only because of its case, so kind names match exactly. The hyphenless id is 36
  // characters long, so length alone does not pass. Suggestions nested in runs are checked too.
  const std::vector<Case> cases = {
      {"no runs", [](json& j) { j.erase("runs"); }},
      {"no suggestions", [](json& j) { j.erase("suggestions"); }},
      {"no memory", [](json& j) { j.erase("memory"); }},
      {"memory without terms", [](json& j) { j["memory"].erase("terms"); }},
      {"unknown status", [](json& j) { j["suggestions"][0]["status"] = "maybe"; }},
      {"unknown kind", [](json& j) { j["suggestions"][0]["kind"] = "Term"; }},
      {"no reason", [](json& j) { j["suggestions"][0].erase("reason"); }},
      {"short UUID", [](json& j) { j["suggestions"][0]["id"] = "1234"; }},
      {"UUID without hyphens", [](json& j) { j["suggestions"][0]["id"] = "0123456789AB0123456789ABCDEF01234567"; }},
      {"run missing failedParts", [](json& j) { j["runs"][0].erase("failedParts"); }},
      {"found suggestion broken",
       [](json& j) { j["runs"][0]["found"][0]["id"] = "not-a-uuid-at-all-000000000000000000"; }},
      {"reviewed not whole", [](json& j) { j["runs"][0]["reviewed"] = 2.5; }},
      {"date as text", [](json& j) { j["lastRun"] = "2024-01-01T00:00:00Z"; }},
      {"report a number", [](json& j) { j["report"] = 3; }},
      {"not an object", [](json& j) { j = json::array(); }},
  };
  for (const auto& c : cases) {
    json document = good;
    c.change(document);
    // Streaming the name into the assertion labels whichever case fails to throw.
    EXPECT_THROW(decodeState(document.dump()), DecodingError) << c.name;
  }
  // Truncated JSON also surfaces as DecodingError, not as a parser exception.
  EXPECT_THROW(decodeState("{\"runs\":"), DecodingError);

  // Lower-case UUIDs are read and written back upper-case; extra keys ignored.
  json lower = good;
  lower["suggestions"][0]["id"] = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";
  lower["suggestions"][0]["note"] = "later field";
  // The id is accepted in lower case and stored upper-case. The unknown "note" key inside a
  // suggestion is ignored.
  EXPECT_EQ(decodeState(lower.dump()).suggestions[0].id, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
}

// Decoding does not normalise the memory. A 700-character profile and 40 terms with leading blanks
// come back unchanged, although normalized would cut and trim them.
TEST(ReviewStateFileTest, StoredMemoryIsTakenAsItIs) {
  State state;
  state.memory.profile = std::string(700, 'x');
  for (int i = 0; i < 40; ++i) state.memory.terms.push_back(" term " + std::to_string(i));
  const State back = decodeState(encode(state));
  EXPECT_EQ(back.memory.profile.size(), 700u);
  EXPECT_EQ(back.memory.terms, state.memory.terms);
}

std::string letters(std::size_t n) { return std::string(n, 'a'); }

TEST(ReviewMemoryTest, NormalizesTerms) {
  // " Anna " is trimmed to "Anna", and "anna" is then dropped as a duplicate, so duplicates ignore
  // case and the first one wins. "" and the 31-letter term are dropped. The 30-letter term and the
  // decomposed café stay.
  const auto m = Memory::normalized("", {" Anna ", "anna", "", letters(31), "b" + letters(29), "cafe\u0301"});
  EXPECT_EQ(m.terms, (std::vector<std::string>{"Anna", "b" + letters(29), "cafe\u0301"}));

  // A precomposed form is the same term as a decomposed one.
  EXPECT_EQ(Memory::normalized("", {"caf\u00E9", "cafe\u0301"}).terms, (std::vector<std::string>{"caf\u00E9"}));
  // Lengths count characters: 30 Chinese characters stay, 31 do not.
  std::string han30, han31;
  for (int i = 0; i < 30; ++i) han30 += "\u540D";
  han31 = han30 + "\u540D";
  // Thirty Han characters take 90 bytes, so the limit of 30 counts characters, not bytes.
  EXPECT_EQ(Memory::normalized("", {han31, han30}).terms, (std::vector<std::string>{han30}));

  std::vector<std::string> many, skippedFirst;
  for (int i = 0; i < 35; ++i) many.push_back("term" + std::to_string(i));
  EXPECT_EQ(Memory::normalized("", many).terms, std::vector<std::string>(many.begin(), many.begin() + 30));
  // Ten rejected entries, five blank and five too long, come first. All 29 valid terms after them
  // are kept, so the cap of 30 counts kept terms only.
  for (int i = 0; i < 10; ++i) skippedFirst.push_back(i % 2 == 0 ? " \n" : letters(31));
  for (int i = 0; i < 29; ++i) skippedFirst.push_back("t" + std::to_string(i));
  EXPECT_EQ(Memory::normalized("", skippedFirst).terms.size(), 29u);
}

TEST(ReviewMemoryTest, NormalizesTheProfile) {
  // Whitespace, newlines included, is trimmed from both ends.
  EXPECT_EQ(Memory::normalized(" \n Writes code.\n ", {}).profile, "Writes code.");
  std::string chinese;
  for (int i = 0; i < 700; ++i) chinese += "\u8BED";
  const auto cut = Memory::normalized(chinese, {}).profile;
  // 700 three-byte characters are cut to 600 characters, which is 1800 bytes.
  EXPECT_EQ(cut, chinese.substr(0, 600 * 3));
  // The cut comes after the trim: a blank that ends up last stays.
  const std::string blankAt600 = letters(599) + " " + letters(10);
  // 610 characters have no blank at either end. The cut to 600 leaves the blank last, and it is
  // not trimmed again.
  EXPECT_EQ(Memory::normalized(blankAt600, {}).profile, letters(599) + " ");
}

TEST(ReviewRunTest, DerivesItsLists) {
  NightlyReview::Run run;
  run.found = {suggestion(Kind::term, Status::learned, "a", "A"), suggestion(Kind::term, Status::accepted, "b", "B"),
               suggestion(Kind::fix, Status::learned, "c", "C"), suggestion(Kind::term, Status::dismissed, "d", "D"),
               suggestion(Kind::fix, Status::pending, "e", "E")};
  auto heardOf = [](const std::vector<Suggestion>& list) {
    std::string out;
    for (const auto& s : list) out += s.heard;
    return out;
  };
  // Learned suggestions are selected by status whatever their kind: a and c.
  EXPECT_EQ(heardOf(run.learnedSuggestions()), "ac");
  // Open terms here are the accepted and the dismissed term, b and d. The learned term a is left
  // out.
  EXPECT_EQ(heardOf(run.openTerms()), "bd");
  // Fixes are selected by kind whatever their status: learned c and pending e.
  EXPECT_EQ(heardOf(run.fixes()), "ce");

  run.memoryBefore = {"", {"Mirela", "sayloom", "cafe\u0301"}};
  run.memoryAfter = {"", {"Mirela", "Sayloom", "caf\u00E9", "Kyoto"}};
  // The added and removed lists compare terms case-sensitively, so "sayloom" and "Sayloom" count
  // as one removal and one addition. The two café forms are canonically equal, so neither is
  // listed. Added terms follow memoryAfter's order.
  EXPECT_EQ(run.addedTerms(), (std::vector<std::string>{"Sayloom", "Kyoto"}));
  EXPECT_EQ(run.removedTerms(), (std::vector<std::string>{"sayloom"}));

  State state;
  state.suggestions = run.found;
  // Only status pending is selected, which here is e.
  EXPECT_EQ(heardOf(state.pendingSuggestions()), "e");
}

TEST(ReviewRunTest, EqualityComparesTextsCanonically) {
  Suggestion a = suggestion(Kind::term, Status::pending, "cafe\u0301", "Caf\u00E9");
  Suggestion b = a;
  b.heard = "caf\u00E9";
  // Texts that differ only in composed and decomposed form compare equal.
  EXPECT_EQ(a, b);
  b.id = Suggestion().id;  // a fresh id is another suggestion
  // The id takes part in equality, so a copy with a fresh id is a different suggestion.
  EXPECT_NE(a, b);
  EXPECT_NE(Suggestion().id, Suggestion().id);
  EXPECT_TRUE(sameText("\uFF21", "\uFF21"));
  // sameText uses canonical equivalence only, so a fullwidth letter is not equal to its ASCII
  // form.
  EXPECT_FALSE(sameText("\uFF21", "A"));  // width still counts
}

}  // namespace
}  // namespace sayloom::NightlyReview
