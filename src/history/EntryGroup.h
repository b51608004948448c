#pragma once
// A run of consecutive history entries with the same final text, oldest
// first; never empty. Named after its first entry.
#include <string>
#include <vector>

#include "history/TranscriptEntry.h"

namespace sayloom {

struct EntryGroup {
  std::string id;
  std::vector<TranscriptEntry> entries;

  const TranscriptEntry& first() const { return entries.front(); }
  bool operator==(const EntryGroup&) const = default;
};

}  // namespace sayloom
