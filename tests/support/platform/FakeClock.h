#pragma once
#include <chrono>
#include <functional>
#include <memory>

#include "platform/dispatch/Clock.h"

namespace sayloom {

class FakeClock : public Clock {
 public:
  explicit FakeClock(TimePoint start = TimePoint{});
  ~FakeClock() override;
  TimePoint now() const override;
  std::shared_ptr<Scheduled> schedule(Duration delay, std::function<void()> work) override;
  bool sleep(Duration delay, const CancelToken& token) override;

  // Moves time forward, running every scheduled work whose deadline is reached,
  // in deadline order (ties in scheduling order), including work scheduled by
  // work that ran; wakes sleepers whose time has come.
  void advance(Duration by);
  // Number of pending scheduled works and sleepers (for tests that wait for a
  // worker thread to reach its sleep before advancing).
  size_t pendingCount() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace sayloom
