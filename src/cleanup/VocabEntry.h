#pragma once
// One stored vocabulary pair: how the recogniser writes a name or term
// (`original`) and how the user wants it written (`corrected`).
#include <cstdint>
#include <string>

namespace sayloom {

// A pair without its counts, as applied, deleted or sent as a tombstone.
struct VocabPair {
  std::string original;
  std::string corrected;
  bool operator==(const VocabPair&) const = default;
};

// A stored pair with its use count and who made it ("manual", "user_edit",
// "usage", "review", "sync"; empty for a row that has no source).
struct VocabEntry {
  std::string original;
  std::string corrected;
  std::int64_t frequency = 0;
  std::string source;
  bool operator==(const VocabEntry&) const = default;
};

}  // namespace sayloom
