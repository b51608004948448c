#pragma once
// Backend of platform/dispatch: include it only from that room (and tests).
// Pieces the system clock and the test clock share: delay clamping and the
// deadline-ordered work list with cancellable handles.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/dispatch/Clock.h"

namespace sayloom::clockscheduling {

// Negative, NaN and absurdly long delays would overflow the integer clocks
// (undefined behaviour): clamp them to [0, ~31 years].
template <class D>
D toTicks(Duration delay) {
  double s = delay.count();
  if (!(s > 0)) return D::zero();
  if (s > 1e9) s = 1e9;
  return std::chrono::round<D>(Duration(s));
}

// Work ordered by deadline, ties by scheduling order; a handle cancels by key.
template <class TP>
using Key = std::pair<TP, std::uint64_t>;

template <class State, class TP>
class ScheduledEntry final : public Clock::Scheduled {
 public:
  ScheduledEntry(std::weak_ptr<State> state, Key<TP> key) : state_(std::move(state)), key_(key) {}
  void cancel() override {
    std::function<void()> dropped;  // destroyed outside the lock
    if (auto s = state_.lock()) {
      std::lock_guard lock(s->mutex);
      auto it = s->pending.find(key_);
      if (it == s->pending.end()) return;
      dropped = std::move(it->second);
      s->pending.erase(it);
      s->changed.notify_all();
    }
  }

 private:
  std::weak_ptr<State> state_;
  Key<TP> key_;
};

}  // namespace sayloom::clockscheduling
