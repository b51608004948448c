#pragma once
// Timers that fire on a queue, timed by Clock::shared() (so a FakeClock drives
// them in tests). The handle owns the timer: destroying it cancels.
//
// A repeating timer keeps a fixed rate from its start. Ticks that come while a
// firing is still waiting on the queue merge into it, and ticks missed while
// the clock thread was late are skipped, so a busy queue never gets a backlog.
//
// cancel() is idempotent and safe from any thread; called on the timer's queue
// (a serial or the main queue) no firing starts after it returns. From another
// thread a firing already under way may still finish. The queue must outlive
// the handle (or the cancel() call).
#include <functional>
#include <memory>
#include <utility>

#include "platform/dispatch/DispatchQueue.h"

namespace sayloom {

class Timer {
 public:
  using Fire = std::function<void()>;

  Timer() = default;  // no timer
  ~Timer();
  Timer(Timer&& other) noexcept = default;
  Timer& operator=(Timer&& other) noexcept;  // cancels the timer this held
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Fires once after `delay`.
  [[nodiscard]] static Timer oneShot(DispatchQueue& queue, Duration delay, Fire fire);
  // Fires every `interval` (which must be positive: std::invalid_argument otherwise).
  [[nodiscard]] static Timer repeating(DispatchQueue& queue, Duration interval, Fire fire);

  void cancel();
  // False once cancelled, or once a one-shot timer has fired.
  bool isActive() const;

 private:
  struct State;
  explicit Timer(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace sayloom
