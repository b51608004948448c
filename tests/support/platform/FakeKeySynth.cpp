/*
 * Appends each posted key to a list under a lock, then runs an optional hook with it outside the
 * lock. When posting is switched off, nothing is recorded and no hook runs.
 */
#include "support/platform/FakeKeySynth.h"

#include <utility>

namespace sayloom {

bool FakeKeySynth::post(std::uint16_t keyCode, bool keyDown, std::uint64_t flags) {
  PostedKey key{keyCode, keyDown, flags};
  std::function<void(const PostedKey&)> hook;
  {
    std::lock_guard lock(mutex_);
    if (!works_) return false;
    posted_.push_back(key);
    hook = onPost_;
  }
  // Called unlocked so the hook can read posted() without deadlocking.
  if (hook) hook(key);
  return true;
}

void FakeKeySynth::setPostingWorks(bool works) {
  std::lock_guard lock(mutex_);
  works_ = works;
}

void FakeKeySynth::setOnPost(std::function<void(const PostedKey&)> hook) {
  std::lock_guard lock(mutex_);
  onPost_ = std::move(hook);
}

std::vector<PostedKey> FakeKeySynth::posted() const {
  std::lock_guard lock(mutex_);
  return posted_;
}

void FakeKeySynth::clear() {
  std::lock_guard lock(mutex_);
  posted_.clear();
}

}  // namespace sayloom
