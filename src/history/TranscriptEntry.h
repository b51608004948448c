#pragma once
// One recorded dictation as the history store hands it out.
#include <optional>
#include <string>

#include "history/EntryKind.h"
#include "platform/dispatch/Clock.h"

namespace sayloom {

struct TranscriptEntry {
  std::string id{};
  std::string sessionID{};
  TimePoint timestamp{};
  std::string rawText{};    // as heard, before the rewrite
  std::string finalText{};  // as delivered
  bool wasCancelled = false;
  std::optional<std::string> appName{};   // the session's display name, else its bundle id
  std::optional<std::string> replaces{};  // id of the entry this one supersedes
  std::optional<std::string> appBundleID{};
  EntryKind kind = EntryKind::dictation;

  bool operator==(const TranscriptEntry&) const = default;
};

}  // namespace sayloom
