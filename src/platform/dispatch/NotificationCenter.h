#pragma once
// In-process notifications by name ("Sayloom.StateChanged", ...) with a JSON
// userInfo. An observer is called on the queue it gave, or synchronously on the
// posting thread when it gave none.
//
// The token returned by addObserver() unregisters on remove() or destruction.
// After remove() returns no callback of that observer starts, and one running
// on another thread has finished (remove() waits for it), so a callback may use
// the object that owns the token. Removing from inside the callback is fine
// (it does not wait for itself). The queue must outlive the registration.
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/dispatch/DispatchQueue.h"

namespace sayloom {

class NotificationCenter {
  struct Registry;

 public:
  struct Notification {
    std::string name;
    nlohmann::json userInfo;
  };
  using Callback = std::function<void(const Notification&)>;

  class Observer {
   public:
    Observer() = default;
    ~Observer();
    Observer(Observer&& other) noexcept = default;
    Observer& operator=(Observer&& other) noexcept;  // removes the observer this held
    Observer(const Observer&) = delete;
    Observer& operator=(const Observer&) = delete;
    void remove();  // idempotent

   private:
    friend class NotificationCenter;
    struct Entry;
    Observer(std::weak_ptr<Registry> center, std::shared_ptr<Entry> entry);
    std::weak_ptr<Registry> center_;
    std::shared_ptr<Entry> entry_;
  };

  NotificationCenter();
  ~NotificationCenter();
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  static NotificationCenter& shared();

  // `queue` may be null: then the callback runs on the posting thread.
  [[nodiscard]] Observer addObserver(std::string name, DispatchQueue* queue, Callback callback);
  void post(const std::string& name, nlohmann::json userInfo = nlohmann::json::object());

 private:
  std::shared_ptr<Registry> registry_;
};

}  // namespace sayloom
