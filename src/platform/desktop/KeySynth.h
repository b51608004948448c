#pragma once
// Synthetic keystrokes into whatever window has the keyboard focus. Key codes
// and the flag word are the session's own (below); a backend maps them to its
// system's keys.
#include <memory>
#include <cstdint>

namespace sayloom {

class KeySynth {
 public:
  // The desktop's own until the app or a test installs another.
  static std::shared_ptr<KeySynth> shared();
  static void install(std::shared_ptr<KeySynth> instance);

  // Key codes.
  static constexpr std::uint16_t keyV = 9;
  static constexpr std::uint16_t keyC = 8;
  static constexpr std::uint16_t keyReturn = 36;
  static constexpr std::uint16_t keyLeftArrow = 123;
  // Bits of the flag word.
  static constexpr std::uint64_t shiftFlag = 0x20000;
  static constexpr std::uint64_t controlFlag = 0x40000;
  static constexpr std::uint64_t optionFlag = 0x80000;
  static constexpr std::uint64_t commandFlag = 0x100000;
  static constexpr std::uint64_t fnFlag = 0x800000;

  virtual ~KeySynth() = default;

  // Posts one key-down or key-up carrying exactly `flags`; false when the
  // event could not be made or posted (the caller decides what that means).
  virtual bool post(std::uint16_t keyCode, bool keyDown, std::uint64_t flags) = 0;
};

}  // namespace sayloom
