#pragma once
// The main queue of the app: work runs on the thread of the QCoreApplication,
// through its event loop, in the order it was posted. Delayed work is timed by
// Clock::shared(). Create it after the QCoreApplication, on its thread. Work
// still queued when the queue is destroyed may be dropped; an exception escaping
// work is logged (category "Dispatch"; it must not unwind through the event loop).
#include <memory>

#include "platform/dispatch/DispatchQueue.h"

namespace sayloom {

class QtMainQueue final : public DispatchQueue {
 public:
  QtMainQueue();
  ~QtMainQueue() override;
  QtMainQueue(const QtMainQueue&) = delete;
  QtMainQueue& operator=(const QtMainQueue&) = delete;

  void async(Work work) override;
  std::shared_ptr<Clock::Scheduled> asyncAfter(Duration delay, Work work) override;
  bool isCurrent() const override;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace sayloom
