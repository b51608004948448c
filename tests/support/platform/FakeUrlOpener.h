/*
 * Records every URL that open() is asked for, in order, including calls that report failure. Each
 * call answers the flag set through setSucceeds, which is true until changed; one mutex guards
 * both.
 */
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "platform/desktop/UrlOpener.h"

namespace sayloom {

// Records the addresses it was asked to open; answers `succeeds`.
class FakeUrlOpener : public UrlOpener {
 public:
  bool open(const std::string& url) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(url);
    return succeeds_;
  }
  void setSucceeds(bool succeeds) {
    std::lock_guard lock(mutex_);
    succeeds_ = succeeds;
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  mutable std::mutex mutex_;
  bool succeeds_ = true;
  std::vector<std::string> opened_;
};

}  // namespace sayloom
