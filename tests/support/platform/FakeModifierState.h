#pragma once
// Modifier keys held as the test says. releaseAfter lets keys go up after a
// number of reads, for code that waits for the user to let go. Thread-safe.
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/desktop/ModifierState.h"

namespace sayloom {

class FakeModifierState final : public ModifierState {
 public:
  std::uint64_t currentFlags() override {
    std::lock_guard lock(mutex_);
    ++reads_;
    std::uint64_t flags = flags_;
    if (readsLeft_ && --*readsLeft_ == 0) {
      flags_ = 0;
      readsLeft_.reset();
    }
    return flags;
  }

  void set(std::uint64_t flags) {
    std::lock_guard lock(mutex_);
    flags_ = flags;
    readsLeft_.reset();
  }
  // Holds `flags` for the next `reads` reads, then nothing is held.
  void releaseAfter(std::uint64_t flags, int reads) {
    std::lock_guard lock(mutex_);
    flags_ = reads > 0 ? flags : 0;
    readsLeft_.reset();
    if (reads > 0) readsLeft_ = reads;
  }
  int reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }

 private:
  mutable std::mutex mutex_;
  std::uint64_t flags_ = 0;
  std::optional<int> readsLeft_;
  int reads_ = 0;
};

}  // namespace sayloom
