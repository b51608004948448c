/*
 * Tests for the Clock abstraction. A FakeClock runs scheduled work only when advance moves its
 * time past a deadline, in deadline order, with ties kept in scheduling order. It also wakes
 * sleeping threads when time passes their deadline or their token is cancelled. The system clock
 * runs work on one background thread and honours cancellation. Clock::install sends Clock::shared
 * and sleepFor to the installed clock, and install(nullptr) falls back to the system clock. sleep
 * returns true when the full duration passes and false when its token is cancelled.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/platform/FakeClock.h"
#include "platform/dispatch/Clock.h"
#include "support/TestSupport.h"

using namespace sayloom;
using namespace std::chrono_literals;

namespace {

using test::eventually;

// Converts seconds since the zero TimePoint into the TimePoint's own tick type. For example,
// at(2.5) is the zero TimePoint plus 2.5 s. duration_cast truncates any part smaller than one
// tick.
TimePoint at(double seconds) {
  return TimePoint{} + std::chrono::duration_cast<TimePoint::duration>(Duration(seconds));
}

// One table case: a list of (delay in seconds, label) pairs, how far to advance, and the labels
// expected to have run by then.
struct OrderCase {
  std::string name;
  std::vector<std::pair<double, std::string>> scheduled;  // delay, label
  double advance;
  std::vector<std::string> expected;
};

class FakeClockOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(FakeClockOrder, RunsDueWorkByDeadlineThenSchedulingOrder) {
  const auto& c = GetParam();
  FakeClock clock;
  std::vector<std::string> ran;
  std::vector<TimePoint> ranAt;
  for (const auto& [delay, label] : c.scheduled) {
    (void)clock.schedule(Duration(delay), [&, label = label] {
      ran.push_back(label);
      ranAt.push_back(clock.now());
    });
  }
  clock.advance(Duration(c.advance));
  EXPECT_EQ(ran, c.expected);
  for (size_t i = 1; i < ranAt.size(); ++i) EXPECT_LE(ranAt[i - 1], ranAt[i]) << "time went backwards";
  // After advance, now() equals exactly the advanced amount, even when the last deadline came
  // earlier.
  EXPECT_EQ(clock.now(), at(c.advance));
  // Work that is not yet due stays pending. In NotYetDueStays, three items are scheduled and two
  // run, which leaves one.
  EXPECT_EQ(clock.pendingCount(), c.scheduled.size() - c.expected.size());
}

// In TiesKeepSchedulingOrder, w (0.5 s) runs first, then x, y and z, all due at 1 s, in the order
// they were scheduled. A negative delay counts as due now, so with advance 0 both of the last
// case's items run.
INSTANTIATE_TEST_SUITE_P(
    Cases, FakeClockOrder,
    ::testing::Values(
        OrderCase{"ByDeadline", {{3, "c"}, {1, "a"}, {2, "b"}}, 5, {"a", "b", "c"}},
        OrderCase{"TiesKeepSchedulingOrder", {{1, "x"}, {1, "y"}, {0.5, "w"}, {1, "z"}}, 1, {"w", "x", "y", "z"}},
        OrderCase{"NotYetDueStays", {{1, "a"}, {2.5, "late"}, {2, "b"}}, 2, {"a", "b"}},
        OrderCase{"ZeroAndNegativeDelaysRunAtOnce", {{0, "zero"}, {-1, "negative"}}, 0, {"zero", "negative"}}),
    [](const auto& info) { return info.param.name; });

// Work scheduled from inside a callback counts its delay from the callback's now(), which is 1 s.
// "immediate" is due at 1 s, so it runs before "chained" at 2 s. "beyond" is due at 6 s and waits
// for the second advance.
TEST(FakeClock, WorkScheduledDuringAdvanceRunsWhenItFallsInTheSpan) {
  FakeClock clock;
  std::vector<std::pair<std::string, TimePoint>> ran;
  (void)clock.schedule(1s, [&] {
    ran.emplace_back("first", clock.now());
    (void)clock.schedule(1s, [&] { ran.emplace_back("chained", clock.now()); });
    (void)clock.schedule(0s, [&] { ran.emplace_back("immediate", clock.now()); });
    (void)clock.schedule(5s, [&] { ran.emplace_back("beyond", clock.now()); });
  });
  clock.advance(3s);
  ASSERT_EQ(ran.size(), 3u);
  EXPECT_EQ(ran[0], std::make_pair(std::string("first"), at(1)));
  EXPECT_EQ(ran[1], std::make_pair(std::string("immediate"), at(1)));
  EXPECT_EQ(ran[2], std::make_pair(std::string("chained"), at(2)));
  EXPECT_EQ(clock.now(), at(3));
  clock.advance(3s);
  ASSERT_EQ(ran.size(), 4u);
  EXPECT_EQ(ran[3], std::make_pair(std::string("beyond"), at(6)));
}

TEST(FakeClock, CancelledWorkNeverRunsAndCancelIsIdempotent) {
  FakeClock clock;
  int ran = 0;
  auto a = clock.schedule(1s, [&] { ran += 1; });
  auto b = clock.schedule(1s, [&] { ran += 10; });
  // Cancelling a second time is harmless. pendingCount drops right away, before any advance.
  a->cancel();
  a->cancel();
  EXPECT_EQ(clock.pendingCount(), 1u);
  clock.advance(2s);
  EXPECT_EQ(ran, 10);
  // Cancelling after the work has run changes nothing and leaves nothing pending.
  b->cancel();  // after it ran: harmless
  EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST(FakeClock, WorkCanCancelLaterWorkOfTheSameAdvance) {
  FakeClock clock;
  std::vector<int> ran;
  std::shared_ptr<Clock::Scheduled> second;
  (void)clock.schedule(1s, [&] {
    ran.push_back(1);
    second->cancel();
  });
  // second is assigned before advance, so the first callback's captured reference sees it when it
  // runs at 1 s. That cancels work that was due later in the same advance.
  second = clock.schedule(2s, [&] { ran.push_back(2); });
  clock.advance(5s);
  EXPECT_EQ(ran, std::vector<int>{1});
}

TEST(FakeClock, SleeperOnAnotherThreadWakesWhenTimePassesItsDeadline) {
  FakeClock clock;
  CancelSource source;
  auto result = std::async(std::launch::async, [&] { return clock.sleep(5s, source.get_token()); });
  // The sleep registers as one pending entry. The test waits for that entry before advancing,
  // because otherwise the advance could happen before the sleeper registered.
  ASSERT_TRUE(eventually([&] { return clock.pendingCount() == 1; }));
  clock.advance(4s);
  // At 4 s the 5 s sleeper must still be blocked. The next 1 s reaches its deadline, so sleep
  // returns true and its entry goes away.
  EXPECT_EQ(result.wait_for(0s), std::future_status::timeout);
  clock.advance(1s);
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(result.get());
  EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST(FakeClock, CancellingTheTokenWakesASleeperWithoutTimeMoving) {
  FakeClock clock;
  CancelSource source;
  auto result = std::async(std::launch::async, [&] { return clock.sleep(3600s, source.get_token()); });
  ASSERT_TRUE(eventually([&] { return clock.pendingCount() == 1; }));
  // Cancelling the token wakes the sleeper with false. now() stays at the zero TimePoint because
  // nothing advanced.
  source.request_stop();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(result.get());
  EXPECT_EQ(clock.now(), TimePoint{});
}

TEST(FakeClock, SleepWithAnAlreadyCancelledTokenReturnsAtOnce) {
  FakeClock clock;
  CancelSource source;
  source.request_stop();
  // With an already-cancelled token, a positive sleep returns false at once, but a zero-length
  // sleep returns true.
  EXPECT_FALSE(clock.sleep(1s, source.get_token()));
  EXPECT_TRUE(clock.sleep(0s, source.get_token()));  // nothing left to wait for
}

TEST(SystemClock, RunsScheduledWorkOnItsOwnThreadInDeadlineOrder) {
  auto clock = Clock::system();
  std::mutex m;
  std::vector<int> ran;
  std::vector<std::thread::id> threads;
  auto record = [&](int v) {
    std::lock_guard lock(m);
    ran.push_back(v);
    threads.push_back(std::this_thread::get_id());
  };
  (void)clock->schedule(0.1s, [&] { record(3); });
  (void)clock->schedule(0.03s, [&] { record(2); });
  (void)clock->schedule(0s, [&] { record(1); });
  auto cancelled = clock->schedule(0.05s, [&] { record(99); });
  cancelled->cancel();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(m);
    return ran.size() == 3;
  }));
  std::lock_guard lock(m);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  for (auto id : threads) {
    EXPECT_NE(id, std::this_thread::get_id());
    // All the work ran on one thread, and it was not the test thread.
    EXPECT_EQ(id, threads[0]);
  }
}

TEST(SystemClock, CancellingTheTokenInterruptsALongSleep) {
  auto clock = Clock::system();
  CancelSource source;
  std::atomic<bool> started{false};
  auto result = std::async(std::launch::async, [&] {
    // started only shows that the async thread began. The stop may arrive before or after sleep
    // begins, and either way the result must be false.
    started = true;
    return clock->sleep(3600s, source.get_token());
  });
  ASSERT_TRUE(eventually([&] { return started.load(); }));
  source.request_stop();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready) << "sleep ignored the cancellation";
  EXPECT_FALSE(result.get());
}

TEST(SystemClock, ShortSleepCompletes) {
  CancelSource source;
  auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(Clock::system()->sleep(0.02s, source.get_token()));
  // By the steady clock, the sleep must last at least its full 20 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - before, 20ms);
}

TEST(SharedClock, ForwardsToTheInstalledClockAndBackToTheSystemClock) {
  auto fake = std::make_shared<FakeClock>(at(1000));
  // While the fake clock is installed, Clock::shared and the free function sleepFor both use it,
  // so advancing the fake clock wakes the sleepFor call.
  Clock::install(fake);
  EXPECT_EQ(Clock::shared().now(), at(1000));

  CancelSource source;
  auto result = std::async(std::launch::async, [&] { return sleepFor(2s, source.get_token()); });
  ASSERT_TRUE(eventually([&] { return fake->pendingCount() == 1; }));
  fake->advance(2s);
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(result.get());

  Clock::install(nullptr);
  // After install(nullptr) the system clock is back. Real time is far more than 1e9 seconds after
  // the zero TimePoint.
  EXPECT_GT(Clock::shared().now(), at(1e9));  // real time, long past 2001
}

TEST(SharedClock, ASleeperKeepsItsClockAliveAcrossReinstall) {
  auto fake = std::make_shared<FakeClock>();
  Clock::install(fake);
  CancelSource source;
  auto result = std::async(std::launch::async, [&] { return sleepFor(3600s, source.get_token()); });
  ASSERT_TRUE(eventually([&] { return fake->pendingCount() == 1; }));
  Clock::install(nullptr);
  // Even after install(nullptr) and this reset, the sleeping call must still reach the FakeClock.
  // Cancelling then wakes it with false.
  fake.reset();  // the sleeper still holds it
  source.request_stop();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(result.get());
}

}  // namespace
