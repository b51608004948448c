#pragma once
// Which modifier keys are held right now, as the flag word of KeySynth.
#include <memory>
#include <cstdint>

namespace sayloom {

class ModifierState {
 public:
  // The desktop's own until the app or a test installs another.
  static std::shared_ptr<ModifierState> shared();
  static void install(std::shared_ptr<ModifierState> instance);

  virtual ~ModifierState() = default;
  virtual std::uint64_t currentFlags() = 0;
};

}  // namespace sayloom
