#pragma once
// One history session (one application, one stretch of time) with its entry count.
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"

namespace sayloom {

struct VSession {
  std::string id{};
  TimePoint startedAt{};
  std::optional<TimePoint> endedAt{};  // none while the session is open
  std::optional<std::string> appBundleID{};
  std::optional<std::string> appDisplayName{};
  std::optional<std::string> summary{};
  std::vector<std::string> tags{};
  int entryCount = 0;

  bool operator==(const VSession&) const = default;
};

}  // namespace sayloom
