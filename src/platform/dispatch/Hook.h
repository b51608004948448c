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
#include <vector>

namespace sayloom {

// Every hook slot alive in the process, by name, so that a test can prove
// the program fills each one it declares.
class HookSlot {
 public:
  explicit HookSlot(const char* name);
  virtual ~HookSlot();
  HookSlot(const HookSlot&) = delete;
  HookSlot& operator=(const HookSlot&) = delete;

  const char* name() const { return name_; }
  virtual bool isSet() const = 0;
  virtual void reset() = 0;
  // The slots constructed so far and not yet destroyed.
  static std::vector<const HookSlot*> all();

 private:
  const char* name_;
};

template <class Signature>
class Hook;

template <class R, class... Args>
class Hook<R(Args...)> final : public HookSlot {
 public:
  using Function = std::function<R(Args...)>;

  // `name`: the slot's qualified name, as declared ("ReviewHooks::copyToPasteboard").
  explicit Hook(const char* name = "") : HookSlot(name) {}

  void set(Function function) {
    std::lock_guard lock(mutex_);
    function_ = std::move(function);
  }
  void reset() override { set(nullptr); }
  bool isSet() const override {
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
