/*
 * Gives SerialQueue its ordering by forwarding every call to a WorkerThreads pool built with
 * exactly one thread under the queue's label. Delayed work goes through scheduleAfter.
 */
#include "platform/dispatch/SerialQueue.h"

#include <utility>

namespace sayloom {

SerialQueue::SerialQueue(std::string label) : workers_(std::move(label), 1) {}

SerialQueue::~SerialQueue() = default;

void SerialQueue::async(Work work) { workers_.post(std::move(work)); }

std::shared_ptr<Clock::Scheduled> SerialQueue::asyncAfter(Duration delay, Work work) {
  return scheduleAfter(delay, std::move(work), workers_.weakPoster());
}

bool SerialQueue::isCurrent() const { return workers_.isCurrent(); }

const std::string& SerialQueue::label() const { return workers_.label(); }

}  // namespace sayloom
