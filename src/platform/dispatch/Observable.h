#pragma once
// A thread-safe value whose changes are delivered to subscribers on the main
// queue. set() works from any thread. Every set() is delivered, carrying the
// value it set, in the order the sets happened (no coalescing), so the last
// delivery always carries the current value.
//
// The subscription token unsubscribes on destruction or reset(). After that
// returns no callback starts, and one running on another thread has finished;
// unsubscribing from inside the callback is fine.
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"

namespace sayloom {

template <class T>
class Observable {
 public:
  using Callback = std::function<void(const T&)>;

 private:
  struct Entry {
    Callback callback;
    std::atomic<bool> removed{false};
    std::recursive_mutex running;

    void deliver(const T& value) {
      std::lock_guard lock(running);
      if (!removed) callback(value);
    }
  };

  struct Shared {
    explicit Shared(T initial) : value(std::move(initial)) {}
    mutable std::mutex mutex;
    T value;
    std::vector<std::shared_ptr<Entry>> entries;
  };

 public:
  class Subscription {
   public:
    Subscription() = default;
    ~Subscription() { reset(); }
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&& other) noexcept {
      if (this != &other) {
        reset();
        shared_ = std::move(other.shared_);
        entry_ = std::move(other.entry_);
      }
      return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    void reset() {
      auto entry = std::move(entry_);
      if (!entry) return;
      entry->removed = true;
      { std::lock_guard wait(entry->running); }  // a callback running elsewhere finishes first
      if (auto shared = shared_.lock()) {
        std::lock_guard lock(shared->mutex);
        std::erase(shared->entries, entry);
      }
      shared_.reset();
    }

   private:
    friend class Observable;
    Subscription(std::weak_ptr<Shared> shared, std::shared_ptr<Entry> entry)
        : shared_(std::move(shared)), entry_(std::move(entry)) {}
    std::weak_ptr<Shared> shared_;
    std::shared_ptr<Entry> entry_;
  };

  explicit Observable(T initial = T{}) : shared_(std::make_shared<Shared>(std::move(initial))) {}

  T get() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->value;
  }

  void set(T value) {
    std::lock_guard lock(shared_->mutex);
    shared_->value = std::move(value);
    if (shared_->entries.empty()) return;
    auto delivered = std::make_shared<const T>(shared_->value);
    // Posted under the lock so deliveries keep the order of the sets.
    for (const auto& entry : shared_->entries)
      MainQueue::shared().async([entry, delivered] { entry->deliver(*delivered); });
  }

  [[nodiscard]] Subscription subscribe(Callback callback) {
    auto entry = std::make_shared<Entry>();
    entry->callback = std::move(callback);
    std::lock_guard lock(shared_->mutex);
    shared_->entries.push_back(entry);
    return Subscription(shared_, std::move(entry));
  }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace sayloom
