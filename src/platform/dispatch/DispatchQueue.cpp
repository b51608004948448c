/*
 * Builds delayed work for any queue on top of the shared clock, provides the process's main queue
 * and runs work with its exceptions logged. scheduleAfter sets a timer on Clock::shared() that,
 * when it fires, posts the work through the caller's `post`; an AfterHandle shares a cancelled
 * flag with both steps. MainQueue::shared() returns a forwarder that never dies and passes each
 * call to the queue installed at that moment.
 */
#include "platform/dispatch/DispatchQueue.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

#include "platform/dispatch/Log.h"
#include "platform/dispatch/ManualMainQueue.h"

namespace sayloom {

namespace {

// Handle returned by scheduleAfter: it holds the clock's handle so that cancel() can also drop the
// timer.
class AfterHandle final : public Clock::Scheduled {
 public:
  // Shared with the work, not the handle itself, so no cycle runs through the clock.
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);

  void attach(std::shared_ptr<Clock::Scheduled> onClock) {
    std::lock_guard lock(mutex_);
    onClock_ = std::move(onClock);
    // A cancel() that ran before the clock handle arrived still reaches the timer here.
    if (*cancelled) onClock_->cancel();
  }
  // The flag is set first, so work already posted sees it at its check before running. The clock
  // handle is copied under the lock and cancelled outside it.
  void cancel() override {
    *cancelled = true;
    std::shared_ptr<Clock::Scheduled> onClock;
    {
      std::lock_guard lock(mutex_);
      onClock = onClock_;
    }
    if (onClock) onClock->cancel();  // frees the work now rather than at its deadline
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<Clock::Scheduled> onClock_;
};

// What MainQueue::shared() returns; each call holds the installed queue.
class SharedMainQueue final : public DispatchQueue {
 public:
  std::shared_ptr<DispatchQueue> current() const {
    std::lock_guard lock(mutex_);
    // Created on first use, and created again after install(nullptr) cleared it.
    if (!installed_) installed_ = std::make_shared<ManualMainQueue>();
    return installed_;
  }
  void set(std::shared_ptr<DispatchQueue> queue) {
    // `old` is declared before the lock, so it is destroyed after the lock is released; the old
    // queue's destructor therefore runs without holding the mutex.
    std::shared_ptr<DispatchQueue> old;  // released outside the lock
    std::lock_guard lock(mutex_);
    old = std::exchange(installed_, std::move(queue));
  }
  void async(Work work) override { current()->async(std::move(work)); }
  std::shared_ptr<Clock::Scheduled> asyncAfter(Duration delay, Work work) override {
    return current()->asyncAfter(delay, std::move(work));
  }
  bool isCurrent() const override { return current()->isCurrent(); }

 private:
  mutable std::mutex mutex_;
  mutable std::shared_ptr<DispatchQueue> installed_;  // created on first use
};

SharedMainQueue& sharedMainQueue() {
  // Never destroyed: worker threads may still post during exit.
  static auto* queue = new SharedMainQueue;
  return *queue;
}

}  // namespace

// The flag is checked twice: when the clock fires, so cancelled work is never posted, and again on
// the queue, so a cancel between firing and running still stops it.
std::shared_ptr<Clock::Scheduled> DispatchQueue::scheduleAfter(Duration delay, Work work,
                                                               std::function<void(Work)> post) {
  auto handle = std::make_shared<AfterHandle>();
  auto onClock = Clock::shared().schedule(
      delay, [cancelled = handle->cancelled, work = std::move(work), post = std::move(post)]() mutable {
        if (*cancelled) return;
        post([cancelled, work = std::move(work)] {
          if (!*cancelled) work();
        });
      });
  handle->attach(std::move(onClock));
  return handle;
}

std::shared_ptr<Clock::Scheduled> DispatchQueue::asyncAfter(Duration delay, Work work) {
  // The lambda captures `this`, so the queue must still exist when the clock fires.
  return scheduleAfter(delay, std::move(work), [this](Work w) { async(std::move(w)); });
}

void runLoggingExceptions(const DispatchQueue::Work& work, std::string_view queueLabel) {
  // Created once, at the first call.
  static const Logger log("Dispatch");
  try {
    work();
  } catch (const std::exception& e) {
    log.error("uncaught exception in work on queue \"{}\": {}", pub(queueLabel), e.what());
  } catch (...) {
    log.error("uncaught exception in work on queue \"{}\"", pub(queueLabel));
  }
}

DispatchQueue& MainQueue::shared() { return sharedMainQueue(); }

void MainQueue::install(std::shared_ptr<DispatchQueue> queue) { sharedMainQueue().set(std::move(queue)); }

}  // namespace sayloom
