/*
 * Tests for NotificationCenter. addObserver registers a callback for one name, optionally on a
 * queue, and returns an Observer token that unregisters on remove() or on destruction. post
 * delivers a Notification carrying its name and a JSON userInfo. When a queue is given, delivery
 * hops onto that queue; when the queue is nullptr, the callback runs synchronously on the posting
 * thread. The tests cover removal before queued delivery, posting and removing from inside
 * callbacks, removal waiting for a running callback, concurrent churn, and tokens that outlive
 * their center.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/ManualMainQueue.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/SerialQueue.h"
#include "support/TestSupport.h"

using namespace sayloom;
using namespace std::chrono_literals;
using Note = NotificationCenter::Notification;

namespace {

using test::eventually;

TEST(NotificationCenter, DeliversToObserversOfTheNameOnTheirQueue) {
  NotificationCenter center;
  SerialQueue queue("test.observer");
  std::vector<Note> seen;  // queue only
  bool allOnQueue = true;
  auto observer = center.addObserver("Sayloom.StateChanged", &queue, [&](const Note& n) {
    // seen and allOnQueue are written only inside the callback on the queue, so the test reads
    // them back through queue.sync.
    allOnQueue = allOnQueue && queue.isCurrent();
    seen.push_back(n);
  });
  int others = 0;
  // An observer of a different name must never be called.
  auto unrelated = center.addObserver("Sayloom.Other", &queue, [&](const Note&) { ++others; });

  center.post("Sayloom.StateChanged", {{"state", "recording"}});
  // A post from another thread still lands on the observer's own queue.
  std::thread([&] { center.post("Sayloom.StateChanged", {{"state", "idle"}}); }).join();
  // Posting without userInfo delivers an empty JSON object.
  center.post("Sayloom.StateChanged");

  // The queue is serial, so this sync runs only after the three deliveries queued before it.
  auto result = queue.sync([&] { return seen; });
  ASSERT_EQ(result.size(), 3u);
  EXPECT_EQ(result[0].name, "Sayloom.StateChanged");
  EXPECT_EQ(result[0].userInfo, (nlohmann::json{{"state", "recording"}}));
  EXPECT_EQ(result[1].userInfo["state"], "idle");
  EXPECT_EQ(result[2].userInfo, nlohmann::json::object());
  EXPECT_TRUE(queue.sync([&] { return allOnQueue; }));
  EXPECT_EQ(queue.sync([&] { return others; }), 0);
}

TEST(NotificationCenter, WithoutAQueueDeliversSynchronouslyOnThePostingThread) {
  NotificationCenter center;
  std::vector<std::thread::id> threads;
  auto observer = center.addObserver("Sayloom.Ping", nullptr, [&](const Note&) {
    threads.push_back(std::this_thread::get_id());
  });
  center.post("Sayloom.Ping");
  std::thread::id worker;
  std::thread t([&] {
    worker = std::this_thread::get_id();
    center.post("Sayloom.Ping");
  });
  t.join();
  ASSERT_EQ(threads.size(), 2u);
  EXPECT_EQ(threads[0], std::this_thread::get_id());
  EXPECT_EQ(threads[1], worker);
}

TEST(NotificationCenter, RemovedObserversGetNothingNotEvenDeliveriesAlreadyQueued) {
  NotificationCenter center;
  // ManualMainQueue holds deliveries until runUntilIdle. The first post is therefore still queued
  // for all three observers when two of them are removed. Those queued deliveries must be dropped,
  // and c receives both posts.
  ManualMainQueue queue;
  int a = 0, b = 0, c = 0;
  auto byRemove = center.addObserver("n", &queue, [&](const Note&) { ++a; });
  auto byDestruction = std::make_unique<NotificationCenter::Observer>(
      center.addObserver("n", &queue, [&](const Note&) { ++b; }));
  auto kept = center.addObserver("n", &queue, [&](const Note&) { ++c; });

  center.post("n");  // queued for all three
  byRemove.remove();
  byRemove.remove();  // idempotent
  byDestruction.reset();
  center.post("n");
  queue.runUntilIdle();
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(c, 2);

  // Moving the token keeps the registration alive. The moved-from kept does not unregister it.
  NotificationCenter::Observer moved = std::move(kept);
  center.post("n");
  queue.runUntilIdle();
  EXPECT_EQ(c, 3);
}

TEST(NotificationCenter, ObserversMayRemoveThemselvesAndOthersFromInsideACallback) {
  NotificationCenter center;
  int first = 0, second = 0;
  NotificationCenter::Observer self, other;
  // self and other are default-constructed and assigned later. During the first post, the callback
  // removes both. other, registered after self, is not called for that post either, and the second
  // post reaches no one.
  self = center.addObserver("n", nullptr, [&](const Note&) {
    ++first;
    self.remove();
    other.remove();
  });
  other = center.addObserver("n", nullptr, [&](const Note&) { ++second; });
  center.post("n");
  center.post("n");
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
}

TEST(NotificationCenter, ACallbackMayPostAndAddObservers) {
  NotificationCenter center;
  std::vector<std::string> seen;
  std::vector<NotificationCenter::Observer> added;
  auto relay = center.addObserver("first", nullptr, [&](const Note& n) {
    seen.push_back(n.name);
    // A callback may add an observer and post. The nested post reaches the observer it just added,
    // synchronously, before the outer post returns.
    added.push_back(center.addObserver("second", nullptr, [&](const Note& m) { seen.push_back(m.name); }));
    center.post("second");
  });
  center.post("first");
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
}

TEST(NotificationCenter, RemoveFromAnotherThreadWaitsForARunningCallback) {
  NotificationCenter center;
  SerialQueue queue("test.slow");
  std::atomic<bool> entered{false}, release{false}, finished{false};
  auto observer = center.addObserver("n", &queue, [&](const Note&) {
    entered = true;
    // eventually is used here only as a wait until release is set. Its result is ignored.
    eventually([&] { return release.load(); });
    finished = true;
  });
  center.post("n");
  ASSERT_TRUE(eventually([&] { return entered.load(); }));
  std::atomic<bool> finishedWhenRemoved{false};
  std::thread remover([&] {
    observer.remove();
    finishedWhenRemoved = finished.load();
  });
  release = true;
  remover.join();
  // The remover starts while the callback is blocked, and only then is release set. remove() must
  // block until the callback finishes.
  EXPECT_TRUE(finishedWhenRemoved) << "remove() returned while the callback still ran";
}

TEST(NotificationCenter, ConcurrentPostsAndRemovalsAreSafe) {
  NotificationCenter center;
  SerialQueue queue("test.churn");
  std::atomic<int> delivered{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> posters;
  for (int p = 0; p < 3; ++p)
    posters.emplace_back([&] {
      while (!stop) center.post("churn", {{"n", 1}});
    });
  for (int i = 0; i < 200; ++i) {
    // Each iteration adds two observers and destroys them at the end of the iteration, while three
    // threads keep posting.
    auto onQueue = center.addObserver("churn", &queue, [&](const Note&) { delivered.fetch_add(1); });
    auto direct = center.addObserver("churn", nullptr, [&](const Note&) { delivered.fetch_add(1); });
  }
  stop = true;
  for (auto& t : posters) t.join();
  // Flushes deliveries already queued, so the count settles before the final post.
  queue.sync([] {});
  int settled = delivered.load();
  center.post("churn");
  queue.sync([] {});
  EXPECT_EQ(delivered.load(), settled);  // nobody is registered any more
}

TEST(NotificationCenter, ATokenMayOutliveItsCenter) {
  NotificationCenter::Observer observer;
  {
    NotificationCenter center;
    observer = center.addObserver("n", nullptr, [](const Note&) {});
  }
  // After its center is destroyed, remove() on the token does nothing.
  observer.remove();  // the center is gone: nothing to unregister from
}

}  // namespace
