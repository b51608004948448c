/*
 * Tests Timer's one-shot and repeating forms against a fake clock that only moves when told to,
 * with firings posted to a ManualMainQueue that only runs when pumped, so every count is exact.
 * The fixture's step() advances the clock and then drains the queue, the order a main loop
 * follows. The cases cover interval arithmetic and backlog, the positive-interval rule, cancelling
 * from the callback, from the queue and from another thread, destroying or replacing the handle,
 * and one run on the system clock with a SerialQueue.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/ManualMainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/Timer.h"
#include "support/TestSupport.h"

using namespace sayloom;
using namespace std::chrono_literals;

namespace {

using test::eventually;

// Timers on a manually pumped queue, timed by a fake clock.
class TimerTest : public test::WithFakeClock {
 protected:
  // Moves time and runs what became due, like a main loop would.
  void step(double seconds) {
    // Advancing first posts each firing that became due, and draining second runs them; a test
    // that wants a firing posted but not yet run advances the clock without calling step.
    clock->advance(Duration(seconds));
    queue.runUntilIdle();
  }
  ManualMainQueue queue;
};

TEST_F(TimerTest, OneShotFiresOnceOnItsQueueAfterTheDelay) {
  int fired = 0;
  bool onQueue = false;
  auto timer = Timer::oneShot(queue, 1s, [&] {
    ++fired;
    onQueue = queue.isCurrent();
  });
  EXPECT_TRUE(timer.isActive());
  // 0.999 s is just short of the 1 s delay, so nothing fires yet; the next 0.001 s brings the
  // total to the delay.
  step(0.999);
  EXPECT_EQ(fired, 0);
  step(0.001);
  EXPECT_EQ(fired, 1);
  EXPECT_TRUE(onQueue);
  EXPECT_FALSE(timer.isActive());
  // Ten more seconds add nothing: a one-shot does not rearm after its single firing.
  step(10);
  EXPECT_EQ(fired, 1);
}

struct RepeatCase {
  std::string name;
  double interval;
  // Each entry is one call to step: the clock moves by that many seconds and then the queue is
  // pumped.
  std::vector<double> steps;  // advance, then pump, per step
  int expected;
};

class RepeatingTimer : public TimerTest, public ::testing::WithParamInterface<RepeatCase> {};

TEST_P(RepeatingTimer, FiresOncePerIntervalThatPassesBetweenPumps) {
  const auto& c = GetParam();
  int fired = 0;
  auto timer = Timer::repeating(queue, Duration(c.interval), [&] { ++fired; });
  for (double s : c.steps) step(s);
  EXPECT_EQ(fired, c.expected);
  EXPECT_TRUE(timer.isActive());
}

// The lambda turns each case's name into the test name. Worked numbers: HalfSteps covers 3.5 s, so
// 3 firings. FixedRateDoesNotDrift pumps at 0.2, 0.4 … 1.2 s against due times 0.3, 0.6, 0.9 and
// 1.2, giving 4; timing each interval from the pump that ran it would give runs at 0.4, 0.8 and
// 1.2, only 3. BacklogMerges has five ticks due before one pump, so 1. RateResumesAfterBacklog
// adds one firing per later 1 s step, so 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, RepeatingTimer,
    ::testing::Values(RepeatCase{"WholeIntervals", 1, {1, 1, 1, 1, 1}, 5},
                      RepeatCase{"HalfSteps", 1, {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, 3},
                      RepeatCase{"FixedRateDoesNotDrift", 0.3, {0.2, 0.2, 0.2, 0.2, 0.2, 0.2}, 4},
                      // Ticks while a firing still waits on the queue merge into it.
                      RepeatCase{"BacklogMerges", 1, {5}, 1},
                      RepeatCase{"RateResumesAfterBacklog", 1, {5, 1, 1}, 3},
                      RepeatCase{"NothingBeforeTheFirstInterval", 2, {1.9}, 0}),
    [](const auto& info) { return info.param.name; });

TEST_F(TimerTest, RepeatingTimerNeedsAPositiveInterval) {
  // Both zero and negative intervals are refused with invalid_argument when the timer is created.
  EXPECT_THROW((void)Timer::repeating(queue, 0s, [] {}), std::invalid_argument);
  EXPECT_THROW((void)Timer::repeating(queue, Duration(-1), [] {}), std::invalid_argument);
}

TEST_F(TimerTest, CancelFromInsideTheCallbackStopsFurtherFirings) {
  int fired = 0;
  // Declared before it is assigned, so the callback can capture the handle by reference and cancel
  // it when it fires.
  Timer timer;
  timer = Timer::repeating(queue, 1s, [&] {
    if (++fired == 3) timer.cancel();
  });
  for (int i = 0; i < 6; ++i) step(1);
  EXPECT_EQ(fired, 3);
  EXPECT_FALSE(timer.isActive());
  // A pending count of 0 on the fake clock shows that cancel also withdrew the next scheduled
  // tick, not just the callback.
  EXPECT_EQ(clock->pendingCount(), 0u);
  timer.cancel();  // idempotent
}

TEST_F(TimerTest, DroppingTheHandleInsideTheCallbackIsSafe) {
  int fired = 0;
  Timer timer;
  timer = Timer::repeating(queue, 1s, [&] {
    ++fired;
    // The count stays at 1 over two more steps, so replacing the handle from within its own
    // callback cancels the timer while the current firing finishes.
    timer = Timer();  // destroys the running timer's handle
  });
  for (int i = 0; i < 3; ++i) step(1);
  EXPECT_EQ(fired, 1);
}

TEST_F(TimerTest, CancelOnTheQueueStopsAFiringAlreadyWaitingThere) {
  int fired = 0;
  auto timer = Timer::oneShot(queue, 1s, [&] { ++fired; });
  // Advancing without pumping leaves exactly one firing posted but not yet run; cancel must stop
  // it before the queue drains.
  clock->advance(1s);
  EXPECT_EQ(queue.pendingCount(), 1u);
  timer.cancel();
  queue.runUntilIdle();
  EXPECT_EQ(fired, 0);
}

TEST_F(TimerTest, DestroyingTheHandleCancels) {
  int fired = 0;
  {
    auto timer = Timer::repeating(queue, 1s, [&] { ++fired; });
    step(1);
  }
  // Once the handle's scope has ended, five more seconds bring no firing and leave no entry
  // pending on the clock.
  step(5);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(clock->pendingCount(), 0u);
}

TEST_F(TimerTest, MoveAssignmentCancelsTheTimerItReplaces) {
  std::vector<std::string> fired;
  auto timer = Timer::repeating(queue, 1s, [&] { fired.push_back("old"); });
  // The repeating timer is cancelled by the move before its first tick at 1 s, so within the 3 s
  // step only the one-shot fires, at 2 s.
  timer = Timer::oneShot(queue, 2s, [&] { fired.push_back("new"); });
  step(3);
  EXPECT_EQ(fired, std::vector<std::string>{"new"});
}

// The SerialQueue runs firings on its own thread while this thread drives the fake clock and a
// third thread cancels once it has seen three firings.
TEST_F(TimerTest, CancelFromAnotherThreadWhileTheClockRuns) {
  SerialQueue serial("test.timer");
  std::atomic<int> fired{0};
  auto timer = Timer::repeating(serial, 1s, [&] { fired.fetch_add(1); });
  std::atomic<bool> cancelled{false};
  std::thread canceller([&] {
    eventually([&] { return fired.load() >= 3; });
    timer.cancel();
    cancelled = true;
  });
  // Drive time until the other thread has cancelled; each step waits for the
  // firing so the count moves.
  for (int i = 0; i < 100000 && !cancelled; ++i) {
    clock->advance(1s);
    serial.sync([] {});
  }
  canceller.join();
  serial.sync([] {});  // a firing under way when cancel() returned has finished now
  int settled = fired.load();
  EXPECT_GE(settled, 3);
  // Five more seconds after the count has settled must add no firing.
  for (int i = 0; i < 5; ++i) clock->advance(1s);
  serial.sync([] {});
  EXPECT_EQ(fired.load(), settled);
}

// Uses the system clock with a 5 ms interval. After the cancel, a 30 s-later-than-nothing probe is
// not used; instead a 30 ms probe timer on the same queue spans several intervals in which a stray
// firing of the cancelled timer would show in the count.
TEST(TimerOnSystemClock, RepeatingTimerFiresOnASerialQueueUntilCancelled) {
  SerialQueue serial("test.timer.real");
  std::atomic<int> fired{0};
  std::atomic<bool> onQueue{true};
  auto timer = Timer::repeating(serial, 0.005s, [&] {
    // onQueue starts true and any firing off the queue's thread clears it, so a single misplaced
    // firing fails the last check.
    if (!serial.isCurrent()) onQueue = false;
    fired.fetch_add(1);
  });
  ASSERT_TRUE(eventually([&] { return fired.load() >= 3; }));
  serial.sync([&] { timer.cancel(); });  // on its queue: nothing fires after this
  int settled = fired.load();
  auto probe = Timer::oneShot(serial, 0.03s, [] {});
  ASSERT_TRUE(eventually([&] { return !probe.isActive(); }));
  serial.sync([] {});
  EXPECT_EQ(fired.load(), settled);
  EXPECT_TRUE(onQueue);
}

}  // namespace
