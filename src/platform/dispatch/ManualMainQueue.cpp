/*
 * Keeps a locked FIFO of work in a shared State and runs it only when a pump method is called.
 * async and delayed work push under the mutex and wake any waiter. Each pump records the calling
 * thread as the main thread, then pops and runs work one item at a time with the lock released.
 * Delayed work holds only a weak reference to State, so work that fires after the queue is gone is
 * not queued.
 */
#include "platform/dispatch/ManualMainQueue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace sayloom {

struct ManualMainQueue::State {
  mutable std::mutex mutex;
  std::condition_variable arrived;
  std::deque<Work> queue;
  // Atomic because isCurrent may read it from any thread while a pump writes it.
  std::atomic<std::thread::id> mainThread{std::this_thread::get_id()};

  void post(Work work) {
    std::lock_guard lock(mutex);
    queue.push_back(std::move(work));
    arrived.notify_all();
  }

  // Pops one work and runs it; false when the queue was empty at `until`.
  bool runOne(std::chrono::steady_clock::time_point until) {
    Work work;
    {
      std::unique_lock lock(mutex);
      // With the predicate, the wait returns false only if the queue is still empty at `until`. A
      // deadline already past still takes work that is waiting, which runUntilIdle relies on.
      if (!arrived.wait_until(lock, until, [&] { return !queue.empty(); })) return false;
      work = std::move(queue.front());
      queue.pop_front();
    }
    // Runs outside the lock so the work can post to this same queue. If it throws, it has already
    // been popped.
    work();
    return true;
  }
};

namespace {

std::chrono::steady_clock::time_point realDeadline(Duration d) {
  double s = d.count();
  // Negative and NaN durations become 0, since !(s > 0) also catches NaN. The cap at 1e6 seconds
  // keeps now() plus the delay within range.
  if (!(s > 0)) s = 0;
  if (s > 1e6) s = 1e6;
  return std::chrono::steady_clock::now() +
         std::chrono::round<std::chrono::steady_clock::duration>(Duration(s));
}

}  // namespace

ManualMainQueue::ManualMainQueue() : state_(std::make_shared<State>()) {}

ManualMainQueue::~ManualMainQueue() = default;

void ManualMainQueue::async(Work work) { state_->post(std::move(work)); }

std::shared_ptr<Clock::Scheduled> ManualMainQueue::asyncAfter(Duration delay, Work work) {
  return scheduleAfter(delay, std::move(work), [weak = std::weak_ptr<State>(state_)](Work w) {
    if (auto s = weak.lock()) s->post(std::move(w));
  });
}

bool ManualMainQueue::isCurrent() const { return state_->mainThread.load() == std::this_thread::get_id(); }

size_t ManualMainQueue::runUntilIdle() {
  state_->mainThread = std::this_thread::get_id();
  size_t ran = 0;
  while (state_->runOne(std::chrono::steady_clock::now())) ++ran;
  return ran;
}

size_t ManualMainQueue::runFor(Duration duration) {
  state_->mainThread = std::this_thread::get_id();
  auto until = realDeadline(duration);
  size_t ran = 0;
  // An empty queue does not end the loop early; runOne waits until work arrives or the deadline
  // passes.
  while (std::chrono::steady_clock::now() < until) {
    if (state_->runOne(until)) ++ran;
  }
  return ran;
}

bool ManualMainQueue::runUntil(const std::function<bool()>& done, Duration timeout) {
  state_->mainThread = std::this_thread::get_id();
  auto until = realDeadline(timeout);
  while (!done()) {
    auto now = std::chrono::steady_clock::now();
    if (now >= until) return false;
    // Short slices so a condition set by another thread without posting is seen too.
    state_->runOne(std::min(until, now + std::chrono::milliseconds(10)));
  }
  return true;
}

size_t ManualMainQueue::pendingCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->queue.size();
}

}  // namespace sayloom
