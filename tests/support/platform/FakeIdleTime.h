/*
 * Returns the idle duration the test last set, under a lock; it starts at Duration(3600), and
 * nullopt stands for idle time that cannot be read.
 */
#pragma once
#include <mutex>
#include <optional>

#include "platform/desktop/IdleTime.h"

namespace sayloom {

// Idle time set by the test.
class FakeIdleTime : public IdleTime {
 public:
  std::optional<Duration> sinceLastInput() override {
    std::lock_guard lock(mutex_);
    return idle_;
  }
  void set(std::optional<Duration> idle) {
    std::lock_guard lock(mutex_);
    idle_ = idle;
  }

 private:
  std::mutex mutex_;
  std::optional<Duration> idle_ = Duration(3600);
};

}  // namespace sayloom
