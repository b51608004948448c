/*
 * Keeps observer entries in a shared Registry and delivers by name. post copies the matching
 * entries under the registry lock, then calls each one directly or posts a closure to its queue.
 * Each Entry pairs a removed flag with two mutexes, gate for posting and running for delivery.
 * Observer::remove uses them to stop new callbacks and wait out a running one, then erases the
 * entry through a weak pointer to the registry.
 */
#include "platform/dispatch/NotificationCenter.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace sayloom {

struct NotificationCenter::Observer::Entry {
  std::string name;
  DispatchQueue* queue = nullptr;
  Callback callback;
  std::atomic<bool> removed{false};
  std::mutex gate;               // orders posting to the queue against remove()
  std::recursive_mutex running;  // held while the callback runs; recursive for remove() from inside it

  void deliver(const Notification& note) {
    std::lock_guard lock(running);
    // removed is rechecked under running, so a closure queued before remove() finds the flag set
    // and skips the callback.
    if (!removed) callback(note);
  }

  void remove() {
    {
      // Setting the flag under gate means a post that already passed its check has finished
      // queueing before remove() goes on, and no later post queues anything.
      std::lock_guard lock(gate);
      removed = true;
    }
    // running is recursive, so remove() called from inside the callback on the same thread relocks
    // without deadlock.
    std::lock_guard wait(running);  // a callback running elsewhere finishes first
  }
};

struct NotificationCenter::Registry {
  std::mutex mutex;
  std::vector<std::shared_ptr<Observer::Entry>> entries;

  void erase(const Observer::Entry* entry) {
    std::lock_guard lock(mutex);
    std::erase_if(entries, [&](const auto& e) { return e.get() == entry; });
  }
};

NotificationCenter::Observer::Observer(std::weak_ptr<Registry> center, std::shared_ptr<Entry> entry)
    : center_(std::move(center)), entry_(std::move(entry)) {}

NotificationCenter::Observer::~Observer() { remove(); }

NotificationCenter::Observer& NotificationCenter::Observer::operator=(Observer&& other) noexcept {
  if (this != &other) {
    remove();
    center_ = std::move(other.center_);
    entry_ = std::move(other.entry_);
  }
  return *this;
}

void NotificationCenter::Observer::remove() {
  // Moving entry_ out first makes a second call, or a destructor after a move, find it empty and
  // return.
  auto entry = std::move(entry_);
  if (!entry) return;
  entry->remove();
  // If the center is already gone there is nothing to erase; the flag set above still stops
  // delivery.
  if (auto center = center_.lock()) center->erase(entry.get());
  center_.reset();
}

NotificationCenter::NotificationCenter() : registry_(std::make_shared<Registry>()) {}

NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::shared() {
  static auto* center = new NotificationCenter;  // never destroyed: posts may come during exit
  return *center;
}

NotificationCenter::Observer NotificationCenter::addObserver(std::string name, DispatchQueue* queue,
                                                             Callback callback) {
  auto entry = std::make_shared<Observer::Entry>();
  entry->name = std::move(name);
  entry->queue = queue;
  entry->callback = std::move(callback);
  {
    std::lock_guard lock(registry_->mutex);
    registry_->entries.push_back(entry);
  }
  return Observer(registry_, std::move(entry));
}

void NotificationCenter::post(const std::string& name, nlohmann::json userInfo) {
  std::vector<std::shared_ptr<Observer::Entry>> targets;
  {
    std::lock_guard lock(registry_->mutex);
    for (const auto& e : registry_->entries)
      if (e->name == name) targets.push_back(e);
  }
  // No Notification is built, and userInfo is not moved, when nobody observes the name.
  if (targets.empty()) return;
  // One shared notification serves all targets; each closure holds a pointer to it rather than a
  // copy.
  auto note = std::make_shared<const Notification>(Notification{name, std::move(userInfo)});
  for (const auto& entry : targets) {
    if (!entry->queue) {
      // Synchronous delivery runs without the registry lock, so the callback may add or remove
      // observers.
      entry->deliver(*note);
      continue;
    }
    std::lock_guard lock(entry->gate);
    // The closure owns the entry, so the entry stays alive until the closure runs even if the
    // token has erased it from the registry.
    if (!entry->removed) entry->queue->async([entry, note] { entry->deliver(*note); });
  }
}

}  // namespace sayloom
