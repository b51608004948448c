/*
 * Runs posted jobs on detached worker threads that share one State through a shared_ptr. post
 * queues a job and then either wakes a waiting thread or starts a new one. Workers take jobs from
 * the front of the queue. A worker that waits 30 seconds with nothing to do ends, but only while
 * more threads than warmThreads remain. The destructor sets stopping, then waits on the ended
 * signal until the thread count reaches zero.
 */
#include "mcp/MCPRequestPool.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/dispatch/DispatchQueue.h"

namespace sayloom {

struct MCPRequestPool::State {
  std::mutex mutex;
  std::condition_variable work;
  std::condition_variable ended;
  std::deque<std::function<void()>> queue;
  std::size_t maxThreads = 0;
  std::size_t warmThreads = 0;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopping = false;
};

namespace {

void runWorker(const std::shared_ptr<MCPRequestPool::State>& s) {
  std::unique_lock lock(s->mutex);
  for (;;) {
    if (!s->queue.empty()) {
      auto job = std::move(s->queue.front());
      s->queue.pop_front();
      lock.unlock();
      runLoggingExceptions(job, "sayloom.mcp.requests");
      // Releases what the job captured while the lock is still free.
      job = nullptr;  // captured state goes before the lock is taken again
      lock.lock();
      continue;
    }
    if (s->stopping) break;
    ++s->idle;
    bool woke = s->work.wait_for(lock, std::chrono::seconds(30),
                                 [&] { return s->stopping || !s->queue.empty(); });
    --s->idle;
    // A timeout with no work ends this thread only above the warm count: with six threads and four
    // warm, two idle threads end.
    if (!woke && s->threads > s->warmThreads) break;
  }
  // Counted down under the lock, and ended is signalled so the destructor rechecks for zero.
  --s->threads;
  s->ended.notify_all();
}

}  // namespace

MCPRequestPool::MCPRequestPool(std::size_t maxThreads, std::size_t warmThreads) : state_(std::make_shared<State>()) {
  state_->maxThreads = maxThreads < 1 ? 1 : maxThreads;
  state_->warmThreads = warmThreads;
}

MCPRequestPool::~MCPRequestPool() {
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->work.notify_all();
  state_->ended.wait(lock, [&] { return state_->threads == 0; });
}

void MCPRequestPool::post(std::function<void()> work) {
  std::lock_guard lock(state_->mutex);
  state_->queue.push_back(std::move(work));
  // A new thread starts only when fewer threads idle than jobs wait and the cap is not reached:
  // idle 1, queue 2 starts one.
  if (state_->idle >= state_->queue.size() || state_->threads >= state_->maxThreads) {
    state_->work.notify_one();
    return;
  }
  ++state_->threads;
  // Detached: each thread holds the state, and the destructor waits for the count.
  std::thread([s = state_] { runWorker(s); }).detach();
}

std::size_t MCPRequestPool::threadCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

}  // namespace sayloom
