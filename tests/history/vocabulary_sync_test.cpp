/*
 * Tests the rules for syncing the vocabulary between computers. It covers how a local and a remote
 * term list merge and which store changes the merge implies, and the exact bytes of the shared
 * JSON document. It also checks that unknown or broken documents are left alone, and how deletion
 * tombstones are recorded in Defaults and read back. Every case is built around one fixed `now`.
 * The `ago`, `live` and `tomb` builders place terms at day offsets from it, so expected results
 * can be written out literally.
 */
#include "history/VocabularySync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/store/Defaults.h"
#include "platform/store/Files.h"
#include "platform/text/Json.h"
#include "platform/text/JsonWriter.h"
#include "support/TempHome.h"
#include "support/platform/FakeClock.h"
#include "support/TestSupport.h"

namespace sayloom {
namespace {

namespace fs = std::filesystem;
using VocabularySync::Term;
using Outcome = VocabularySync::DocumentMerge::Outcome;

// Seconds per day, so `ago(2 * day)` means two days before now.
constexpr double day = 86'400;
// 2025-01-31T09:15:00Z
const TimePoint now = TimePoint{} + std::chrono::seconds(1'738'314'900);

// Turns a double count of seconds into the clock's duration and subtracts it from now. A negative
// argument gives a time after now, which the 90-day boundary check at the end of the file uses:
// `ago(-88 * day)` is 88 days ahead.
TimePoint ago(double seconds) {
  return now - std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double>(seconds));
}

// The deleted field is left empty rather than false, so expected merge results must use the same
// form to compare equal.
Term live(std::string heard, std::string written, std::int64_t count, TimePoint updated,
          std::optional<std::string> source = std::nullopt) {
  return Term{std::move(heard), std::move(written), count, updated, std::nullopt, std::move(source)};
}

// A deletion marker always has count 0 and no source; only the pair and the time carry meaning.
Term tomb(std::string heard, std::string written, TimePoint updated) {
  return Term{std::move(heard), std::move(written), 0, updated, true, std::nullopt};
}

// `changes` holds upserts first and deletions second, as the nested braces in the table show; `{}`
// means the store needs nothing.
struct MergeCase {
  std::string name;
  std::vector<Term> local, remote;
  std::vector<Term> merged;
  VocabularySync::Changes changes;
};

// The lambda at the end of INSTANTIATE_TEST_SUITE_P turns each case's name into the test name.
class MergeTable : public ::testing::TestWithParam<MergeCase> {};

// Checks the two steps of a sync in order: merge at now, then the diff that is applied to this
// computer's store.
TEST_P(MergeTable, MergesAndDiffs) {
  const MergeCase& c = GetParam();
  auto merged = VocabularySync::merge(c.local, c.remote, now);
  EXPECT_EQ(merged, c.merged);
  // The diff is taken against the original local list, not against remote. A merged entry whose
  // count and source match local therefore yields no upsert, even when its time moved, as in
  // LargerLocalCountIsNoChange.
  EXPECT_EQ(VocabularySync::changes(c.local, merged), c.changes);
}

const Term kuber3 = live("kuber", "Kubernetes", 3, ago(2 * day));
const Term kuber7 = live("kuber", "Kubernetes", 7, ago(day));

// Worked rows. A tombstone 91 days old is past the 90-day limit, so it is dropped and the
// 100-day-old entry survives. A time 48 hours ahead is stored as now. A 'user' source outlives
// 'usage' even from the older side. Equal times keep the local entry whole. Pairs such as
// "ab"→"x", or heard equal to written, vanish from both the result and the changes. "cafe"+U+0301
// and "café" group as one, keeping the local spelling, and the result is sorted by heard.
INSTANTIATE_TEST_SUITE_P(
    VocabularySync, MergeTable,
    ::testing::Values(
        MergeCase{"LaterTimeAndLargerCountUpsertTheSmallerSide", {kuber3}, {kuber7}, {kuber7}, {{kuber7}, {}}},
        MergeCase{"LargerLocalCountIsNoChange",
                  {live("kuber", "Kubernetes", 7, ago(2 * day))},
                  {live("kuber", "Kubernetes", 3, ago(day))},
                  {live("kuber", "Kubernetes", 7, ago(day))},
                  {}},
        MergeCase{"TombstoneBeatsAnOlderEntryAndLeavesTheStoreAlone",
                  {tomb("kuber", "Kubernetes", ago(day))},
                  {kuber3},
                  {tomb("kuber", "Kubernetes", ago(day))},
                  {}},
        MergeCase{"TombstoneDeletesWhatTheStoreStillHas",
                  {kuber3, tomb("kuber", "Kubernetes", ago(day))},
                  {},
                  {tomb("kuber", "Kubernetes", ago(day))},
                  {{}, {tomb("kuber", "Kubernetes", ago(day))}}},
        MergeCase{"ReLearnedAfterTheDeletionWins",
                  {tomb("kuber", "Kubernetes", ago(day))},
                  {live("kuber", "Kubernetes", 2, ago(3600)), live("kuber", "Kubernetes", 9, ago(2 * day))},
                  {live("kuber", "Kubernetes", 2, ago(3600))},
                  {{live("kuber", "Kubernetes", 2, ago(3600))}, {}}},
        MergeCase{"ExpiredTombstoneIsDroppedBeforeFolding",
                  {tomb("kuber", "Kubernetes", ago(91 * day))},
                  {live("kuber", "Kubernetes", 4, ago(100 * day))},
                  {live("kuber", "Kubernetes", 4, ago(100 * day))},
                  {{live("kuber", "Kubernetes", 4, ago(100 * day))}, {}}},
        MergeCase{"FutureDatesCountAsNow",
                  {},
                  {live("kuber", "Kubernetes", 1, now + std::chrono::hours(48))},
                  {live("kuber", "Kubernetes", 1, now)},
                  {{live("kuber", "Kubernetes", 1, now)}, {}}},
        MergeCase{"HandMadeSourceSurvivesAndIsUpserted",
                  {live("kuber", "Kubernetes", 5, ago(day), "usage")},
                  {live("kuber", "Kubernetes", 5, ago(2 * day), "user")},
                  {live("kuber", "Kubernetes", 5, ago(day), "user")},
                  {{live("kuber", "Kubernetes", 5, ago(day), "user")}, {}}},
        MergeCase{"EqualTimesKeepTheLocalEntry",
                  {live("kuber", "Kubernetes", 3, ago(day), "usage")},
                  {live("kuber", "Kubernetes", 3, ago(day), "review")},
                  {live("kuber", "Kubernetes", 3, ago(day), "usage")},
                  {}},
        MergeCase{"ImplausiblePairsNeverReachTheFile",
                  {live("ab", "x", 3, ago(day)), live("same", "same", 3, ago(day))},
                  {live("kuber", "kuber", 1, ago(day))},
                  {},
                  {}},
        MergeCase{"CanonicallyEqualPairsAreOneAndTheResultIsSorted",
                  {live("cafe\xcc\x81", "Caf\xc3\xa9 Noir", 2, ago(day)), live("zeta", "Zeta-X", 1, ago(day))},
                  {live("caf\xc3\xa9", "Cafe\xcc\x81 Noir", 1, ago(2 * day)), live("alpha", "Alpha-X", 1, ago(day))},
                  {live("alpha", "Alpha-X", 1, ago(day)), live("cafe\xcc\x81", "Caf\xc3\xa9 Noir", 2, ago(day)),
                   live("zeta", "Zeta-X", 1, ago(day))},
                  {{live("alpha", "Alpha-X", 1, ago(day))}, {}}}),
    [](const auto& info) { return info.param.name; });

// The tombstone 4 days ago is the newest, so the count 9 from 5 days ago and the tombstone from 6
// days ago are ignored. Of the two entries after the cut-off, the one 2 days ago gives the time
// and the count 3.
TEST(VocabularySyncFold, NewestTombstoneSetsTheCutOffAndCountsComeFromNewerEntriesOnly) {
  // The older tombstone does not matter; the count 9 predates the newer one.
  std::vector<Term> group{live("kuber", "Kubernetes", 9, ago(5 * day), "manual"), tomb("kuber", "Kubernetes", ago(6 * day)),
                          tomb("kuber", "Kubernetes", ago(4 * day)), live("kuber", "Kubernetes", 2, ago(3 * day)),
                          live("kuber", "Kubernetes", 3, ago(2 * day), "usage")};
  // With no 'manual' entry after the cut-off, the newest entry's 'usage' source is kept.
  EXPECT_EQ(VocabularySync::fold(group), live("kuber", "Kubernetes", 3, ago(2 * day), "usage"));
  // This entry is older than the winner but newer than the tombstone.
  group.push_back(live("kuber", "Kubernetes", 1, ago(3 * day), "manual"));
  // Its 'manual' source now wins, while the count and the time still come from the newest entry.
  EXPECT_EQ(VocabularySync::fold(group), live("kuber", "Kubernetes", 3, ago(2 * day), "manual"));
}

// MARK: the document

constexpr const char* golden = R"({
  "terms" : [
    {
      "count" : 0,
      "deleted" : true,
      "heard" : "alpha",
      "updated" : "2025-01-30T09:15:00Z",
      "written" : "Alpha\/Beta"
    },
    {
      "count" : 7,
      "heard" : "kuber",
      "source" : "manual",
      "updated" : "2025-01-31T09:15:00Z",
      "written" : "Kubernetes"
    },
    {
      "count" : 2,
      "heard" : "张卫",
      "updated" : "2025-01-29T09:15:00Z",
      "written" : "张伟"
    }
  ],
  "version" : 1
})";

// The input is unsorted and has sub-second times, yet the golden output is sorted by heard, with
// keys in alphabetical order and '/' escaped. The time of +400 ms is written as now. One day ago
// plus 900 ms is written at the whole second, so fractions are dropped, not rounded up.
TEST(VocabularySyncDocument, WritesTheGoldenBytesOnceAndNothingWhenUnchanged) {
  std::vector<Term> local{live("张卫", "张伟", 2, ago(2 * day)),
                          live("kuber", "Kubernetes", 7, now + std::chrono::milliseconds(400), "manual"),
                          tomb("alpha", "Alpha/Beta", ago(day) + std::chrono::milliseconds(900))};
  // With no remote document the result is `merged` and carries bytes to write.
  auto first = VocabularySync::mergeDocument(local, std::nullopt, now);
  ASSERT_EQ(first.outcome, Outcome::merged);
  ASSERT_TRUE(first.bytes);
  EXPECT_EQ(stringOf(*first.bytes), golden);
  EXPECT_EQ(first.terms.size(), 3u);

  // Feeding back the bytes it just produced still merges, but yields no bytes, because an
  // unchanged document is not rewritten.
  auto again = VocabularySync::mergeDocument(local, first.bytes, now);
  EXPECT_EQ(again.outcome, Outcome::merged);
  EXPECT_FALSE(again.bytes);
  EXPECT_EQ(VocabularySync::decode(golden).terms.size(), 3u);
}

TEST(VocabularySyncDocument, EncodesLikeTheGeneralWriter) {
  // The second term sets deleted to false explicitly, so that key appears with false; `live` terms
  // leave it out. The first term stresses escaping with quotes, a backslash, control characters,
  // an invalid byte, U+2028, an emoji and a negative count.
  VocabularySync::File file{1, {live("a\"b\\c\n\x01", "\xff/\u2028\U0001F600", -3, now, "s\tx"),
                                Term{"x", "y", 1, now, false, std::nullopt}}};
  nlohmann::json terms = nlohmann::json::array();
  for (const auto& term : file.terms) {
    nlohmann::json json = {{"heard", term.heard}, {"written", term.written}, {"count", term.count},
                           {"updated", Json::iso8601String(term.updated)}};
    // Only optionals that are set become keys, matching what encode is expected to omit.
    if (term.deleted) json["deleted"] = *term.deleted;
    if (term.source) json["source"] = *term.source;
    terms.push_back(json);
  }
  const nlohmann::json document = {{"version", 1}, {"terms", terms}};
  EXPECT_EQ(VocabularySync::encode(file), JsonWriter::write(document, {.prettyPrinted = true}));
  // An empty list still writes an empty terms array and the version.
  EXPECT_EQ(VocabularySync::encode({1, {}}), "{\n  \"terms\" : [],\n  \"version\" : 1\n}");
}

// Version 2 is reported as newer even though its terms are not an array, so the version decides
// first. A missing or string version, a bad date, a missing field, a non-object, truncated text or
// empty input are all unreadable.
TEST(VocabularySyncDocument, LeavesNewerAndUnreadableDocumentsAlone) {
  std::vector<Term> local{kuber3};
  struct Case {
    std::string document;
    Outcome outcome;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"version":2,"terms":"whatever"})", Outcome::newerVersion},
           {R"({"terms":[]})", Outcome::unreadable},
           {R"({"version":"1","terms":[]})", Outcome::unreadable},
           {R"({"version":1,"terms":[{"heard":"kuber","written":"K","count":1,"updated":"yesterday"}]})",
            Outcome::unreadable},
           {R"({"version":1,"terms":[{"heard":"kuber","count":1,"updated":"2025-01-01T00:00:00Z"}]})",
            Outcome::unreadable},
           {R"([1,2])", Outcome::unreadable},
           {"{\"version\":1,", Outcome::unreadable},
           {"", Outcome::unreadable},
           {R"({"version":1,"terms":[]})", Outcome::merged},
       }) {
    SCOPED_TRACE(c.document);
    auto result = VocabularySync::mergeDocument(local, bytesOf(c.document), now);
    EXPECT_EQ(result.outcome, c.outcome);
    // Bytes to write and terms to import appear only on `merged`; any other outcome gives the
    // caller nothing to act on.
    EXPECT_EQ(result.bytes.has_value(), c.outcome == Outcome::merged);
    EXPECT_EQ(result.terms.empty(), c.outcome != Outcome::merged);
  }
}

// MARK: tombstones

class Tombstones : public test::TempHomeTest {
 protected:
  // A fake clock fixed at now stays installed for the life of each test.
  test::ScopedFakeClock clock{std::make_shared<FakeClock>(now)};
  Defaults& defaults = Defaults::standard();

  // Raw stored text, empty when the key is absent.
  std::string stored() { return stringOf(defaults.getData(VocabularySync::tombstonesKey).value_or(Bytes{})); }
};

// Recording an empty list must not create the key at all. Later records of the same pair replace
// earlier ones: kuber recorded 2 days ago and then 1 day ago keeps only the 1-day time. 'old' is
// missing from both the list read back and the stored bytes.
TEST_F(Tombstones, RecordingReplacesEarlierOnesAndDropsExpiredOnes) {
  VocabularySync::recordTombstones({}, defaults, now);
  EXPECT_FALSE(defaults.contains(VocabularySync::tombstonesKey));

  VocabularySync::recordTombstones({{"old", "Old-One"}}, defaults, ago(91 * day));
  VocabularySync::recordTombstones({{"kuber", "Kubernetes"}, {"alpha", "Alpha"}}, defaults, ago(2 * day));
  VocabularySync::recordTombstones({{"kuber", "Kubernetes"}}, defaults, ago(day));
  EXPECT_EQ(VocabularySync::tombstones(defaults, now),
            (std::vector<Term>{tomb("alpha", "Alpha", ago(2 * day)), tomb("kuber", "Kubernetes", ago(day))}));
  EXPECT_EQ(stored(), R"({
  "terms" : [
    {
      "count" : 0,
      "deleted" : true,
      "heard" : "alpha",
      "updated" : "2025-01-29T09:15:00Z",
      "written" : "Alpha"
    },
    {
      "count" : 0,
      "deleted" : true,
      "heard" : "kuber",
      "updated" : "2025-01-30T09:15:00Z",
      "written" : "Kubernetes"
    }
  ],
  "version" : 1
})");
  // Exactly 90 days is kept, a moment more is not.
  EXPECT_EQ(VocabularySync::tombstones(defaults, ago(-88 * day)).size(), 2u);
  // alpha was recorded 2 days before now, so 88 days after now it is exactly 90 days old and kept.
  // One second later it expires and only kuber remains.
  EXPECT_EQ(VocabularySync::tombstones(defaults, ago(-88 * day) + std::chrono::seconds(1)).size(), 1u);
}

// A value that is not JSON reads as no tombstones. The next record saves the old bytes to a file
// beside the Defaults file, named with the key plus ".unreadable-", before overwriting the value.
TEST_F(Tombstones, AnUnreadableValueReadsAsNoneAndIsKeptAsideBeforeItIsReplaced) {
  ASSERT_TRUE(defaults.setData(VocabularySync::tombstonesKey, bytesOf("not json")));
  EXPECT_TRUE(VocabularySync::tombstones(defaults, now).empty());
  VocabularySync::recordTombstones({{"kuber", "Kubernetes"}}, defaults, now);
  EXPECT_EQ(VocabularySync::tombstones(defaults, now).size(), 1u);

  std::vector<std::string> copies;
  // Exactly one such copy must exist, and it must hold the original bytes unchanged.
  for (const auto& entry : fs::directory_iterator(defaults.file().parent_path()))
    if (entry.path().filename().string().starts_with(std::string(VocabularySync::tombstonesKey) + ".unreadable-"))
      copies.push_back(Files::read(entry.path()).value_or("?"));
  EXPECT_EQ(copies, std::vector<std::string>{"not json"});
}

}  // namespace
}  // namespace sayloom
