#pragma once
// A pool of threads for independent work; no order between works is promised.
// Destruction runs the work already queued, then joins the threads. An
// exception escaping work is logged (category "Dispatch") and the pool goes on.
#include <cstddef>
#include <memory>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/WorkerThreads.h"

namespace sayloom {

class GlobalQueue final : public DispatchQueue {
 public:
  explicit GlobalQueue(size_t threads);
  ~GlobalQueue() override;
  GlobalQueue(const GlobalQueue&) = delete;
  GlobalQueue& operator=(const GlobalQueue&) = delete;

  // The process-wide pool: one thread per hardware thread, at least 2. It is
  // never destroyed, so work still running at exit is not waited for. A
  // dictation's work runs here; long background work goes to batch().
  static GlobalQueue& shared();
  // The pool for long background work (the nightly review, knowledge passes,
  // meeting notes, purges, vocabulary sync), apart from shared() so that a
  // dictation never queues behind it. Quitting shuts it down: its work sees
  // currentStopToken() stop and ends at its next step.
  static GlobalQueue& batch();

  void async(Work work) override;
  std::shared_ptr<Clock::Scheduled> asyncAfter(Duration delay, Work work) override;
  bool isCurrent() const override;  // true on any thread of this pool
  size_t threadCount() const;
  // See WorkerThreads::shutDown: later work is dropped, queued and running
  // work is asked to stop and waited for up to `bound`; true when all ended.
  bool shutDown(Duration bound);
  // The stop token of the pool running the caller (never stops elsewhere).
  static CancelToken currentStopToken();

 private:
  WorkerThreads workers_;
};

}  // namespace sayloom
