/*
 * Wraps a WorkerThreads pool as a DispatchQueue: posting, delayed posting, shutdown and the
 * current-thread checks all forward to the one workers_ member. Two leaked singletons supply the
 * process-wide pool and the long-work pool.
 */
#include "platform/dispatch/GlobalQueue.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace sayloom {

GlobalQueue::GlobalQueue(size_t threads) : workers_("global", threads) {}

GlobalQueue::~GlobalQueue() = default;

GlobalQueue& GlobalQueue::shared() {
  // hardware_concurrency() may report 0 when the count is unknown; the max keeps the pool at 2
  // threads then, and on a single-core machine.
  static auto* pool = new GlobalQueue(std::max<size_t>(2, std::thread::hardware_concurrency()));
  return *pool;
}

GlobalQueue& GlobalQueue::batch() {
  // A few threads: a review and a distil may each hold one for minutes.
  static auto* pool = new GlobalQueue(4);
  return *pool;
}

void GlobalQueue::async(Work work) { workers_.post(std::move(work)); }

bool GlobalQueue::shutDown(Duration bound) { return workers_.shutDown(bound); }

CancelToken GlobalQueue::currentStopToken() { return WorkerThreads::currentStopToken(); }

std::shared_ptr<Clock::Scheduled> GlobalQueue::asyncAfter(Duration delay, Work work) {
  return scheduleAfter(delay, std::move(work), workers_.weakPoster());
}

bool GlobalQueue::isCurrent() const { return workers_.isCurrent(); }

size_t GlobalQueue::threadCount() const { return workers_.threadCount(); }

}  // namespace sayloom
