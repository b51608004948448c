/*
 * Tests for Observable<T>. set stores the value at once and queues each subscriber's callback on
 * the main queue. Deliveries therefore appear only when the ManualMainQueue from WithMainQueue is
 * pumped, one per set and in set order. A subscription unsubscribes on reset or destruction, which
 * also drops deliveries already queued for it, and it may outlive its Observable.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/GlobalQueue.h"
#include "platform/dispatch/ManualMainQueue.h"
#include "platform/dispatch/Observable.h"
#include "support/TestSupport.h"

using namespace sayloom;
using namespace std::chrono_literals;

namespace {

using ObservableTest = test::WithMainQueue;

TEST_F(ObservableTest, EverySetFromAWorkerReachesSubscribersOnTheMainQueueInOrder) {
  Observable<std::string> state("idle");
  std::vector<std::string> seen;  // main queue only
  bool allOnMain = true;
  auto subscription = state.subscribe([&](const std::string& v) {
    allOnMain = allOnMain && main->isCurrent();
    seen.push_back(v);
  });
  std::thread([&] {
    state.set("recording");
    state.set("transcribing");
    state.set("idle");
  }).join();
  // get returns the last set value at once, even though no delivery has run yet.
  EXPECT_EQ(state.get(), "idle");
  EXPECT_TRUE(seen.empty()) << "delivered before the main queue ran";
  main->runUntilIdle();
  EXPECT_EQ(seen, (std::vector<std::string>{"recording", "transcribing", "idle"}));
  EXPECT_TRUE(allOnMain);
}

TEST_F(ObservableTest, LastDeliveryCarriesTheCurrentValueUnderConcurrentSets) {
  Observable<int> value(0);
  int last = -1;
  size_t count = 0;
  auto subscription = value.subscribe([&](const int& v) {
    last = v;
    ++count;
  });
  std::vector<std::thread> setters;
  for (int t = 0; t < 4; ++t)
    setters.emplace_back([&, t] {
      // Four threads each set 500 values of the form t*1000+i, so 2000 values are set in all.
      for (int i = 1; i <= 500; ++i) value.set(t * 1000 + i);
    });
  for (auto& t : setters) t.join();
  main->runUntilIdle();
  // Every set yields one delivery, none merged, and the last one carries the value get() now
  // returns.
  EXPECT_EQ(count, 2000u);
  EXPECT_EQ(last, value.get());
}

TEST_F(ObservableTest, AResetSubscriptionGetsNothingNotEvenDeliveriesAlreadyQueued) {
  Observable<int> value;
  std::vector<int> a, b;
  auto first = value.subscribe([&](const int& v) { a.push_back(v); });
  auto second = std::make_unique<Observable<int>::Subscription>(value.subscribe([&](const int& v) { b.push_back(v); }));
  value.set(1);
  // set(1) was already queued for second, but the reset drops it, so b stays empty.
  second.reset();  // destruction unsubscribes
  value.set(2);
  main->runUntilIdle();
  EXPECT_EQ(a, (std::vector<int>{1, 2}));
  EXPECT_TRUE(b.empty());
  first.reset();
  value.set(3);
  main->runUntilIdle();
  EXPECT_EQ(a, (std::vector<int>{1, 2}));
}

TEST_F(ObservableTest, ASubscriberMayUnsubscribeInsideItsCallback) {
  Observable<int> value;
  std::vector<int> seen;
  Observable<int>::Subscription subscription;
  subscription = value.subscribe([&](const int& v) {
    seen.push_back(v);
    // Resetting inside the callback stops the delivery for set(2), even though it was already
    // queued.
    subscription.reset();
  });
  value.set(1);
  value.set(2);
  main->runUntilIdle();
  EXPECT_EQ(seen, std::vector<int>{1});
}

TEST_F(ObservableTest, WorkerResultsCanBeAwaitedOnTheMainQueue) {
  Observable<int> progress(0);
  int seen = 0;
  auto subscription = progress.subscribe([&](const int& v) { seen = v; });
  GlobalQueue::shared().async([&] {
    for (int i = 1; i <= 10; ++i) progress.set(i);
  });
  // runUntil pumps the main queue until seen reaches 10, or until 10 s have passed.
  ASSERT_TRUE(main->runUntil([&] { return seen == 10; }, 10s));
}

TEST_F(ObservableTest, SubscriptionsMayOutliveTheObservable) {
  Observable<int>::Subscription subscription;
  {
    Observable<int> value;
    subscription = value.subscribe([](const int&) {});
    value.set(1);
  }
  // The delivery queued by set(1) runs after the Observable is gone.
  main->runUntilIdle();  // the queued delivery still runs safely
  subscription.reset();
}

}  // namespace
