#pragma once
// A main queue that runs only when someone pumps it: the stand-in for the Qt
// event loop in tests and command-line tools. Work posted from any thread waits
// in FIFO order until the pumping thread runs it; that thread is the main thread
// for isCurrent() (before any pump, the thread that created the queue is).
// An exception thrown by work propagates out of the pump call; the rest stays queued.
#include <cstddef>
#include <functional>
#include <memory>

#include "platform/dispatch/DispatchQueue.h"

namespace sayloom {

class ManualMainQueue final : public DispatchQueue {
 public:
  ManualMainQueue();
  ~ManualMainQueue() override;  // drops work still queued
  ManualMainQueue(const ManualMainQueue&) = delete;
  ManualMainQueue& operator=(const ManualMainQueue&) = delete;

  void async(Work work) override;
  std::shared_ptr<Clock::Scheduled> asyncAfter(Duration delay, Work work) override;
  bool isCurrent() const override;

  // Runs queued work, including work queued by that work, until none is left.
  // Returns how many ran. Does not wait for other threads.
  size_t runUntilIdle();
  // Runs work as it arrives, also from other threads, for `duration` of real time.
  size_t runFor(Duration duration);
  // Runs work as it arrives until `done()` holds (checked first and after each
  // work) or `timeout` of real time has passed; returns done(). Waits are real
  // time even with a fake clock installed, so tests can wait for worker results.
  bool runUntil(const std::function<bool()>& done, Duration timeout);
  size_t pendingCount() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace sayloom
