// The reviewer's own state and schedule: the 03:00 rule on real time zones,
// the tick's decisions under a fake clock and idle time, the hint terms, the
// small state operations and the review file on disk.
#include "review/NightlyReviewer.h"

#include <gtest/gtest.h>

#include <unicode/gregocal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cleanup/VocabularyDB.h"
#include "platform/store/Files.h"
#include "review/KnowledgeHooks.h"
#include "support/LocalTimeZone.h"
#include "support/TempHome.h"
#include "support/TestSupport.h"
#include "support/platform/FakeIdleTime.h"
#include "support/platform/FakeSecureStore.h"

namespace sayloom {
namespace {

using namespace std::chrono_literals;
using Status = NightlyReview::Suggestion::Status;
using Kind = NightlyReview::Suggestion::Kind;

// The process's local zone is set to Berlin during static initialization, before any test runs.
// The isDue overload without a zone then agrees with the explicit Berlin cases, and the fake
// clock's wall times mean the same thing to the reviewer. The schedule test asserts the result
// instead of failing at startup.
const bool zoneSet = test::useLocalTimeZone("Europe/Berlin");

// The instant of a wall time in `zone` (a repeated time: its first occurrence).
TimePoint wall(const char* zone, int year, int month, int day, int hour, int minute, int second = 0) {
  // Any failure inside ICU is carried in status and checked once, after getTime.
  UErrorCode status = U_ZERO_ERROR;
  icu::GregorianCalendar calendar(icu::TimeZone::createTimeZone(zone), status);
  // A wall time that occurs twice, when clocks go back, resolves to its earlier instant. The
  // Chatham autumn case depends on this to get the first 03:00.
  calendar.setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
  // clear drops every field, including the current milliseconds, so the instant depends only on
  // the fields set below.
  calendar.clear();
  // ICU months are zero-based, so December is passed as 11.
  calendar.set(year, month - 1, day, hour, minute, second);
  const UDate date = calendar.getTime(status);
  EXPECT_TRUE(U_SUCCESS(status));
  // UDate is a double count of milliseconds since the epoch. It is truncated to whole milliseconds
  // and then widened to the clock's own duration.
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::milliseconds(static_cast<long long>(date))));
}

TEST(ReviewScheduleTest, IsDueAfterTheLatestThreeOClock) {
  ASSERT_TRUE(zoneSet);
  std::unique_ptr<icu::TimeZone> berlin(icu::TimeZone::createTimeZone("Europe/Berlin"));
  const auto at = [](int day, int hour, int minute) { return wall("Europe/Berlin", 2026, 12, day, hour, minute); };
  struct Case {
    const char* name;
    TimePoint now;
    std::optional<TimePoint> last;
    bool due;
  };
  // Each case compares the last run with the latest 03:00 at or before now. With now at 03:00 on
  // the 10th, a run at 02:59 is before that boundary, so the review is due. A run exactly at 03:00
  // counts as after it. At 02:30 the boundary is still 03:00 on the 9th, so a 03:10 run on the 9th
  // blocks the review and a 02:50 run on the 9th does not. No last run is always due.
  const Case cases[] = {
      {"02:59 then 03:00", at(10, 3, 0), at(10, 2, 59), true},
      {"03:00 then 23:59", at(10, 23, 59), at(10, 3, 0), false},
      {"03:10 the day before, now 02:30", at(10, 2, 30), at(9, 3, 10), false},
      {"02:50 the day before, now 02:30", at(10, 2, 30), at(9, 2, 50), true},
      {"never", at(10, 12, 0), std::nullopt, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NightlyReviewer::isDue(c.now, c.last, *berlin), c.due) << c.name;
    EXPECT_EQ(NightlyReviewer::isDue(c.now, c.last), c.due) << c.name << " (default zone)";
  }
}

TEST(ReviewScheduleTest, IsDueOnDaysWhenThreeOClockIsSkippedOrRepeated) {
  // The Chatham Islands move their clocks at 02:45/03:45, so 03:00 is
  // skipped on the spring day and repeated on the autumn day.
  std::unique_ptr<icu::TimeZone> chatham(icu::TimeZone::createTimeZone("Pacific/Chatham"));
  // On this spring day the clocks jump from 02:45 to 03:45, so 03:00 never occurs. The day's
  // boundary becomes this first valid instant.
  const TimePoint jump = wall("Pacific/Chatham", 2026, 9, 27, 3, 45);  // first valid time after 02:45
  EXPECT_TRUE(NightlyReviewer::isDue(jump + 5min, jump - 1min, *chatham));
  // A run exactly at the shifted boundary counts as after it.
  EXPECT_FALSE(NightlyReviewer::isDue(jump + 5min, jump, *chatham));
  // Ten minutes before the jump is a wall time of 02:35. The latest boundary is therefore
  // yesterday's 03:00, and a run after that boundary blocks the review.
  EXPECT_FALSE(NightlyReviewer::isDue(jump - 2min, jump - 10min, *chatham));  // before it: yesterday's boundary

  const TimePoint firstThree = wall("Pacific/Chatham", 2026, 4, 5, 3, 0);
  // On the autumn day 03:00 occurs twice, one hour apart. wall returned the first occurrence.
  const TimePoint secondThree = firstThree + 1h;
  // A run just after the first 03:00 also satisfies the second one, so the repeated hour gives
  // only one boundary that day.
  EXPECT_FALSE(NightlyReviewer::isDue(secondThree + 10min, firstThree + 10min, *chatham));
  EXPECT_TRUE(NightlyReviewer::isDue(secondThree + 10min, firstThree - 1min, *chatham));
}

class ReviewerTest : public test::TempHomeTest {
 protected:
  // tick's model condition reads these shared settings. Each case then switches the model on or
  // off with setLlmEnabled.
  ReviewerTest() {
    AppSettings::resetSharedForTesting();
    AppSettings::shared().setLlmEnabled(true);
    AppSettings::shared().setLlmBaseURL("http://127.0.0.1:9/v1");
  }
  // The reviewer is destroyed first, while the settings and hooks it may use still exist. The
  // hooks are process-wide, and their lambdas capture loop cases by reference, so they are cleared
  // here and no later test sees them.
  ~ReviewerTest() override {
    reviewer.reset();
    AppSettings::resetSharedForTesting();
    KnowledgeHooks::lastRun.reset();
    KnowledgeHooks::backlog.reset();
  }
  std::unique_ptr<NightlyReviewer> make() {
    auto r = std::make_unique<NightlyReviewer>();
    // The started work is recorded rather than run. tick's decisions can then be read from
    // started, and the file on disk never changes.
    r->setWorkStarterForTesting([this](NightlyReviewer::Work work) { started.push_back(work); });
    return r;
  }
  std::filesystem::path file() const { return NightlyReviewer::fileURL(); }
  void write(const NightlyReview::State& state) {
    // The file is written before make, because the reviewer reads its state when it is
    // constructed.
    ASSERT_TRUE(Files::ensureDirectory(file().parent_path()));
    ASSERT_TRUE(Files::writeAtomically(file(), NightlyReview::encode(state)));
  }

  test::Installed<SecureStore, FakeSecureStore> keys;
  test::ScopedMainQueue main;
  // The fake clock starts at 14:00 Berlin time on 10 December 2026, after that day's 03:00
  // boundary.
  test::ScopedFakeClock clock{std::make_shared<FakeClock>(wall("Europe/Berlin", 2026, 12, 10, 14, 0))};
  test::Installed<IdleTime, FakeIdleTime> idle;
  std::vector<NightlyReviewer::Work> started;
  std::unique_ptr<NightlyReviewer> reviewer;
};

TEST_F(ReviewerTest, TickStartsWorkOnlyWhenEverythingHolds) {
  using Work = NightlyReviewer::Work;
  const TimePoint now = clock->now();
  struct Case {
    const char* name;
    bool history = true, model = true, review = true;
    // The default of 600 idle seconds satisfies the idle condition. The 119 s case falls short of
    // it.
    double idleSeconds = 600;
    std::optional<TimePoint> lastReview{};
    std::optional<TimePoint> keeperLast{};
    bool backlog = false;
    std::vector<Work> expected{};
  };
  // 02:00 on the same day, before today's 03:00, so a keeper run at that time leaves the keeper
  // due.
  const TimePoint beforeThree = wall("Europe/Berlin", 2026, 12, 10, 2, 0);
  // Both 31 and 10 minutes ago are after today's 03:00, yet the first still starts a review and
  // the second only the knowledge pass. A keeper run a minute ago does not block the review. With
  // a backlog, the keeper runs again once 30 minutes have passed and not at 29. With the review
  // off and no backlog, a keeper run today means nothing starts.
  const Case cases[] = {
      {.name = "never reviewed", .expected = {Work::review}},
      {.name = "reviewed 31 min ago", .lastReview = now - 31min, .keeperLast = now - 1min, .expected = {Work::review}},
      {.name = "history off", .history = false, .expected = {}},
      {.name = "no model", .model = false, .expected = {}},
      {.name = "idle 119 s", .idleSeconds = 119, .expected = {}},
      {.name = "review off, keeper ran before 03:00", .review = false, .keeperLast = beforeThree,
       .expected = {Work::knowledge}},
      {.name = "review off, keeper ran today", .review = false, .keeperLast = now - 2h, .expected = {}},
      {.name = "review off, backlog, keeper 30 min ago", .review = false, .keeperLast = now - 30min,
       .backlog = true, .expected = {Work::knowledge}},
      {.name = "review off, backlog, keeper 29 min ago", .review = false, .keeperLast = now - 29min,
       .backlog = true, .expected = {}},
      {.name = "reviewed 10 min ago, keeper never", .lastReview = now - 10min, .expected = {Work::knowledge}},
  };
  // Each case writes its own lastRun and builds a fresh reviewer, so nothing carries over from the
  // previous case.
  for (const auto& c : cases) {
    AppSettings::shared().setSessionLoggingEnabled(c.history);
    AppSettings::shared().setLlmEnabled(c.model);
    AppSettings::shared().setNightlyReview(c.review);
    idle->set(Duration(c.idleSeconds));
    KnowledgeHooks::lastRun.set([&] { return c.keeperLast; });
    KnowledgeHooks::backlog.set([&] { return c.backlog; });
    NightlyReview::State state;
    state.lastRun = c.lastReview;
    write(state);
    started.clear();
    reviewer = make();
    reviewer->tick();
    EXPECT_EQ(started, c.expected) << c.name;
    // lastAttempt is set exactly when some work starts. An empty expectation leaves it unset.
    EXPECT_EQ(reviewer->lastAttempt().has_value(), !c.expected.empty()) << c.name;
  }
}

TEST_F(ReviewerTest, TicksTenMinutesApartStartOneRun) {
  reviewer = make();
  reviewer->start();
  // The ticks come at 600, 1200, 1800 and 2400 s. The first one starts the review. Because started
  // only records the work, the stored lastRun stays empty, and only lastAttempt spaces out the
  // next starts.
  clock->advance(599s);
  main->runUntilIdle();
  EXPECT_TRUE(started.empty());  // the first decision comes 600 s after start
  // The clock reaches 2399 s, so the ticks at 1200 and 1800 s have run. They come less than 1800 s
  // after the attempt and start nothing.
  for (int i = 0; i < 3; ++i) {
    clock->advance(600s);
    main->runUntilIdle();
  }
  EXPECT_EQ(started, std::vector<NightlyReviewer::Work>{NightlyReviewer::Work::review});
  clock->advance(600s);  // 1800 s after the attempt
  main->runUntilIdle();
  EXPECT_EQ(started.size(), 2u);
}

TEST_F(ReviewerTest, HintTermsPutMemoryTermsAfterTheFirstTenVocabularyTerms) {
  std::vector<VocabularySync::Term> terms;
  std::vector<std::string> letters;
  for (int i = 0; i < 25; ++i) {
    const char letter = static_cast<char>(i % 2 == 0 ? 'A' + i : 'a' + i);  // A b C d ... Y
    letters.emplace_back(1, letter);
    terms.push_back({.heard = "heard " + std::to_string(i), .written = letters.back(), .count = 1000 - i,
                     .updated = clock->now(), .deleted = std::nullopt, .source = "manual"});
  }
  ASSERT_TRUE(VocabularyDB::shared().importFromSync(terms, {}));
  reviewer = make();
  // "a" matches vocabulary "A" without regard to case. "X" matches vocabulary "x".
  reviewer->setMemory("A profile.", {"a", "X"});

  // The expected list is the ten most-used terms A to j, then the memory term "X", then vocabulary
  // 10 to 24 without "x". That is 10 + 1 + 14 = 25, exactly the requested limit.
  std::vector<std::string> expected(letters.begin(), letters.begin() + 10);
  expected.push_back("X");  // "a" is "A" again; vocabulary "x" is "X" again
  for (int i = 10; i < 25; ++i) {
    if (letters[i] != "x") expected.push_back(letters[i]);
  }
  EXPECT_EQ(reviewer->hintTerms(25), expected);
}

NightlyReview::Suggestion suggestion(Kind kind, std::string heard, Status status = Status::pending) {
  NightlyReview::Suggestion s;
  s.kind = kind;
  s.heard = heard;
  s.written = heard + " written";
  // The date is built with storedDate, as every state date in these tests is, so states still
  // compare equal after the file round trip.
  s.date = NightlyReview::storedDate(TimePoint(1'800'000'000s));
  s.status = status;
  return s;
}

NightlyReview::State fullState() {
  NightlyReview::State state;
  state.lastRun = NightlyReview::storedDate(TimePoint(1'800'000'000s));
  state.report = "Reviewed 3 dictations";
  // Both kinds appear and one suggestion is dismissed, so the erase test can show which
  // suggestions survive.
  state.suggestions = {suggestion(Kind::term, "one"), suggestion(Kind::fix, "two"),
                       suggestion(Kind::term, "three", Status::dismissed), suggestion(Kind::fix, "four")};
  state.memory = NightlyReview::Memory::normalized("Writes about boats.", {"Kayak"});
  // The phone mark is set too, so the tests cover every field of the state.
  state.phoneReviewedUpTo = state.lastRun;
  NightlyReview::Run run;
  run.date = *state.lastRun;
  run.reviewed = 3;
  state.runs = {run};
  return state;
}

TEST_F(ReviewerTest, LoadsTheFileAndSavesEveryChange) {
  const auto state = fullState();
  write(state);
  reviewer = make();
  EXPECT_EQ(reviewer->stored(), state);
  EXPECT_EQ(reviewer->state().get(), state);

  int published = 0;
  // The subscription counts publications, so the test can check that one change publishes exactly
  // once.
  auto subscription = reviewer->state().subscribe([&](const NightlyReview::State&) { ++published; });
  // The file is removed so that its reappearance proves a save took place.
  ASSERT_TRUE(std::filesystem::remove(file()));
  // An unknown id changes nothing, yet the state is still saved and published once.
  reviewer->setStatus(Status::accepted, "00000000-0000-0000-0000-000000000000");  // no such id
  // The test waits for the saves and drains the main queue before it reads the count and the file.
  reviewer->waitForSaves();
  main->runUntilIdle();
  EXPECT_EQ(published, 1);
  ASSERT_TRUE(std::filesystem::exists(file()));
  EXPECT_EQ(NightlyReview::decodeState(*Files::read(file())), state);
  // The review file is readable only by its owner.
  EXPECT_EQ(test::modeOf(file()), 0600u);

  reviewer->setStatus(Status::accepted, state.suggestions[0].id);
  // The memory is normalized before it is stored. The profile is trimmed, "boat" repeats "Boat"
  // apart from case and is dropped, and the empty term is removed.
  reviewer->setMemory("  Sails. ", {"Boat", "boat", ""});
  reviewer->waitForSaves();
  main->runUntilIdle();
  const auto saved = NightlyReview::decodeState(*Files::read(file()));
  EXPECT_EQ(saved.suggestions[0].status, Status::accepted);
  EXPECT_EQ(saved.memory.profile, "Sails.");
  EXPECT_EQ(saved.memory.terms, std::vector<std::string>{"Boat"});
  EXPECT_EQ(reviewer->state().get(), saved);
}

TEST_F(ReviewerTest, EraseKeepsTermSuggestionsAndTheMarks) {
  const auto state = fullState();
  write(state);
  reviewer = make();
  reviewer->eraseDictationData();
  reviewer->waitForSaves();
  main->runUntilIdle();
  auto expected = state;
  expected.runs.clear();
  expected.memory = {};
  // Only the term suggestions survive, the pending one and the dismissed one. The fixes, the runs
  // and the memory go, while lastRun, the report and the phone mark stay.
  expected.suggestions = {state.suggestions[0], state.suggestions[2]};
  EXPECT_EQ(reviewer->state().get(), expected);
  EXPECT_EQ(NightlyReview::decodeState(*Files::read(file())), expected);
}

TEST_F(ReviewerTest, UnreadableFileIsKeptAsideAndTheReviewerStartsEmpty) {
  std::string badStatus = NightlyReview::encode(fullState());
  const auto at = badStatus.find("\"dismissed\"");
  ASSERT_NE(at, std::string::npos);
  // The 11 characters of "dismissed", quotes included, become "maybe". The JSON stays well-formed
  // but holds a status that does not exist.
  badStatus.replace(at, 11, "\"maybe\"");
  // One file is cut-off JSON and the other is valid JSON with a bad value. Both take the same
  // path.
  for (const std::string& contents : {std::string("{\"suggestions\": ["), badStatus}) {
    // Each round starts from an empty directory, so the set-aside file is the only one left in it.
    std::filesystem::remove_all(file().parent_path());
    ASSERT_TRUE(Files::ensureDirectory(file().parent_path()));
    ASSERT_TRUE(Files::writeAtomically(file(), contents));
    reviewer = make();
    EXPECT_EQ(reviewer->stored(), NightlyReview::State{});
    EXPECT_FALSE(std::filesystem::exists(file()));
    std::vector<std::filesystem::path> aside;
    for (const auto& e : std::filesystem::directory_iterator(file().parent_path())) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(aside[0].filename().string().starts_with("review.json.unreadable-"));
    // The unreadable file is kept byte for byte, under a new name.
    EXPECT_EQ(*Files::read(aside[0]), contents);
  }
  // A missing file is simply an empty start.
  std::filesystem::remove_all(file().parent_path());
  reviewer = make();
  EXPECT_EQ(reviewer->stored(), NightlyReview::State{});
}

}  // namespace
}  // namespace sayloom
