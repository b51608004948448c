#pragma once
// The threads behind SerialQueue (one thread) and GlobalQueue (a pool): a FIFO
// of work taken by a fixed set of threads. Internal to the dispatch queues.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/CancelToken.h"
#include "platform/dispatch/Clock.h"

namespace sayloom {

class WorkerThreads {
 public:
  using Work = std::function<void()>;

  WorkerThreads(std::string label, size_t threads);
  // Stops taking new work, runs what is queued, then joins the threads. Called
  // from one of its own threads it cannot join itself: the threads finish the
  // queue and end on their own.
  ~WorkerThreads();
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // Queues `work`; returns false (and drops it) once shutdown has begun.
  bool post(Work work) const;
  // A poster that stays safe to call after this object is gone (it then drops the work).
  std::function<void(Work)> weakPoster() const;
  bool isCurrent() const;
  const std::string& label() const;
  size_t threadCount() const;

  // Stops taking work, asks the work to stop (stopToken()) and waits up to
  // `bound` for the queued and running work to end. True when nothing is
  // left. Not from one of its own threads.
  bool shutDown(Duration bound);
  // Requested once shutDown() began.
  CancelToken stopToken() const;
  // The stop token of the threads running the caller; one that never stops
  // on any other thread.
  static CancelToken currentStopToken();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace sayloom
