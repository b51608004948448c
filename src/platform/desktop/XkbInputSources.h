#pragma once
// Backend of platform/desktop: include it only from that room (and tests).
// Keyboard layouts as the XKB groups of the core keyboard. A group's
// identifier is its layout as the keymap's rules name it ("us", "ru",
// "de(nodeadkeys)"), else the group's symbolic name; a group is ASCII-capable
// when one of its keys types a Latin "v" (so a synthetic V pastes). Every
// group of the keymap is enabled. Selecting one locks that group.
#include <memory>

#include "platform/desktop/InputSources.h"

namespace sayloom {

class X11Connection;

class XkbInputSources final : public InputSources {
 public:
  XkbInputSources();
  ~XkbInputSources() override;

  std::optional<InputSource> current() override;
  std::vector<InputSource> enabledASCIICapable() override;
  bool select(const InputSource& source) override;

  // Every group of the keymap, in order.
  std::vector<InputSource> all();

 private:
  std::unique_ptr<X11Connection> connection_;
};

}  // namespace sayloom
