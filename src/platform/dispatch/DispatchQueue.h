#pragma once
// Queues in the shape the rest of the system expects: the main queue (the UI
// thread), serial queues each owning one thread, and a global pool.
#include <functional>
#include <memory>
#include <string_view>

#include "platform/dispatch/Clock.h"

namespace sayloom {

class DispatchQueue {
 public:
  using Work = std::function<void()>;
  virtual ~DispatchQueue() = default;
  virtual void async(Work work) = 0;
  // Runs after `delay` on the shared clock; the handle cancels it before it starts.
  virtual std::shared_ptr<Clock::Scheduled> asyncAfter(Duration delay, Work work);
  // True when called from the thread (or a thread of the pool) this queue runs on.
  virtual bool isCurrent() const = 0;

 protected:
  // asyncAfter for any queue: `post` hands the work to the queue when the
  // shared clock fires; the returned handle also stops work already handed over
  // but not yet started. The default asyncAfter posts through `this`, so such a
  // queue must outlive its delayed work; the queues here capture a weak
  // reference instead.
  static std::shared_ptr<Clock::Scheduled> scheduleAfter(Duration delay, Work work,
                                                         std::function<void(Work)> post);
};

// Runs `work` for a queue's thread or event loop. An exception escaping it is
// logged (category "Dispatch") instead of ending the process or unwinding
// through the loop; the caller goes on with its next work.
void runLoggingExceptions(const DispatchQueue::Work& work, std::string_view queueLabel);

// The main queue of the process. The app installs the Qt backend; tests install
// a ManualMainQueue and pump it. Before anything is installed a manual queue is used.
// shared() stays valid across install(): it forwards to the queue installed at
// the time of each call; install(nullptr) goes back to a fresh manual queue.
class MainQueue {
 public:
  static DispatchQueue& shared();
  static void install(std::shared_ptr<DispatchQueue> queue);
  static bool isMainThread() { return shared().isCurrent(); }
};

}  // namespace sayloom
