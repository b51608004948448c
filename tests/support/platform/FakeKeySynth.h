#pragma once
// Records the keystrokes the code under test posts. Posting can be made to
// fail, and a hook runs at each post so a test can look at the world as the
// receiving window would (the clipboard at the moment of Ctrl+V). Thread-safe;
// the hook runs outside the lock.
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/desktop/KeySynth.h"

namespace sayloom {

struct PostedKey {
  std::uint16_t keyCode = 0;
  bool keyDown = false;
  std::uint64_t flags = 0;

  bool operator==(const PostedKey&) const = default;
};

class FakeKeySynth final : public KeySynth {
 public:
  bool post(std::uint16_t keyCode, bool keyDown, std::uint64_t flags) override;

  // When false, post() records nothing and answers false (default true).
  void setPostingWorks(bool works);
  // Runs after each successful post with the key just posted.
  void setOnPost(std::function<void(const PostedKey&)> hook);
  // Every key posted successfully, in order.
  std::vector<PostedKey> posted() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  bool works_ = true;
  std::function<void(const PostedKey&)> onPost_;
  std::vector<PostedKey> posted_;
};

}  // namespace sayloom
