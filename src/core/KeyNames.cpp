/*
 * Maps each Key to the fixed name shown for it and joins names with "+" into shortcut labels, so
 * the send-key and cancel-shortcut labels use the same names as every other key text.
 */
#include "core/KeyNames.h"

namespace sayloom {

std::string_view keyName(Key key) {
  switch (key) {
    case Key::fn: return "Super";
    case Key::control: return "Ctrl";
    case Key::option: return "Left Alt";
    case Key::command: return "Right Alt";
    case Key::alt: return "Alt";
    case Key::shift: return "Shift";
    case Key::space: return "Space";
    case Key::enter: return "Enter";
    case Key::escape: return "Esc";
    case Key::v: return "V";
    case Key::period: return ".";
  }
  // Reached only for a value outside the enum; it gives an empty name, which keyCombination still
  // joins with "+".
  return {};
}

std::string keyCombination(std::initializer_list<Key> keys) {
  std::string out;
  for (Key key : keys) {
    if (!out.empty()) out += '+';
    out += keyName(key);
  }
  return out;
}

std::string sendKeyLabel(SendKeyType key) {
  // Command+Enter's part in chat applications is played by Ctrl+Enter here.
  return key == SendKeyType::cmdEnter ? keyCombination({Key::control, Key::enter}) : std::string(keyName(Key::enter));
}

std::string cancelSendShortcut() { return keyCombination({Key::command, Key::period}); }

}  // namespace sayloom
