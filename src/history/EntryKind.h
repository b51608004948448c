#pragma once
// What kind of dictation a history entry records.
#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/text/EnumStrings.h"

namespace sayloom {

enum class EntryKind { dictation, live };

template <>
struct EnumStrings<EntryKind> {
  static constexpr std::array<std::pair<EntryKind, std::string_view>, 2> table{{
      {EntryKind::dictation, "dictation"},
      {EntryKind::live, "live"},
  }};
};

// How a stored kind reads back: only "live" is live; NULL or any other word
// is a dictation.
inline EntryKind entryKindFromStored(const std::optional<std::string_view>& raw) {
  return raw && *raw == "live" ? EntryKind::live : EntryKind::dictation;
}

}  // namespace sayloom
