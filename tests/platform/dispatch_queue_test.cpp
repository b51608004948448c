/*
 * Tests for the dispatch queues. A SerialQueue runs work one at a time on its own thread in
 * submission order. Its sync blocks, then returns the work's value or rethrows what it threw, and
 * sync from the queue's own work throws logic_error. asyncAfter goes through the installed clock
 * (a FakeClock under WithFakeClock) and returns a cancellable handle. A GlobalQueue is a pool of
 * threads with stop tokens and a bounded shutDown. A ManualMainQueue runs work only when pumped,
 * and its pumping thread counts as main.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/GlobalQueue.h"
#include "platform/dispatch/ManualMainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "support/TestSupport.h"

using namespace sayloom;
using namespace std::chrono_literals;

namespace {

using test::eventually;
using test::WithFakeClock;

// ---- SerialQueue

TEST(SerialQueue, KeepsEachProducersOrderAndRunsOneWorkAtATime) {
  // 4 producers × 2000 works = 8000. The inside counter is above zero whenever a work is running,
  // so any overlap sets overlapped.
  constexpr int kProducers = 4, kPerProducer = 2000;
  SerialQueue queue("test.fifo");
  std::vector<std::pair<int, int>> seen;  // touched only on the queue
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        queue.async([&, p, i] {
          if (inside.fetch_add(1) != 0) overlapped = true;
          seen.emplace_back(p, i);
          inside.fetch_sub(1);
        });
      }
    });
  }
  for (auto& t : producers) t.join();
  auto result = queue.sync([&] { return seen; });
  ASSERT_EQ(result.size(), size_t(kProducers * kPerProducer));
  EXPECT_FALSE(overlapped);
  // Only each producer's own order is checked. How producers interleave is left open.
  std::vector<int> next(kProducers, 0);
  for (auto [p, i] : result) {
    ASSERT_EQ(i, next[p]) << "producer " << p << " out of order";
    ++next[p];
  }
}

TEST(SerialQueue, SyncReturnsValuesAndRunsAfterEarlierWork) {
  SerialQueue queue("test.sync");
  std::string trail;
  queue.async([&] { trail += "a"; });
  queue.async([&] { trail += "b"; });
  EXPECT_EQ(queue.sync([&] { return trail + "!"; }), "ab!");
  EXPECT_EQ(queue.sync([] { return 42; }), 42);
  // sync also returns move-only results.
  auto owned = queue.sync([] { return std::make_unique<int>(7); });
  ASSERT_TRUE(owned);
  EXPECT_EQ(*owned, 7);
  bool onQueue = false;
  queue.sync([&] { onQueue = queue.isCurrent(); });
  EXPECT_TRUE(onQueue);
  // Off the queue's thread, isCurrent is false.
  EXPECT_FALSE(queue.isCurrent());
  EXPECT_EQ(queue.label(), "test.sync");
}

TEST(SerialQueue, SyncRethrowsWhatTheWorkThrewAndTheQueueGoesOn) {
  SerialQueue queue("test.throw");
  try {
    queue.sync([]() -> int { throw std::runtime_error("disk full"); });
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "disk full");
  }
  // An exception that escapes async work is caught and written to stderr with the queue's label.
  // The sync that follows shows the queue's thread is still running.
  testing::internal::CaptureStderr();
  queue.async([] { throw std::runtime_error("escaped async work"); });  // logged, not fatal
  EXPECT_EQ(queue.sync([] { return 1; }), 1);
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find("[Dispatch] error: uncaught exception in work on queue \"test.throw\""), std::string::npos)
      << logged;
}

TEST(SerialQueue, SyncOntoItselfFailsLoudlyInsteadOfDeadlocking) {
  SerialQueue queue("test.self");
  // A sync from inside the queue's own work would wait on itself. Instead it throws logic_error,
  // which the outer sync passes back out.
  EXPECT_THROW(queue.sync([&] { queue.sync([] {}); }), std::logic_error);

  std::atomic<bool> threw{false}, done{false};
  queue.async([&] {
    try {
      queue.sync([] {});
    } catch (const std::logic_error& e) {
      // The message of the logic_error must name the queue's label.
      threw = std::string(e.what()).find("test.self") != std::string::npos;
    }
    done = true;
  });
  ASSERT_TRUE(eventually([&] { return done.load(); }));
  EXPECT_TRUE(threw) << "the error should name the queue";

  // Syncing onto another queue from a queue is fine.
  SerialQueue other("test.other");
  EXPECT_EQ(queue.sync([&] { return other.sync([] { return 5; }); }), 5);
}

TEST(SerialQueue, DestructorRunsQueuedWorkAndDropsWorkQueuedWhileDraining) {
  std::atomic<int> ran{0};
  std::atomic<bool> lateRan{false};
  {
    SerialQueue queue("test.drain");
    // The destructor runs all 500 + 1 queued works. The work the last one queues while draining is
    // dropped.
    for (int i = 0; i < 500; ++i) queue.async([&] { ran.fetch_add(1); });
    queue.async([&] {
      ran.fetch_add(1);
      queue.async([&] { lateRan = true; });
    });
  }
  EXPECT_EQ(ran.load(), 501);
  EXPECT_FALSE(lateRan);
}

TEST(SerialQueue, MayBeDestroyedByItsOwnWork) {
  auto queue = std::make_unique<SerialQueue>("test.selfdestroy");
  std::atomic<bool> done{false};
  queue->async([&] {
    // The work destroys its own queue, and the test expects this to finish without a deadlock and
    // leave queue null.
    queue.reset();  // cannot join itself: the thread finishes alone
    done = true;
  });
  ASSERT_TRUE(eventually([&] { return done.load(); }));
  EXPECT_EQ(queue, nullptr);
}

// ---- Delayed work

TEST_F(WithFakeClock, DelayedWorkRunsInDeadlineOrderOnTheQueue) {
  SerialQueue queue("test.after");
  std::vector<std::string> ran;
  std::atomic<bool> allOnQueue{true};
  auto add = [&](const char* label) {
    return [&, label] {
      if (!queue.isCurrent()) allOnQueue = false;
      ran.push_back(label);
    };
  };
  (void)queue.asyncAfter(3s, add("3s"));
  (void)queue.asyncAfter(1s, add("1s"));
  // The cancelled entry shares its 2 s deadline with "2s" and never runs. "10s" is still pending
  // after a 5 s advance.
  auto dropped = queue.asyncAfter(2s, add("cancelled"));
  (void)queue.asyncAfter(2s, add("2s"));
  (void)queue.asyncAfter(10s, add("10s"));
  dropped->cancel();
  clock->advance(5s);
  // advance hands due work to the queue, and this sync waits for it to run there, in the order 1
  // s, 2 s, 3 s.
  EXPECT_EQ(queue.sync([&] { return ran; }), (std::vector<std::string>{"1s", "2s", "3s"}));
  EXPECT_TRUE(allOnQueue);
}

TEST_F(WithFakeClock, CancelStopsDelayedWorkAlreadyHandedToTheQueue) {
  ManualMainQueue queue;
  int ran = 0;
  auto handle = queue.asyncAfter(1s, [&] { ++ran; });
  clock->advance(1s);
  // Once due, the work sits on the ManualMainQueue. Cancelling now must still keep it from
  // running.
  EXPECT_EQ(queue.pendingCount(), 1u);  // due, waiting on the queue
  handle->cancel();
  queue.runUntilIdle();
  EXPECT_EQ(ran, 0);
}

TEST_F(WithFakeClock, DelayedWorkForADestroyedQueueIsDropped) {
  std::atomic<bool> ran{false};
  {
    SerialQueue queue("test.gone");
    (void)queue.asyncAfter(1s, [&] { ran = true; });
  }
  // The queue was destroyed before its 1 s deadline, so its timer must be dropped.
  clock->advance(2s);  // must not touch the destroyed queue
  EXPECT_FALSE(ran);
}

// ---- GlobalQueue

TEST(GlobalQueue, SharedPoolRunsWorkConcurrentlyOnItsOwnThreads) {
  auto& pool = GlobalQueue::shared();
  // The shared pool has at least two threads, and the test thread is not one of them.
  EXPECT_GE(pool.threadCount(), 2u);
  EXPECT_FALSE(pool.isCurrent());
  // Two works that each wait for the other can only finish on two threads at once.
  std::atomic<int> arrived{0};
  std::atomic<int> finished{0};
  std::atomic<bool> onPool{true};
  for (int i = 0; i < 2; ++i) {
    pool.async([&] {
      if (!pool.isCurrent()) onPool = false;
      arrived.fetch_add(1);
      eventually([&] { return arrived.load() == 2; });
      finished.fetch_add(1);
    });
  }
  ASSERT_TRUE(eventually([&] { return finished.load() == 2; }));
  EXPECT_EQ(arrived.load(), 2);
  EXPECT_TRUE(onPool);
}

TEST(GlobalQueue, RunsEveryWorkFromManyProducersAndDrainsOnDestruction) {
  std::atomic<int> ran{0};
  {
    // A pool built with 3 has exactly 3 threads. Its destruction waits for all 4 × 1000 works.
    GlobalQueue pool(3);
    EXPECT_EQ(pool.threadCount(), 3u);
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p)
      producers.emplace_back([&] {
        for (int i = 0; i < 1000; ++i) pool.async([&] { ran.fetch_add(1); });
      });
    for (auto& t : producers) t.join();
  }
  EXPECT_EQ(ran.load(), 4000);
}

TEST(GlobalQueue, ShutDownAsksWorkToStopAndWaitsForItBounded) {
  // Off any pool, currentStopToken can never be stopped. batch is a different pool from shared.
  EXPECT_FALSE(GlobalQueue::currentStopToken().stop_possible());  // not on a pool: never stops
  EXPECT_NE(&GlobalQueue::batch(), &GlobalQueue::shared());

  GlobalQueue pool(1);
  std::atomic<bool> started{false};
  std::atomic<int> ran{0};
  // The single thread is busy with this work until a stop is requested. The second work waits
  // behind it.
  pool.async([&] {
    started = true;
    const CancelToken token = GlobalQueue::currentStopToken();
    while (!token.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ran.fetch_add(1);
  });
  pool.async([&] { ran.fetch_add(GlobalQueue::currentStopToken().stop_requested() ? 10 : 100); });
  ASSERT_TRUE(eventually([&] { return started.load(); }));
  // shutDown requests the stop and still runs the queued work, which sees stop_requested and adds
  // 10, for 1 + 10 = 11. It returns true because this finished within 10 s.
  EXPECT_TRUE(pool.shutDown(Duration(10.0)));
  EXPECT_EQ(ran.load(), 11);  // the queued work ran too, already told to stop
  pool.async([&] { ran.fetch_add(1000); });  // too late: dropped
  EXPECT_EQ(ran.load(), 11);

  // Work that does not stop is waited for only up to the bound.
  std::atomic<bool> release{false};  // outlives the queue, which joins its worker
  GlobalQueue stubborn(1);
  stubborn.async([&] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  // shutDown returns false once the 0.05 s bound passes with the work still running. release is
  // then set, so the destructor's join can finish.
  EXPECT_FALSE(stubborn.shutDown(Duration(0.05)));
  release = true;
}

// ---- ManualMainQueue and MainQueue

TEST(ManualMainQueue, RunUntilIdleRunsWorkQueuedByWorkOnThePumpingThread) {
  ManualMainQueue queue;
  std::vector<int> ran;
  queue.async([&] {
    ran.push_back(1);
    queue.async([&] { ran.push_back(3); });
  });
  queue.async([&] { ran.push_back(2); });
  // runUntilIdle also runs work queued while it pumps and returns the count, 3. Work 3 was queued
  // after 2, so it runs last.
  EXPECT_EQ(queue.runUntilIdle(), 3u);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(queue.runUntilIdle(), 0u);
}

TEST(ManualMainQueue, ThePumpingThreadIsTheMainThread) {
  ManualMainQueue queue;
  // Before any pump, the creating thread counts as main. After another thread pumps, that thread
  // becomes main.
  EXPECT_TRUE(queue.isCurrent());  // the creating thread, before any pump
  std::atomic<bool> workerIsMain{true};
  std::thread([&] { workerIsMain = queue.isCurrent(); }).join();
  EXPECT_FALSE(workerIsMain);

  bool mainInWork = false;
  std::thread pumper([&] {
    queue.async([&] { mainInWork = queue.isCurrent(); });
    queue.runUntilIdle();
  });
  pumper.join();
  EXPECT_TRUE(mainInWork);
  EXPECT_FALSE(queue.isCurrent());  // the pumping thread is main now
}

TEST(ManualMainQueue, RunUntilWaitsForResultsHoppedFromWorkerThreads) {
  ManualMainQueue queue;
  std::vector<int> results;  // main-queue only
  for (int i = 0; i < 8; ++i) {
    // Each pool work hops its result onto the manual queue. runUntil pumps until the predicate
    // holds or its bound runs out.
    GlobalQueue::shared().async([&queue, &results, i] {
      queue.async([&results, i] { results.push_back(i * i); });
    });
  }
  ASSERT_TRUE(queue.runUntil([&] { return results.size() == 8; }, 10s));
  EXPECT_FALSE(queue.runUntil([] { return false; }, 0.02s));  // gives up at its bound
}

TEST(ManualMainQueue, RunForRunsWorkArrivingFromOtherThreads) {
  ManualMainQueue queue;
  int ran = 0;
  std::thread([&] { queue.async([&] { ++ran; }); }).join();
  // runFor pumps for the given time and returns how many works ran, here 1.
  EXPECT_EQ(queue.runFor(0.01s), 1u);
  EXPECT_EQ(ran, 1);
}

TEST(ManualMainQueue, AnExceptionFromWorkReachesThePumpAndLeavesTheRestQueued) {
  ManualMainQueue queue;
  int ran = 0;
  queue.async([] { throw std::runtime_error("boom"); });
  queue.async([&] { ++ran; });
  // The exception leaves runUntilIdle, and the remaining work stays queued (1 pending) for the
  // next pump.
  EXPECT_THROW(queue.runUntilIdle(), std::runtime_error);
  EXPECT_EQ(queue.pendingCount(), 1u);
  queue.runUntilIdle();
  EXPECT_EQ(ran, 1);
}

TEST(MainQueue, ForwardsToTheInstalledQueueAndDefaultsToAManualOne) {
  auto manual = std::make_shared<ManualMainQueue>();
  // While this queue is installed, MainQueue::shared sends work to it, and isMainThread follows
  // its main thread, the thread that created it.
  MainQueue::install(manual);
  int ran = 0;
  MainQueue::shared().async([&] { ++ran; });
  EXPECT_EQ(manual->pendingCount(), 1u);
  manual->runUntilIdle();
  EXPECT_EQ(ran, 1);
  EXPECT_TRUE(MainQueue::isMainThread());
  std::atomic<bool> workerIsMain{true};
  std::thread([&] { workerIsMain = MainQueue::isMainThread(); }).join();
  EXPECT_FALSE(workerIsMain);

  // After install(nullptr), new work goes to a fresh default manual queue, not the old one. The
  // calling thread created that queue, so it counts as main.
  MainQueue::install(nullptr);
  MainQueue::shared().async([&] { ++ran; });  // into a fresh default manual queue
  EXPECT_EQ(manual->pendingCount(), 0u);
  EXPECT_TRUE(MainQueue::isMainThread());  // created by this thread
}

}  // namespace
