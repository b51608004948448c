#include "platform/desktop/KeyMap.h"

#include <X11/keysym.h>

#include <utility>

namespace sayloom::keymap {
namespace {

constexpr std::pair<unsigned long, std::uint16_t> keysyms[] = {
    {XK_c, keyC},
    {XK_v, keyV},
    {XK_Return, keyReturn},
    {XK_period, keyPeriod},
    {XK_space, keySpace},
    {XK_Escape, keyEscape},
    {XK_Left, keyLeftArrow},
    {XK_Insert, keyInsert},
    {XK_Super_L, keyFn},
    {XK_Super_R, keyFn},
    {XK_Alt_L, keyOption},
    {XK_Alt_R, keyRightCommand},
    {XK_ISO_Level3_Shift, keyRightCommand},  // Right Alt on layouts that use it as AltGr
    {XK_Control_L, keyControl},
    {XK_Control_R, keyRightControl},
    {XK_Shift_L, keyShift},
    {XK_Shift_R, keyRightShift},
    {XK_Caps_Lock, keyCapsLock},
};

}  // namespace

std::optional<std::uint16_t> keyForKeysym(unsigned long keysym) {
  for (auto [sym, key] : keysyms)
    if (sym == keysym) return key;
  return std::nullopt;
}

unsigned long keysymForKey(std::uint16_t key) {
  switch (key) {
    case keyCommand: return XK_Alt_R;
    case keyRightOption: return XK_Alt_L;  // only one Option key here
    default: break;
  }
  for (auto [sym, code] : keysyms)
    if (code == key) return sym;  // the first listed keysym of a code is its own
  return 0;
}

bool isModifierKey(std::uint16_t key) { return key >= keyRightCommand && key <= keyFn; }

std::uint64_t flagOfModifierKey(std::uint16_t key) {
  switch (key) {
    case keyShift:
    case keyRightShift: return shiftFlag;
    case keyControl:
    case keyRightControl: return controlFlag;
    case keyOption:
    case keyRightOption: return optionFlag;
    case keyCommand:
    case keyRightCommand: return commandFlag;
    case keyFn: return fnFlag;
    default: return 0;
  }
}

std::uint64_t flagsForHeldKeys(std::span<const std::uint16_t> held, bool capsLocked) {
  std::uint64_t flags = capsLocked ? capsLockFlag : 0;
  for (auto key : held) flags |= flagOfModifierKey(key);
  return flags;
}

}  // namespace sayloom::keymap
