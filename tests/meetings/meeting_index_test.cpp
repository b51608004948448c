/*
 * Tests MeetingIndex, which keeps meeting rows in one JSON document: building a row from a
 * MeetingNote, merging a new row into a stored list, and encoding and decoding the document. The
 * helpers at and entry build rows whose record and file name both come from one seconds value, so
 * two calls with equal seconds give equal rows. merge is checked for replacing a row by record,
 * keeping newest-first order and capping the list at 1000. decodeEntries is checked to give an
 * empty list for no document or no rows, and nullopt for any damaged document or row, while
 * ignoring unknown keys.
 */
#include "meetings/MeetingIndex.h"

#include <gtest/gtest.h>

#include "platform/text/Bytes.h"
#include "support/TestSupport.h"

namespace sayloom {
namespace {

using Entry = MeetingIndex::Entry;

// Whole seconds only, which is the precision the encoded document keeps, so rows built here
// survive a round trip unchanged.
TimePoint at(std::int64_t seconds) { return TimePoint(std::chrono::seconds(seconds)); }

// Record "Meeting-<s>" and name "n<s>.md" both come from the start second, with one minute;
// entry(20, "new") and entry(20, "old") share the record Meeting-20 and differ only in summary.
Entry entry(std::int64_t seconds, std::string summary = "") {
  return Entry("Meeting-" + std::to_string(seconds), "n" + std::to_string(seconds) + ".md", at(seconds), 1,
               std::move(summary));
}

TEST(MeetingIndexTest, EntryFromNote) {
  // UTC is fixed so the local time in the expected file name does not depend on the machine.
  test::ScopedEnv zone("TZ", std::string("UTC"));
  MeetingNote note;
  // 900 ms past a whole second: the record keeps only the whole second, while started keeps the
  // fraction.
  note.started = at(1748932200) + std::chrono::milliseconds(900);
  std::string longSummary;
  // 250 three-byte ideographs, 750 bytes; the row keeps 200 of them, 600 bytes, so the cut counts
  // characters and never splits one.
  for (int i = 0; i < 250; ++i) longSummary += "要";
  note.summary.summary = longSummary;
  note.summary.title = "Sync";
  // 0 s and 20 s both give one minute, 150 s gives 3; the other fields do not depend on the
  // duration.
  for (const auto& [duration, minutes] : std::vector<std::pair<double, std::int64_t>>{{20, 1}, {150, 3}, {0, 1}}) {
    note.duration = duration;
    const Entry e(note);
    EXPECT_EQ(e.minutes, minutes) << duration;
    EXPECT_EQ(e.record, "Meeting-1748932200");
    EXPECT_EQ(e.name, "2025-06-03 0630 Sync.md");
    EXPECT_EQ(e.started, note.started);
    EXPECT_EQ(e.summary.size(), 200u * 3);
  }
}

TEST(MeetingIndexTest, MergeReplacesSortsAndKeepsTheNewestThousand) {
  // Merging into an empty list gives just the new row.
  EXPECT_EQ(MeetingIndex::merge(entry(10), {}), std::vector<Entry>{entry(10)});
  // The same record replaces the stored row.
  const auto replaced = MeetingIndex::merge(entry(20, "new"), {entry(30), entry(20, "old"), entry(10)});
  EXPECT_EQ(replaced, (std::vector<Entry>{entry(30), entry(20, "new"), entry(10)}));

  std::vector<Entry> thousand;
  // 1000 rows, newest first, from 100000 s down to 100 s.
  for (int i = 1000; i >= 1; --i) thousand.push_back(entry(i * 100));
  // The new row sorts first; the list would reach 1001, so the oldest row (100 s) is dropped and
  // 200 s becomes the last.
  const auto newer = MeetingIndex::merge(entry(999999), thousand);
  ASSERT_EQ(newer.size(), 1000u);
  EXPECT_EQ(newer.front(), entry(999999));
  EXPECT_EQ(newer.back(), entry(200));  // the oldest went
  const auto older = MeetingIndex::merge(entry(1), thousand);
  EXPECT_EQ(older, thousand);  // older than all: dropped at once
}

TEST(MeetingIndexTest, DocumentBytesRoundTrip) {
  const std::vector<Entry> entries{Entry("Meeting-1748932200", "2025-06-03 1430 A/B.md", at(1748932200), 31, "- 要点"),
                                   entry(100)};
  const auto bytes = MeetingIndex::encodeDocument(entries);
  ASSERT_TRUE(bytes);
  // Keys come out in alphabetical order, the slash is escaped as \/, non-ASCII text stays raw,
  // started is written as UTC whole seconds with Z, and an empty summary is still written.
  EXPECT_EQ(stringOf(*bytes),
            R"({"meetings":[{"minutes":31,"name":"2025-06-03 1430 A\/B.md","record":"Meeting-1748932200",)"
            R"("started":"2025-06-03T06:30:00Z","summary":"- 要点"},{"minutes":1,"name":"n100.md",)"
            R"("record":"Meeting-100","started":"1970-01-01T00:01:40Z","summary":""}]})");
  EXPECT_EQ(MeetingIndex::decodeEntries(*bytes), entries);
}

TEST(MeetingIndexTest, DecodingTellsADamagedDocumentFromNone) {
  // A missing document counts as an empty list, not as damage.
  EXPECT_EQ(MeetingIndex::decodeEntries(std::nullopt), std::vector<Entry>{});
  EXPECT_EQ(MeetingIndex::decodeEntries(bytesOf(R"({"meetings":[]})")), std::vector<Entry>{});
  const std::string row = R"("minutes":1,"name":"a.md","record":"Meeting-1","started":"1970-01-01T00:00:01Z")";
  // Unknown keys, at the top level and inside a row, are ignored.
  EXPECT_EQ(MeetingIndex::decodeEntries(bytesOf(R"({"extra":1,"meetings":[{"summary":"s","x":2,)" + row + "}]}")),
            (std::vector<Entry>{Entry("Meeting-1", "a.md", at(1), 1, "s")}));
  const std::vector<std::string> damaged{
      "",
      "not json",
      "[]",
      R"({"meetings":{}})",
      R"({"meeting":[]})",
      "{\"meetings\":[{" + row + "}]}",  // no summary
      R"({"meetings":[{"summary":"s","minutes":1,"name":"a.md","record":"Meeting-1","started":"1970-01-01T00:00:01.5Z"}]})",
      R"({"meetings":[{"summary":"s","minutes":1,"name":"a.md","record":"Meeting-1","started":"1970-01-01T01:00:01+01:00"}]})",
      R"({"meetings":[{"summary":"s","minutes":"1","name":"a.md","record":"Meeting-1","started":"1970-01-01T00:00:01Z"}]})",
      R"({"meetings":[{"summary":"s","minutes":1.5,"name":"a.md","record":"Meeting-1","started":"1970-01-01T00:00:01Z"}]})",
  };
  // Each of these gives nullopt rather than an empty list, so a caller can tell a damaged document
  // from an empty one: a missing summary, fractional seconds, an offset instead of Z, and minutes
  // given as a string or a fraction all count as damage.
  for (const auto& text : damaged) EXPECT_EQ(MeetingIndex::decodeEntries(bytesOf(text)), std::nullopt) << text;
}

}  // namespace
}  // namespace sayloom
