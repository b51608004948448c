#pragma once
// Backend of platform/desktop: include it only from that room (and tests).
// The modifier keys held now, from XQueryKeymap (which sees physical and
// XTest presses alike), as the session's flag word; Caps Lock from the
// keyboard's locked modifiers. Nothing is held without a display.
#include <memory>

#include "platform/desktop/ModifierState.h"

namespace sayloom {

class X11Connection;

class X11ModifierState final : public ModifierState {
 public:
  X11ModifierState();
  ~X11ModifierState() override;
  std::uint64_t currentFlags() override;

 private:
  std::unique_ptr<X11Connection> connection_;
};

}  // namespace sayloom
