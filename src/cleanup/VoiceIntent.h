#pragma once
// What a finished recording is to become. Stored and exchanged as its raw
// string; any other string gives no intent.
#include <array>
#include <string_view>
#include <utility>

#include "platform/text/EnumStrings.h"

namespace sayloom {

enum class VoiceIntent { dictate, command, translate };

template <>
struct EnumStrings<VoiceIntent> {
  static constexpr std::array<std::pair<VoiceIntent, std::string_view>, 3> table{{
      {VoiceIntent::dictate, "dictate"},
      {VoiceIntent::command, "command"},
      {VoiceIntent::translate, "translate"},
  }};
};

}  // namespace sayloom
