/*
 * Drives timers from Clock::shared(). When a deadline passes, the clock calls tick. tick posts at
 * most one deliver onto the timer's queue and, for a repeating timer, arms the next deadline;
 * deliver then runs the callback. All of a timer's state sits in one shared State guarded by its
 * mutex. The clock's callback holds that State only weakly, so it does nothing once the last owner
 * is gone. cancel() sets a flag that tick and deliver check under the lock before they touch the
 * queue or the callback.
 */
#include "platform/dispatch/Timer.h"

#include <mutex>
#include <stdexcept>
#include <utility>

namespace sayloom {

struct Timer::State {
  std::mutex mutex;
  DispatchQueue* queue = nullptr;
  Fire fire;  // never cleared while the timer lives: it may be running when cancel() comes
  bool repeats = false;
  TimePoint::duration interval{};
  TimePoint nextDeadline;
  bool cancelled = false;
  bool done = false;           // a one-shot timer has fired
  bool firingQueued = false;   // a firing waits on the queue
  std::shared_ptr<Clock::Scheduled> onClock;

  // With `mutex` held.
  static void arm(const std::shared_ptr<State>& s) {
    Clock& clock = Clock::shared();
    Duration delay = s->nextDeadline - clock.now();
    s->onClock = clock.schedule(delay, [weak = std::weak_ptr<State>(s)] {
      if (auto s = weak.lock()) tick(s);
    });
  }

  // On the clock's thread when a deadline passes.
  static void tick(const std::shared_ptr<State>& s) {
    std::lock_guard lock(s->mutex);
    if (s->cancelled) return;
    // Posted under the lock: once cancel() has returned the queue is not touched again.
    if (!s->firingQueued) {
      // While a firing still waits on the queue, this flag folds later ticks into it, so the queue
      // never holds more than one.
      s->firingQueued = true;
      s->queue->async([s] { deliver(s); });
    }
    if (!s->repeats) {
      s->onClock.reset();
      return;
    }
    TimePoint now = Clock::shared().now();
    // Steps in whole intervals so the timer stays on the grid of its start. With a 1 s interval, a
    // 5 s deadline and now at 7.4 s, it moves to 6 s, then 7 s, then 8 s, skipping the missed
    // ticks.
    do {
      s->nextDeadline += s->interval;
    } while (s->nextDeadline <= now);
    arm(s);
  }

  // On the timer's queue.
  static void deliver(const std::shared_ptr<State>& s) {
    {
      std::lock_guard lock(s->mutex);
      if (s->cancelled) return;
      s->firingQueued = false;
      if (!s->repeats) s->done = true;
    }
    s->fire();
  }
};

namespace {

TimePoint::duration ticksOf(Duration d) {
  double s = d.count();
  // Zero, negative and NaN all fail s > 0 and become zero. A one-shot timer is then scheduled with
  // no delay, and repeating() throws.
  if (!(s > 0)) return TimePoint::duration::zero();
  if (s > 1e9) s = 1e9;
  return std::chrono::round<TimePoint::duration>(Duration(s));
}

}  // namespace

Timer Timer::oneShot(DispatchQueue& queue, Duration delay, Fire fire) {
  auto s = std::make_shared<State>();
  s->queue = &queue;
  s->fire = std::move(fire);
  std::lock_guard lock(s->mutex);
  s->nextDeadline = Clock::shared().now() + ticksOf(delay);
  State::arm(s);
  return Timer(s);
}

Timer Timer::repeating(DispatchQueue& queue, Duration interval, Fire fire) {
  auto ticks = ticksOf(interval);
  if (ticks <= TimePoint::duration::zero()) throw std::invalid_argument("repeating timer needs a positive interval");
  auto s = std::make_shared<State>();
  s->queue = &queue;
  s->fire = std::move(fire);
  s->repeats = true;
  s->interval = ticks;
  std::lock_guard lock(s->mutex);
  s->nextDeadline = Clock::shared().now() + ticks;
  State::arm(s);
  return Timer(s);
}

Timer::~Timer() { cancel(); }

Timer& Timer::operator=(Timer&& other) noexcept {
  if (this != &other) {
    cancel();
    state_ = std::move(other.state_);
  }
  return *this;
}

void Timer::cancel() {
  if (!state_) return;
  std::shared_ptr<Clock::Scheduled> onClock;
  {
    std::lock_guard lock(state_->mutex);
    state_->cancelled = true;
    // Moved out under the lock but cancelled on the clock only after the lock is released, so the
    // clock is never called while the timer's mutex is held.
    onClock = std::move(state_->onClock);
  }
  if (onClock) onClock->cancel();
}

bool Timer::isActive() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return !state_->cancelled && !state_->done;
}

}  // namespace sayloom
