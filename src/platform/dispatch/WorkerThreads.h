#pragma once
// The threads behind SerialQueue (one thread) and GlobalQueue (a pool): a FIFO
// of work taken by a fixed set of threads. Internal to the dispatch queues.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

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

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace sayloom
