// The distiller's note splitter, batch cutting, cursor advance and token
// measures.
#include "knowledge/KnowledgeDistiller.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/KnowledgeSamples.h"

namespace sayloom {
namespace {

using namespace std::chrono_literals;
using namespace KnowledgeDistiller;
using test::utc;

// Returns `n` copies of `c`, used to build texts of exact lengths.
std::string repeat(char c, std::size_t n) { return std::string(n, c); }

// Lines are split at line feeds. Empty lines are dropped, but lines of spaces are kept. Lines are
// packed, joined by "\n", into parts of at most the limit with the joining newline counted: 1000 +
// 1 + 1999 = 3000 fits, while 1500 + 1 + 1500 = 3001 splits. A line longer than the limit is cut
// to it and the rest is dropped.
TEST(DistillerParts, LinesArePackedIntoPartsOfAtMostTheLimit) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"line feeds only", "\n\n\n", {}},
      {"empty line dropped", "a\n\nb", {"a\nb"}},
      {"spaces are a line", "a\n  \nb", {"a\n  \nb"}},
      {"long line cut", repeat('x', 7000), {repeat('x', 3000)}},
      {"exactly full", repeat('a', 1000) + "\n" + repeat('b', 1999), {repeat('a', 1000) + "\n" + repeat('b', 1999)}},
      {"one over", repeat('a', 1500) + "\n" + repeat('b', 1500), {repeat('a', 1500), repeat('b', 1500)}},
      {"crlf is no line feed", "a\r\nb", {"a\r\nb"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parts(c.text, 3000), c.expected) << c.name;
  // Characters, not bytes: 3000 ideographs fit one part.
  std::string wide;
  for (int i = 0; i < 3001; ++i) wide += "字";
  const auto cut = parts(wide, 3000);
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].size(), 3000u * 3);
}

// A dictation source with an empty label and `textLength` characters of text; the origin and time
// can be changed for cursor tests.
Source dictation(std::size_t textLength, Origin origin = MacOrigin{}, TimePoint time = {}) {
  return {.time = time, .label = "", .text = repeat('t', textLength), .origin = origin, .bundleID = {},
          .kind = "dictation"};
}

// A source costs its label length plus its text length plus 40, and a batch holds up to 6000. An
// empty input gives no batches.
TEST(DistillerBatches, CostsAreLabelTextAndOverheadWithinTheBudget) {
  EXPECT_TRUE(batches({}).empty());
  // 2960 + 40 = 3000 each: two share 6000 exactly, a third starts the next.
  auto cut = batches({dictation(2960), dictation(2960), dictation(2960)});
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0].size(), 2u);
  EXPECT_EQ(cut[1].size(), 1u);
  // An oversized source stands alone, order kept.
  Source big = dictation(6060);
  big.label = "Mail";
  cut = batches({dictation(10), big, dictation(10)});
  ASSERT_EQ(cut.size(), 3u);
  EXPECT_EQ(cut[1][0], big);
}

// `readUpTo` moves 1 ms past the last consumed Mac dictation, or to `now` when everything was
// consumed and the read was complete. `phoneReadUpTo` moves to the last consumed phone source's
// time. The consumed count takes sources from the front of the list.
TEST(DistillerCursor, AdvanceFollowsWhatWasConsumed) {
  const TimePoint now = utc("2025-03-02T03:00:00Z");
  const TimePoint mac1 = utc("2025-03-01T09:00:00Z"), mac2 = utc("2025-03-01T10:00:00Z");
  const TimePoint phone = utc("2025-03-01T11:00:00Z");
  const TimePoint modified = utc("2025-03-01T12:00:00Z");
  Cursor start;
  start.readUpTo = utc("2025-02-28T00:00:00Z");
  const std::vector<Source> sources = {dictation(5, MacOrigin{}, mac1), dictation(5, MacOrigin{}, mac2),
                                       dictation(5, PhoneOrigin{}, phone),
                                       dictation(5, MeetingOrigin{"n.md", modified, 0, 10}, modified)};
  struct Case {
    const char* name;
    std::size_t consumed;
    bool complete;
    std::optional<TimePoint> readUpTo;
    std::optional<TimePoint> phoneReadUpTo;
  };
  const std::vector<Case> cases = {
      {"nothing consumed", 0, true, start.readUpTo, std::nullopt},
      {"macs only", 2, true, mac2 + 1ms, std::nullopt},
      {"all, complete", 4, true, now, phone},
      {"all, capped", 4, false, mac2 + 1ms, phone},
  };
  for (const auto& c : cases) {
    const Cursor next = advanced(start, sources, c.consumed, c.complete, now);
    EXPECT_EQ(next.readUpTo, c.readUpTo) << c.name;
    EXPECT_EQ(next.phoneReadUpTo, c.phoneReadUpTo) << c.name;
  }
  // With nothing consumed, the whole cursor comes back equal to the start.
  EXPECT_EQ(advanced(start, sources, 0, true, now), start);
  // Only the phone consumed: readUpTo stays.
  const Cursor phoneOnly = advanced(start, {dictation(5, PhoneOrigin{}, phone), dictation(5)}, 1, true, now);
  EXPECT_EQ(phoneOnly.readUpTo, start.readUpTo);
  EXPECT_EQ(phoneOnly.phoneReadUpTo, phone);
}

// A note read only in part is tracked in `meetingParts` by its modification time and the number of
// parts read. Once the last part is read, the entry moves to `meetings` and leaves `meetingParts`.
TEST(DistillerCursor, TenPartNoteIsReadOverTwoRuns) {
  const TimePoint modified = utc("2025-03-01T12:00:00Z"), now = utc("2025-03-02T03:00:00Z");
  std::vector<Source> first, second;
  for (int part = 0; part < 6; ++part) first.push_back(dictation(5, MeetingOrigin{"n.md", modified, part, 10}));
  for (int part = 6; part < 10; ++part) second.push_back(dictation(5, MeetingOrigin{"n.md", modified, part, 10}));
  const Cursor afterFirst = advanced({}, first, first.size(), true, now);
  ASSERT_EQ(afterFirst.meetingParts.count("n.md"), 1u);
  EXPECT_EQ(afterFirst.meetingParts.at("n.md"), (MeetingParts{modified, 6}));
  EXPECT_TRUE(afterFirst.meetings.empty());
  const Cursor afterSecond = advanced(afterFirst, second, second.size(), true, now);
  EXPECT_TRUE(afterSecond.meetingParts.empty());
  EXPECT_EQ(afterSecond.meetings.at("n.md"), modified);
  // A single-part note goes straight to meetings.
  const Cursor single = advanced({}, {dictation(5, MeetingOrigin{"s.md", modified, 0, 1})}, 1, false, now);
  EXPECT_EQ(single.meetings.at("s.md"), modified);
}

// An unset `phoneReadUpTo` is left out of the JSON. Both maps must be present, since dropping
// either makes `fromJson` throw `DecodingError`.
TEST(DistillerCursor, JsonRoundTripsAndRequiresItsMaps) {
  Cursor cursor;
  cursor.readUpTo = utc("2025-03-01T09:00:00Z") + 1ms;
  cursor.meetings["a.md"] = utc("2025-03-01T10:00:00Z");
  cursor.meetingParts["b.md"] = {utc("2025-03-01T11:00:00Z"), 3};
  const auto json = cursor.toJson(DateEncoding::millisecondsSince1970);
  EXPECT_FALSE(json.contains("phoneReadUpTo"));
  EXPECT_EQ(Cursor::fromJson(Json(json), DateEncoding::millisecondsSince1970), cursor);
  for (const char* key : {"meetings", "meetingParts"}) {
    auto missing = json;
    missing.erase(key);
    EXPECT_THROW(Cursor::fromJson(Json(missing), DateEncoding::millisecondsSince1970), DecodingError) << key;
  }
}

// Tokens are lowercased and split at non-alphanumerics, and single ASCII characters are dropped. A
// lone ideograph stays a token, a run of ideographs becomes overlapping pairs, and a change of
// script starts a new token.
TEST(DistillerTokens, WordsAndIdeographPairs) {
  struct Case {
    const char* text;
    std::set<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"Hello, GPT-4 world", {"hello", "gpt", "world"}},
      {"我 yes", {"我", "yes"}},
      {"a b", {}},
      {"今天开会", {"今天", "天开", "开会"}},
      {"ok今天", {"ok", "今天"}},
  };
  for (const auto& c : cases) EXPECT_EQ(tokens(c.text), c.expected) << c.text;
  EXPECT_EQ(alphanumericOnly("Hi, there! 123"), "Hithere123");
  EXPECT_EQ(alphanumericOnly("客户：王总"), "客户王总");
  // Similarity is shared tokens over the square root of the product of the set sizes: 1 / sqrt(2 ×
  // 4) in the last case. A text with no tokens, such as "a", scores 0 even against itself.
  EXPECT_DOUBLE_EQ(similarity("pricing for clients", "pricing for clients"), 1.0);
  EXPECT_DOUBLE_EQ(similarity("pricing", "delivery"), 0.0);
  EXPECT_DOUBLE_EQ(similarity("a", "a"), 0.0);
  EXPECT_DOUBLE_EQ(similarity("alpha beta", "alpha gamma delta epsilon"), 1.0 / std::sqrt(8.0));
}

}  // namespace
}  // namespace sayloom
