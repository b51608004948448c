/*
 * Runs a virtual clock whose time moves only through advance(). Scheduled work sits in a map keyed
 * by deadline and sequence number, so it is taken in deadline order with ties in scheduling order.
 * advance() runs due work with the lock released, and sleepers wait on a condition variable until
 * time reaches their deadline or the clock is destroyed. The state is shared with scheduled
 * handles and sleepers, so it outlives the clock.
 */
#include "support/platform/FakeClock.h"

#include "platform/dispatch/ClockScheduling.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace sayloom {

using namespace clockscheduling;

// ---- FakeClock

struct FakeClock::State {
  std::mutex mutex;
  std::condition_variable_any changed;
  TimePoint now;
  std::map<Key<TimePoint>, std::function<void()>> pending;
  std::uint64_t nextSeq = 0;
  size_t sleepers = 0;
  bool destroyed = false;
};

FakeClock::FakeClock(TimePoint start) : state_(std::make_shared<State>()) { state_->now = start; }

FakeClock::~FakeClock() {
  // Declared before the lock guard, so the dropped work is destroyed after the lock is released
  // and its destructors can take the mutex.
  decltype(State::pending) dropped;
  std::lock_guard lock(state_->mutex);
  state_->destroyed = true;
  dropped.swap(state_->pending);
  state_->changed.notify_all();
}

TimePoint FakeClock::now() const {
  std::lock_guard lock(state_->mutex);
  return state_->now;
}

std::shared_ptr<Clock::Scheduled> FakeClock::schedule(Duration delay, std::function<void()> work) {
  std::lock_guard lock(state_->mutex);
  // The deadline counts from virtual now; nextSeq breaks ties between equal deadlines.
  Key<TimePoint> key{state_->now + toTicks<TimePoint::duration>(delay), state_->nextSeq++};
  state_->pending.emplace(key, std::move(work));
  state_->changed.notify_all();
  return std::make_shared<ScheduledEntry<State, TimePoint>>(state_, key);
}

bool FakeClock::sleep(Duration delay, const CancelToken& token) {
  auto s = state_;  // keeps the state alive if the clock goes away meanwhile
  std::unique_lock lock(s->mutex);
  TimePoint deadline = s->now + toTicks<TimePoint::duration>(delay);
  // Counted so pendingCount() includes sleepers; the notify lets anyone waiting on that count see
  // it change.
  ++s->sleepers;
  s->changed.notify_all();
  // The token-taking wait returns false when cancellation is requested, even if the deadline is
  // reached at the same moment.
  bool reached = s->changed.wait(lock, token, [&] { return s->now >= deadline || s->destroyed; });
  --s->sleepers;
  s->changed.notify_all();
  // False on cancellation and when the clock was destroyed before the deadline.
  return reached && s->now >= deadline;
}

void FakeClock::advance(Duration by) {
  std::unique_lock lock(state_->mutex);
  TimePoint target = state_->now + toTicks<TimePoint::duration>(by);
  for (;;) {
    auto it = state_->pending.begin();
    if (it == state_->pending.end() || it->first.first > target) break;
    // Time moves to each work's deadline before it runs, but never backwards for an overdue key.
    if (it->first.first > state_->now) state_->now = it->first.first;
    auto work = std::move(it->second);
    state_->pending.erase(it);
    state_->changed.notify_all();  // sleepers due by now wake before the work runs
    // Unlocked so the work can call now() or schedule(). Work it schedules that falls due by the
    // target is picked up on the next pass: from 0, advance(10) runs work at 5, and work that
    // schedules with delay 3 runs at 8 in the same call.
    lock.unlock();
    work();
    // Cleared before relocking, so whatever the work captured is destroyed without the mutex held.
    work = nullptr;
    lock.lock();
  }
  if (target > state_->now) state_->now = target;
  state_->changed.notify_all();
}

size_t FakeClock::pendingCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->pending.size() + state_->sleepers;
}

}  // namespace sayloom
