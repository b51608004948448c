#pragma once
// What the pressed key combination asks for. The application shell reads it
// from the key monitor and hands it through the consent window to the
// dictation controller unchanged.
#include <array>
#include <string_view>
#include <utility>

#include "platform/text/EnumStrings.h"

namespace sayloom {

enum class HotkeyMode { dictate, command, translate, live, amend };

template <>
struct EnumStrings<HotkeyMode> {
  static constexpr std::array<std::pair<HotkeyMode, std::string_view>, 5> table{{
      {HotkeyMode::dictate, "dictate"},
      {HotkeyMode::command, "command"},
      {HotkeyMode::translate, "translate"},
      {HotkeyMode::live, "live"},
      {HotkeyMode::amend, "amend"},
  }};
};

}  // namespace sayloom
