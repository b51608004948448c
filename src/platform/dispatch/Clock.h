#pragma once
// Time source for everything that waits or schedules. The system clock uses
// real time; the fake clock only moves when a test advances it, and fires the
// work scheduled on it in deadline order as it passes their deadlines.
#include <chrono>
#include <functional>
#include <memory>

#include "platform/dispatch/CancelToken.h"

namespace sayloom {

using Duration = std::chrono::duration<double>;  // seconds, like the rest of the system
using TimePoint = std::chrono::system_clock::time_point;

class Clock {
 public:
  // Handle of scheduled work; cancel() is idempotent and safe from any thread.
  class Scheduled {
   public:
    virtual ~Scheduled() = default;
    virtual void cancel() = 0;
  };

  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  // Runs `work` once, on a clock-owned thread (system) or inside advance()
  // (fake), when `delay` has passed. Work should only hand off to a queue.
  virtual std::shared_ptr<Scheduled> schedule(Duration delay, std::function<void()> work) = 0;
  // Blocks the caller for `delay`; returns false when the token was cancelled first.
  virtual bool sleep(Duration delay, const CancelToken& token) = 0;

  // The process-wide clock (system unless a test installed a fake). The
  // reference stays valid across install(): it forwards each call to the clock
  // installed at that moment. install(nullptr) goes back to the system clock.
  static Clock& shared();
  static void install(std::shared_ptr<Clock> clock);
  static std::shared_ptr<Clock> system();
};

// Sleeps on Clock::shared(); false when `token` was cancelled before the time passed.
bool sleepFor(Duration delay, const CancelToken& token);

}  // namespace sayloom
