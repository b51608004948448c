// The usage rows: day and week bounds in a time zone (midnight, a second
// before it, six and seven days back, a week across the spring clock
// change), cancelled and replaced entries, punctuation-only and live texts,
// the time format, the footnote, and a load against a real history file of
// which only the load started last is shown.
#include <gtest/gtest.h>

#include <unicode/calendar.h>
#include <unicode/timezone.h>

#include <memory>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "history/SessionStore.h"
#include "settings/UsageSectionModel.h"
#include "support/SettingsFixture.h"

namespace sayloom {
namespace {

using Row = UsageSectionModel::Row;

// A local wall time in `zone`.
TimePoint local(const icu::TimeZone& zone, int year, int month, int day, int hour = 0, int minute = 0,
                int second = 0) {
  // Tests UsageSectionModel, which turns transcript entries into three rows (today, last 7 days,
  // all history), each with totals of dictations, words and time saved. local builds an exact
  // instant from a wall time in an ICU zone, so the day and week bounds can be pinned to the
  // second, even across Berlin's spring clock change. entry builds a TranscriptEntry from the
  // fields the cases vary, and dictations reduces the rows to their dictation counts in row order.
  // The last test logs entries into the real SessionStore and starts two loads, running the
  // fixture's main queue until a callback arrives.
  UErrorCode status = U_ZERO_ERROR;
  // createInstance adopts the cloned zone, so the caller's zone is left alone. unique_ptr deletes
  // the calendar.
  std::unique_ptr<icu::Calendar> c(icu::Calendar::createInstance(zone.clone(), status));
  // clear zeroes every field, milliseconds included, so no part of the current time leaks into the
  // result.
  c->clear();
  // ICU months start at zero, so March is passed as 2.
  c->set(year, month - 1, day, hour, minute, second);
  // getTime returns milliseconds since the epoch as a double.
  const UDate ms = c->getTime(status);
  EXPECT_TRUE(U_SUCCESS(status));
  return TimePoint(std::chrono::milliseconds(static_cast<std::int64_t>(ms)));
}

TranscriptEntry entry(std::string id, TimePoint when, std::string text, bool cancelled = false,
                      std::optional<std::string> replaces = std::nullopt, EntryKind kind = EntryKind::dictation) {
  TranscriptEntry e;
  e.id = std::move(id);
  e.timestamp = when;
  e.finalText = std::move(text);
  e.wasCancelled = cancelled;
  e.replaces = std::move(replaces);
  e.kind = kind;
  return e;
}

std::vector<std::int64_t> dictations(const std::vector<Row>& rows) {
  std::vector<std::int64_t> out;
  for (const auto& r : rows) out.push_back(r.totals.dictations);
  return out;
}

class UsageSectionModelTest : public test::SettingsFixture {};

TEST_F(UsageSectionModelTest, DayAndWeekBoundsInBerlinAcrossTheClockChange) {
  language("en");
  std::unique_ptr<icu::TimeZone> berlin(icu::TimeZone::createTimeZone("Europe/Berlin"));
  // Sunday 2025-03-30 lost its 02:00 hour; the week starts on Monday 24th at 00:00 (+01:00).
  const TimePoint now = local(*berlin, 2025, 3, 30, 23, 30);
  // Expected counts are listed in row order: today, last 7 days, all history.
  struct Case {
    const char* what;
    TimePoint when;
    std::vector<std::int64_t> counted;  // today, week, all
  };
  // Now is 23:30 on Sunday the 30th. Today starts at that day's local midnight, and the week
  // starts at midnight six days earlier, Monday the 24th. That day lasts only 23 hours, so the
  // bounds have to come from the calendar and not from fixed 24-hour steps.
  const std::vector<Case> cases = {
      {"today's midnight", local(*berlin, 2025, 3, 30), {1, 1, 1}},
      {"a second before it", local(*berlin, 2025, 3, 29, 23, 59, 59), {0, 1, 1}},
      {"six days back at midnight", local(*berlin, 2025, 3, 24), {0, 1, 1}},
      {"a second before that", local(*berlin, 2025, 3, 23, 23, 59, 59), {0, 0, 1}},
      {"seven days back", local(*berlin, 2025, 3, 23, 12), {0, 0, 1}},
  };
  for (const auto& c : cases) {
    // One two-word entry per case, so each count is 0 or 1.
    auto rows = UsageSectionModel::computeRows({entry("a", c.when, "hello world")}, now, *berlin);
    EXPECT_EQ(dictations(rows), c.counted) << c.what;
  }
  auto rows = UsageSectionModel::computeRows({}, now, *berlin);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].label, "Today");
  EXPECT_EQ(rows[1].label, "Last 7 days");
  EXPECT_EQ(rows[2].label, "All history");
  // The day before the change: 24 hours back from midnight would miss an hour.
  EXPECT_EQ(local(*berlin, 2025, 3, 31) - local(*berlin, 2025, 3, 30), std::chrono::hours(23));
}

TEST_F(UsageSectionModelTest, CancelledReplacedAndEmptyTextsAreLeftOut) {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone("Asia/Shanghai"));
  const TimePoint now = local(*zone, 2025, 6, 10, 12);
  const TimePoint today = local(*zone, 2025, 6, 10, 9);
  const TimePoint lastMonth = local(*zone, 2025, 5, 1, 9);
  // Only "new" and "live" should count: "old" is replaced by "new", "gone" is cancelled, and
  // "dots" has no words.
  std::vector<TranscriptEntry> entries = {
      entry("new", today, "two words", false, "old"),         // replaces an entry of another day
      entry("old", lastMonth, "one two three four"),          // replaced: not counted
      entry("gone", today, "cancelled text", true),           // cancelled
      entry("dots", today, "... , !"),                        // punctuation only
      entry("live", today, "你好世界", false, std::nullopt, EntryKind::live),
  };
  auto rows = UsageSectionModel::computeRows(entries, now, *zone);
  // "new" is dated today, so the row for the replaced entry's month gains nothing. Both the today
  // and all-history rows count 2.
  EXPECT_EQ(dictations(rows), (std::vector<std::int64_t>{2, 2, 2}));
  // "two words" gives 2 and "你好世界" gives 4, so Chinese is counted one word per character. Live
  // entries count too.
  EXPECT_EQ(rows[0].totals.words, 2 + 4);
  // Every counted entry is from today, so the all-history totals equal today's.
  EXPECT_EQ(rows[2].totals, rows[0].totals);
}

TEST_F(UsageSectionModelTest, TextsAndTimeFormat) {
  // Below 60 minutes, formatSaved rounds to whole minutes: 59.4 gives 59, and 59.5 gives "60 min"
  // because the hour form starts only at 60. From 60 it shows hours with one decimal: 90 gives 1.5
  // h.
  const std::vector<std::pair<double, std::string>> times = {
      {0, "0 min"}, {59.4, "59 min"}, {59.5, "60 min"}, {60, "1.0 h"}, {90, "1.5 h"}};
  for (const auto& [minutes, text] : times) EXPECT_EQ(UsageSectionModel::formatSaved(minutes), text) << minutes;
  language("en");
  // English uses the plural for 0 and the singular only for 1.
  EXPECT_EQ(UsageSectionModel::dictationsText(0), "0 dictations");
  EXPECT_EQ(UsageSectionModel::dictationsText(1), "1 dictation");
  EXPECT_EQ(UsageSectionModel::wordsText(1), "1 word");
  EXPECT_EQ(UsageSectionModel::wordsText(12), "12 words");
  EXPECT_EQ(UsageSectionModel::savedText(0), "\u2248 0 min saved");
  language("zh");
  EXPECT_EQ(UsageSectionModel::dictationsText(0), "0 次开口");
  EXPECT_EQ(UsageSectionModel::wordsText(0), "0 字");
  // The Chinese text keeps the "min" unit.
  EXPECT_EQ(UsageSectionModel::savedText(0), "省下约 0 min");
  EXPECT_EQ(UsageSectionModel::groupLabel(), (GroupLabel{"用量", "chart.bar"}));
  // A footnote of 0 reads as history kept forever, and a positive value names the number of days
  // kept.
  EXPECT_TRUE(UsageSectionModel::footnote(0).starts_with("Counted from History (kept forever). Time saved"));
  EXPECT_TRUE(UsageSectionModel::footnote(30).starts_with("Counted from History (last 30 days)."));
}

TEST_F(UsageSectionModelTest, TheLoadStartedLastIsTheOneShown) {
  language("en");
  SessionStore::resetSharedForTesting();
  auto& store = SessionStore::shared();
  const TimePoint now = Clock::shared().now();
  for (int i = 0; i < 3; ++i) {
    // Each entry is logged through the store's own queue with sync, so all three exist before
    // either load starts.
    store.queue().sync([&] {
      return store.logEntry(std::string("org.example.editor"), std::string("Editor"), now - std::chrono::minutes(i),
                            "raw", "three little words", false, EntryKind::dictation, std::nullopt);
    });
  }
  UsageSectionModel model;
  std::vector<std::string> shown;
  // Two loads start back to back. Only the second callback may run, even if the first load
  // finishes later.
  model.load(store, [&](std::vector<Row>) { shown.push_back("first"); });
  std::vector<Row> rows;
  model.load(store, [&](std::vector<Row> r) {
    shown.push_back("second");
    rows = std::move(r);
  });
  // eventually polls. Each poll runs the main queue once, so the callback can be delivered.
  ASSERT_TRUE(test::eventually([&] {
    main->runUntilIdle();
    return !shown.empty();
  }));
  // Give the first load every chance to arrive late.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // After the wait and a further drain, the first load must still not have reported.
  main->runUntilIdle();
  EXPECT_EQ(shown, std::vector<std::string>{"second"});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2].totals.dictations, 3);
  EXPECT_EQ(rows[2].totals.words, 9);
  SessionStore::resetSharedForTesting();
}

}  // namespace
}  // namespace sayloom
