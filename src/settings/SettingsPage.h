#pragma once
// The eight pages of the settings window, in sidebar order, with their
// titles (in the interface language at each read) and sidebar badges.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/text/EnumStrings.h"

namespace sayloom {

enum class SettingsPage { general, speech, cleanup, words, memory, ai, privacy, about };

template <>
struct EnumStrings<SettingsPage> {
  static constexpr std::array<std::pair<SettingsPage, std::string_view>, 8> table{{
      {SettingsPage::general, "general"},
      {SettingsPage::speech, "speech"},
      {SettingsPage::cleanup, "cleanup"},
      {SettingsPage::words, "words"},
      {SettingsPage::memory, "memory"},
      {SettingsPage::ai, "ai"},
      {SettingsPage::privacy, "privacy"},
      {SettingsPage::about, "about"},
  }};
};

// The colour that fills a page's badge; the window maps it to the desktop's palette.
enum class BadgeColour { grey, blue, purple, orange, green, indigo, darkGrey, secondaryLabel };

struct SettingsBadge {
  std::string_view symbol;  // a symbol name for Symbol()
  BadgeColour colour;
  bool operator==(const SettingsBadge&) const = default;
};

// The page's title in the interface language, read afresh at each call.
std::string title(SettingsPage page);
SettingsBadge badge(SettingsPage page);

}  // namespace sayloom
