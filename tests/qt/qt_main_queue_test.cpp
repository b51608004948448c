/*
 * Tests QtMainQueue, the main dispatch queue driven by the Qt event loop. Work posted from any
 * thread runs on the application thread, in each producer's order and never nested, and work still
 * pending when the queue is destroyed is dropped. Each test gets a fresh QCoreApplication and
 * queue from the fixture and drives the loop with pumpUntil, so work runs only while the test
 * pumps. Delayed work and repeating timers are checked against a fake shared clock, and an
 * exception thrown by work is logged while the loop goes on.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/GlobalQueue.h"
#include "platform/dispatch/Timer.h"
#include "platform/qt/QtMainQueue.h"
#include "support/TestSupport.h"

using namespace sayloom;
using namespace std::chrono_literals;

namespace {

class QtMainQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { queue = std::make_unique<QtMainQueue>(); }
  void TearDown() override { queue.reset(); }
  // Runs the event loop until `done` holds; the bound only guards against hangs.
  template <class Pred>
  bool pumpUntil(Pred done, std::chrono::seconds bound = 10s) {
    auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
  }

  int argc = 1;
  char name[16] = "qt_main_queue";
  char* argv[2] = {name, nullptr};
  // Declared after argc and argv, which QCoreApplication keeps referring to, so they are
  // initialized first and destroyed after it.
  QCoreApplication app{argc, argv};
  // Declared after app, so it is destroyed before the application.
  std::unique_ptr<QtMainQueue> queue;
};

TEST_F(QtMainQueueTest, WorkFromManyThreadsRunsOnTheQtThreadInEachProducersOrder) {
  constexpr int kProducers = 4, kPerProducer = 500;
  // Only queued work writes here, so no lock is taken; allOnMain checks that all of it ran on the
  // Qt thread.
  std::vector<std::pair<int, int>> seen;  // Qt thread only
  bool allOnMain = true;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i)
        queue->async([&, p, i] {
          allOnMain = allOnMain && queue->isCurrent();
          seen.emplace_back(p, i);
        });
    });
  // Nothing pumps before pumpUntil, so all 2000 items are queued before any of them runs.
  for (auto& t : producers) t.join();
  ASSERT_TRUE(pumpUntil([&] { return seen.size() == size_t(kProducers * kPerProducer); }));
  EXPECT_TRUE(allOnMain);
  // Producers may interleave, but each one's indices must appear as 0, 1, 2, ... in turn.
  std::vector<int> next(kProducers, 0);
  for (auto [p, i] : seen) {
    ASSERT_EQ(i, next[p]);
    ++next[p];
  }
}

TEST_F(QtMainQueueTest, IsCurrentOnlyOnTheApplicationThread) {
  EXPECT_TRUE(queue->isCurrent());
  std::atomic<bool> onWorker{true};
  std::thread([&] { onWorker = queue->isCurrent(); }).join();
  EXPECT_FALSE(onWorker);
}

TEST_F(QtMainQueueTest, WorkQueuedByWorkRunsAfterwardsNotNested) {
  std::vector<std::string> trail;
  queue->async([&] {
    trail.push_back("outer begins");
    queue->async([&] { trail.push_back("inner"); });
    trail.push_back("outer ends");
  });
  ASSERT_TRUE(pumpUntil([&] { return trail.size() == 3; }));
  EXPECT_EQ(trail, (std::vector<std::string>{"outer begins", "outer ends", "inner"}));
}

TEST_F(QtMainQueueTest, DelayedWorkAndTimersFollowTheSharedClock) {
  test::ScopedFakeClock clock;
  std::vector<std::string> trail;
  (void)queue->asyncAfter(2s, [&] { trail.push_back("2s"); });
  (void)queue->asyncAfter(1s, [&] { trail.push_back("1s"); });
  auto cancelled = queue->asyncAfter(1.5s, [&] { trail.push_back("cancelled"); });
  // Repeats every second on the same fake clock, so its ticks interleave with the one-shot work.
  auto timer = Timer::repeating(*queue, 1s, [&] { trail.push_back("tick"); });
  cancelled->cancel();
  // One pump with the clock unmoved: nothing is due yet.
  QCoreApplication::processEvents();
  EXPECT_TRUE(trail.empty());
  clock->advance(1s);
  ASSERT_TRUE(pumpUntil([&] { return trail.size() == 2; }));
  clock->advance(1s);
  ASSERT_TRUE(pumpUntil([&] { return trail.size() == 4; }));
  // At 1 s the 1 s work and the first tick run, and at 2 s the 2 s work and the second tick; the
  // cancelled 1.5 s work never appears.
  EXPECT_EQ(trail, (std::vector<std::string>{"1s", "tick", "2s", "tick"}));
}

TEST_F(QtMainQueueTest, AThrowingWorkDoesNotStopTheLoop) {
  bool after = false;
  testing::internal::CaptureStderr();
  queue->async([] { throw std::runtime_error("logged"); });
  queue->async([&] { after = true; });
  const bool ran = pumpUntil([&] { return after; });
  const std::string logged = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ran);
  // The log names the queue "main", and the work queued after the throw still ran.
  EXPECT_NE(logged.find("[Dispatch] error: uncaught exception in work on queue \"main\""), std::string::npos)
      << logged;
}

TEST_F(QtMainQueueTest, WorkStillQueuedWhenTheQueueIsDestroyedIsDropped) {
  bool ran = false;
  queue->async([&] { ran = true; });
  // Destroyed before any pump, so the pending work must never run.
  queue.reset();
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
}

TEST_F(QtMainQueueTest, ResultsHopFromThePoolToTheQtThread) {
  std::atomic<bool> wrongThread{false};
  int total = 0;
  for (int i = 1; i <= 10; ++i)
    GlobalQueue::shared().async([&, i] {
      int square = i * i;  // the work, off the main thread
      queue->async([&, square] {
        if (!queue->isCurrent()) wrongThread = true;
        total += square;
      });
    });
  // 1² + 2² + ... + 10² = 385, so every result arrived exactly once.
  ASSERT_TRUE(pumpUntil([&] { return total == 385; }));
  EXPECT_FALSE(wrongThread);
}

}  // namespace
