#pragma once
// The process-wide instance behind a seam's shared()/install(): the backend is
// made on first use, a test installs a fake, and install(nullptr) brings a
// fresh backend back on the next use.
#include <memory>
#include <mutex>
#include <utility>

namespace sayloom {

template <class Seam, class Backend>
class SharedInstance {
 public:
  std::shared_ptr<Seam> get() {
    std::lock_guard lock(mutex_);
    if (!instance_) instance_ = std::make_shared<Backend>();
    return instance_;
  }

  void install(std::shared_ptr<Seam> instance) {
    std::lock_guard lock(mutex_);
    instance_ = std::move(instance);
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<Seam> instance_;
};

}  // namespace sayloom
