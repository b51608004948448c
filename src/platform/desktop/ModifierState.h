#pragma once
// Which modifier keys are held right now, as the flag word of KeySynth.
#include <cstdint>
#include <memory>

namespace sayloom {

class ModifierState {
 public:
  virtual ~ModifierState() = default;
  virtual std::uint64_t currentFlags() = 0;

  // The process-wide state (the X keyboard unless a test installed a fake).
  static std::shared_ptr<ModifierState> shared();
  static void install(std::shared_ptr<ModifierState> state);
};

}  // namespace sayloom
