/*
 * Serialises consent questions: one request is current, the rest wait in a queue, and a single
 * closure waits for the whole set to be answered. ask() adds requests, and answer() records the
 * current one and advances the queue. Observers of current_ and revision_ hear about each change.
 * The queue and closure change only under mutex_.
 */
#include "core/AIConsentPrompter.h"

#include <algorithm>
#include <utility>

namespace sayloom {

AIConsentPrompter& AIConsentPrompter::shared() {
  static AIConsentPrompter prompter;
  return prompter;
}

// Requests for a host already current or queued are skipped, so asking twice shows one question.
// When nothing is pending, `then` runs at once and false is returned.
bool AIConsentPrompter::ask(const std::vector<AIConsent::Request>& requests, std::function<void()> then) {
  {
    std::unique_lock lock(mutex_);
    Current current = current_.get();
    for (const auto& request : requests) {
      auto pending = [&](const AIConsent::Request& other) { return other.provider.host == request.provider.host; };
      if ((current && pending(*current)) || std::any_of(queue_.begin(), queue_.end(), pending)) continue;
      queue_.push_back(request);
    }
    if (!current && queue_.empty()) {
      lock.unlock();
      if (then) then();
      return false;
    }
    // A closure kept from an earlier call is dropped without running.
    if (then) afterwards_ = std::move(then);
    if (!current) {
      current_.set(queue_.front());
      queue_.pop_front();
    }
  }
  return true;
}

void AIConsentPrompter::answer(bool allow) {
  std::function<void()> afterwards;
  {
    std::lock_guard lock(mutex_);
    Current current = current_.get();
    if (!current) return;
    AIConsent::RoleSet roles(current->asking.begin(), current->asking.end());
    // Only the roles still being asked are recorded; the revision bump tells observers that the
    // stored decisions changed.
    AIConsent::record(current->provider.host, allow, roles);
    revision_.set(revision_.get() + 1);
    if (queue_.empty()) {
      current_.set(std::nullopt);
      afterwards = std::exchange(afterwards_, nullptr);
    } else {
      current_.set(queue_.front());
      queue_.pop_front();
    }
  }
  // Runs after a refusal too: the waiting dictation starts either way and the
  // gate refuses the refused hosts.
  if (afterwards) afterwards();
}

void AIConsentPrompter::bumpRevision() {
  std::lock_guard lock(mutex_);
  revision_.set(revision_.get() + 1);
}

std::vector<AIConsent::Request> AIConsentPrompter::queue() const {
  std::lock_guard lock(mutex_);
  return {queue_.begin(), queue_.end()};
}

Observable<AIConsentPrompter::Current>::Subscription AIConsentPrompter::subscribeCurrent(
    std::function<void(const Current&)> observer) {
  return current_.subscribe(std::move(observer));
}

Observable<int>::Subscription AIConsentPrompter::subscribeRevision(std::function<void(const int&)> observer) {
  return revision_.subscribe(std::move(observer));
}

}  // namespace sayloom
