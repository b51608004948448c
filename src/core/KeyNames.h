#pragma once
// Keys as they are pressed on a Linux keyboard. The key monitor uses Super in
// the role of Fn, Left Alt for Option and Right Alt for Command (also for
// cancelling an auto-send); the send key typed into an application is
// Ctrl+Enter where another desktop would use Command+Enter. Every text that
// names a key takes it from here; stored values (SendKeyType's raw values)
// are unchanged.
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/SharedTypes.h"

namespace sayloom {

// `alt` is either Alt key, where the desktop's grab cannot tell them apart
// (the paste-last hot key).
enum class Key { fn, control, option, command, alt, shift, space, enter, escape, v, period };

// "Super", "Ctrl", "Left Alt", "Right Alt", "Alt", "Shift", "Space", "Enter", "Esc", "V", ".".
std::string_view keyName(Key key);
// The names joined by "+", as in "Super+Ctrl+Shift".
std::string keyCombination(std::initializer_list<Key> keys);
// The label of a send key: "Enter" or "Ctrl+Enter", in both languages.
std::string sendKeyLabel(SendKeyType key);
// What cancels a pending auto-send besides Esc: "Right Alt+.".
std::string cancelSendShortcut();

}  // namespace sayloom
