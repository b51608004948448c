#pragma once
// Backend of platform/desktop: include it only from that room (and tests).
// Synthetic keys through the XTest extension. A synthetic Command means
// Control here (Cmd+V pastes as Ctrl+V, Cmd+Return sends as Ctrl+Return);
// when a terminal is in front, Cmd+V and Cmd+C become Ctrl+Shift+V and
// Ctrl+Shift+C, and in the xterm family Cmd+V becomes Shift+Insert (the
// primary selection, which the session fills too). The modifier keys of a key-down are pressed before it and
// released after its key-up.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop/KeySynth.h"

namespace sayloom {

class X11Connection;

class X11KeySynth final : public KeySynth {
 public:
  // The window class of the front application; by default the shared
  // workspace's front application.
  using FrontClass = std::function<std::string()>;
  explicit X11KeySynth(FrontClass frontClass = {});
  ~X11KeySynth() override;

  bool post(std::uint16_t keyCode, bool keyDown, std::uint64_t flags) override;

  // The session keys (modifiers first, then the key) a key-down with `flags`
  // is typed as, for a front window of class `frontClass`.
  static std::vector<std::uint16_t> chord(std::uint16_t keyCode, std::uint64_t flags, const std::string& frontClass);

 private:
  FrontClass frontClass_;
  std::unique_ptr<X11Connection> connection_;
  struct Pressed {
    unsigned char key;                     // the X key code that went down
    std::vector<std::uint16_t> modifiers;  // session keys, in pressing order
  };
  std::map<std::uint16_t, Pressed> pressed_;  // by session key, under the connection's use
};

}  // namespace sayloom
