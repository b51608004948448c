/*
 * Runs a fixed set of threads that take work from one FIFO in a shared State. Each thread holds
 * the State through a shared_ptr, so the State outlives the owner when threads are detached.
 * post() appends an item and wakes one thread. A thread runs each item outside the lock and
 * signals idle once nothing is queued or running. The destructor stops intake and joins after the
 * queue drains; shutDown() also requests the stop token and waits only for a bounded time.
 */
#include "platform/dispatch/WorkerThreads.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"

namespace sayloom {

namespace {

// Which WorkerThreads (if any) owns the calling thread, and its stop token.
thread_local const void* tCurrentWorkers = nullptr;
// Stays default-constructed on threads outside any pool, and currentStopToken() hands out that
// token there.
thread_local CancelToken tStopToken;

}  // namespace

struct WorkerThreads::State {
  std::string label;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Work> queue;
  bool stopping = false;
  size_t count = 0;
  size_t running = 0;
  std::condition_variable idle;
  CancelSource stop;
  std::vector<std::thread> threads;

  bool post(Work work) {
    std::lock_guard lock(mutex);
    if (stopping) return false;
    queue.push_back(std::move(work));
    wake.notify_one();
    return true;
  }

  static void run(std::shared_ptr<State> s) {
    tCurrentWorkers = s.get();
    tStopToken = s->stop.get_token();
    std::unique_lock lock(s->mutex);
    for (;;) {
      s->wake.wait(lock, [&] { return s->stopping || !s->queue.empty(); });
      // The wait returns with an empty queue only while stopping, so items queued before shutdown
      // are still run.
      if (s->queue.empty()) break;  // stopping and drained
      Work work = std::move(s->queue.front());
      s->queue.pop_front();
      ++s->running;
      lock.unlock();
      // An escaping exception would end the process from a thread nobody watches.
      runLoggingExceptions(work, s->label);
      // Destroys the work and whatever it captured before the lock is taken again, so those
      // destructors never run under the mutex.
      work = nullptr;
      lock.lock();
      if (--s->running == 0 && s->queue.empty()) s->idle.notify_all();
    }
  }
};

WorkerThreads::WorkerThreads(std::string label, size_t threads) : state_(std::make_shared<State>()) {
  state_->label = std::move(label);
  state_->count = threads == 0 ? 1 : threads;
  std::lock_guard lock(state_->mutex);
  for (size_t i = 0; i < state_->count; ++i) state_->threads.emplace_back(State::run, state_);
}

WorkerThreads::~WorkerThreads() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    threads.swap(state_->threads);
    state_->wake.notify_all();
  }
  for (auto& t : threads) {
    // On a thread of this pool, every thread is detached, the caller's own included. They keep the
    // State alive through their shared_ptr and end once the queue is drained.
    if (t.get_id() == std::this_thread::get_id() || tCurrentWorkers == state_.get()) {
      t.detach();  // ourselves (or a sibling we must not wait on from inside): finishes alone
    } else {
      t.join();
    }
  }
}

bool WorkerThreads::post(Work work) const { return state_->post(std::move(work)); }

std::function<void(WorkerThreads::Work)> WorkerThreads::weakPoster() const {
  return [weak = std::weak_ptr<State>(state_)](Work work) {
    if (auto s = weak.lock()) s->post(std::move(work));
  };
}

bool WorkerThreads::isCurrent() const { return tCurrentWorkers == state_.get(); }

const std::string& WorkerThreads::label() const { return state_->label; }

size_t WorkerThreads::threadCount() const { return state_->count; }

bool WorkerThreads::shutDown(Duration bound) {
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->stop.request_stop();
  state_->wake.notify_all();
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(bound);
  // Running items count as well as queued ones: with three items running and none queued, this
  // waits until the last one ends or the bound passes.
  return state_->idle.wait_until(lock, until, [&] { return state_->running == 0 && state_->queue.empty(); });
}

CancelToken WorkerThreads::stopToken() const { return state_->stop.get_token(); }

CancelToken WorkerThreads::currentStopToken() { return tStopToken; }

}  // namespace sayloom
