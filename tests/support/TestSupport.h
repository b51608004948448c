#pragma once
// Small helpers shared by the tests: a bounded poll, an environment variable
// set for one scope, and fixtures that install a fake clock or a manually
// pumped main queue and put the defaults back afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "support/platform/FakeClock.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/ManualMainQueue.h"

namespace sayloom::test {

// Polls `pred` until it holds; false once `bound` has passed. The bound only
// guards against hangs, it is not a timing check.
template <class Pred>
bool eventually(Pred pred, std::chrono::seconds bound = std::chrono::seconds(10)) {
  auto until = std::chrono::steady_clock::now() + bound;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Sets (or, with nullopt, unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Installs `instance` into a process-wide seam (Clock, MainQueue, ...) while
// it lives; install(nullptr) then brings back the seam's default.
template <class Seam, class T>
class Installed {
 public:
  explicit Installed(std::shared_ptr<T> instance = std::make_shared<T>()) : instance_(std::move(instance)) {
    Seam::install(instance_);
  }
  ~Installed() { Seam::install(nullptr); }
  Installed(const Installed&) = delete;
  Installed& operator=(const Installed&) = delete;

  T& operator*() const { return *instance_; }
  T* operator->() const { return instance_.get(); }
  const std::shared_ptr<T>& get() const { return instance_; }

 private:
  std::shared_ptr<T> instance_;
};

using ScopedFakeClock = Installed<Clock, FakeClock>;
using ScopedMainQueue = Installed<MainQueue, ManualMainQueue>;

// Every test of the fixture runs with a fake shared clock.
class WithFakeClock : public ::testing::Test {
 protected:
  ScopedFakeClock clock;
};

// Every test of the fixture runs with a manually pumped main queue.
class WithMainQueue : public ::testing::Test {
 protected:
  ScopedMainQueue main;
};

}  // namespace sayloom::test
