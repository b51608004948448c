#pragma once
// A slot through which a lower library calls into a higher one that it may
// not include: the higher library (or a test) fills it at start-up, the lower
// one calls it. Calling an empty slot does nothing (a value-returning slot
// gives nullopt). Thread-safe: the function is copied out under the lock and
// called outside it, so a hook may refill its own slot.
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace sayloom {

template <class Signature>
class Hook;

template <class R, class... Args>
class Hook<R(Args...)> {
 public:
  using Function = std::function<R(Args...)>;

  void set(Function function) {
    std::lock_guard lock(mutex_);
    function_ = std::move(function);
  }
  void reset() { set(nullptr); }
  bool isSet() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(function_);
  }

  auto operator()(Args... args) const {
    Function function;
    {
      std::lock_guard lock(mutex_);
      function = function_;
    }
    if constexpr (std::is_void_v<R>) {
      if (function) function(std::forward<Args>(args)...);
    } else {
      return function ? std::optional<R>(function(std::forward<Args>(args)...)) : std::optional<R>();
    }
  }

 private:
  mutable std::mutex mutex_;
  Function function_;
};

}  // namespace sayloom
