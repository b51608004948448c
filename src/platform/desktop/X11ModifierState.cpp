#include "platform/desktop/X11ModifierState.h"

#include <X11/XKBlib.h>

#include <vector>

#include "platform/desktop/KeyMap.h"
#include "platform/desktop/X11Connection.h"

namespace sayloom {

X11ModifierState::X11ModifierState() : connection_(std::make_unique<X11Connection>()) {}

X11ModifierState::~X11ModifierState() = default;

std::uint64_t X11ModifierState::currentFlags() {
  X11Connection::Use use(*connection_);
  Display* display = use.display();
  if (!display) return 0;
  char keys[32] = {};
  XQueryKeymap(display, keys);
  std::vector<std::uint16_t> held;
  for (int code = 8; code < 256; ++code) {
    if (!(keys[code / 8] & (1 << (code % 8)))) continue;
    KeySym sym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(code), 0, 0);
    if (auto key = keymap::keyForKeysym(sym); key && keymap::isModifierKey(*key)) held.push_back(*key);
  }
  XkbStateRec state{};
  bool capsLocked = XkbGetState(display, XkbUseCoreKbd, &state) == Success && (state.locked_mods & LockMask);
  return keymap::flagsForHeldKeys(held, capsLocked);
}

}  // namespace sayloom
