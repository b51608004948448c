#pragma once
// Keys as they are pressed on a Linux keyboard. The hotkeys use Super in the
// role of Fn, Left Alt for Option and Right Alt for Command; shortcuts inside
// an application (the send key, cancelling an auto-send) use Ctrl where
// another desktop would use Command. Every text that names a key takes it
// from here; stored values (SendKeyType's raw values) are unchanged.
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/SharedTypes.h"

namespace sayloom {

enum class Key { fn, control, option, command, shift, space, enter, escape, v, period };

// "Super", "Ctrl", "Left Alt", "Right Alt", "Shift", "Space", "Enter", "Esc", "V", ".".
std::string_view keyName(Key key);
// The names joined by "+", as in "Super+Ctrl+Shift".
std::string keyCombination(std::initializer_list<Key> keys);
// The label of a send key: "Enter" or "Ctrl+Enter", in both languages.
std::string sendKeyLabel(SendKeyType key);
// The in-application shortcut that cancels a pending auto-send besides Esc: "Ctrl+.".
std::string cancelSendShortcut();

}  // namespace sayloom
