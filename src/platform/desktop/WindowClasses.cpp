#include "platform/desktop/WindowClasses.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace sayloom {
namespace {

// Classes are compared without case: applications change their
// capitalisation between releases.
bool sameClass(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// WM_CLASS class -> bundle identifier, for the applications of the built-in
// profiles and of the default exclusion list that run on Linux.
constexpr std::pair<std::string_view, std::string_view> bundleIdentifiers[] = {
    {"wechat", "com.tencent.xinWeChat"},
    {"QQ", "com.tencent.qq"},
    {"TelegramDesktop", "org.telegram.desktop"},
    {"discord", "com.hnc.Discord"},
    {"Slack", "com.tinyspeck.slackmacgap"},
    {"teams-for-linux", "com.microsoft.teams2"},
    {"Microsoft Teams - Preview", "com.microsoft.teams"},
    {"obsidian", "md.obsidian"},
    {"Code", "com.microsoft.VSCode"},
    {"1Password", "com.agilebits.onepassword"},
    {"Bitwarden", "com.bitwarden.desktop"},
};

// Terminals that bind no Ctrl+Shift+V out of the box.
constexpr std::string_view xtermFamily[] = {"XTerm", "UXTerm", "URxvt", "Rxvt"};

constexpr std::string_view terminals[] = {
    "Gnome-terminal", "org.gnome.Console", "kgx",
    "konsole",        "Xfce4-terminal", "Mate-terminal", "Lxterminal",    "Tilix",             "Terminator",
    "kitty",          "Alacritty",      "org.wezfurlong.wezterm", "foot", "st-256color",       "Terminology",
    "Guake",          "Yakuake",        "Ptyxis",       "Qterminal",
};

}  // namespace

std::string bundleIdentifierForWindowClass(std::string_view windowClass) {
  for (auto [cls, id] : bundleIdentifiers)
    if (sameClass(cls, windowClass)) return std::string(id);
  return std::string(windowClass);
}

bool isTerminalWindowClass(std::string_view windowClass) {
  return terminalPasteKey(windowClass) != TerminalPaste::none;
}

TerminalPaste terminalPasteKey(std::string_view windowClass) {
  auto listed = [&](const auto& list) {
    return std::any_of(std::begin(list), std::end(list), [&](std::string_view t) { return sameClass(t, windowClass); });
  };
  if (listed(xtermFamily)) return TerminalPaste::shiftInsert;
  if (listed(terminals)) return TerminalPaste::controlShiftV;
  return TerminalPaste::none;
}

}  // namespace sayloom
