#pragma once
// What a window's WM_CLASS tells the session. Profiles, application families
// and the default exclusion list name applications by bundle identifier; on
// X11 an application is known by its WM_CLASS class, mapped through one small
// table for the applications that exist on both sides. Terminals keep Ctrl+V
// and Ctrl+C for the program inside them: most paste with Ctrl+Shift+V and
// copy with Ctrl+Shift+C; the xterm family binds neither and pastes the
// primary selection with Shift+Insert.
#include <string>
#include <string_view>

namespace sayloom {

// The bundle identifier of a window class; an unknown class stays as it is.
std::string bundleIdentifierForWindowClass(std::string_view windowClass);
// Whether a window class (or the identifier it maps to) is a terminal.
bool isTerminalWindowClass(std::string_view windowClass);

// The key a window pastes with.
enum class TerminalPaste {
  none,           // not a terminal: Ctrl+V
  controlShiftV,  // GNOME Terminal, Konsole, Xfce Terminal, Tilix, kitty, Alacritty ...
  shiftInsert,    // xterm, uxterm, rxvt: the primary selection
};
TerminalPaste terminalPasteKey(std::string_view windowClass);

}  // namespace sayloom
