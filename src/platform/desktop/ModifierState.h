#pragma once
// Which modifier keys are held right now, as the flag word of KeySynth.
#include <cstdint>

namespace sayloom {

class ModifierState {
 public:
  virtual ~ModifierState() = default;
  virtual std::uint64_t currentFlags() = 0;
};

}  // namespace sayloom
