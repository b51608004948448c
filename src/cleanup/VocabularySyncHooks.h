#pragma once
// The vocabulary database's calls into vocabulary sync, which lives in the
// history library above this one: the app fills the slots at start-up, tests
// fill them with fakes, and an empty slot does nothing. Also the term type
// that both sides exchange.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cleanup/VocabEntry.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Hook.h"

namespace sayloom {

class Defaults;

// Vocabulary sync's own types and operations are added to this namespace by
// the history library.
namespace VocabularySync {

// One exchanged vocabulary term.
struct Term {
  std::string heard;                  // the stored original
  std::string written;                // the corrected form
  std::int64_t count = 0;             // the frequency
  TimePoint updated;                  // export: when learned (else created); import: written into all three times
  std::optional<bool> deleted;        // absent in exports
  std::optional<std::string> source;  // absent when the row has none; imported as "sync" when absent
  bool operator==(const Term&) const = default;
};

}  // namespace VocabularySync

struct VocabularySyncHooks {
  using RecordTombstones = void(const std::vector<VocabPair>& pairs, Defaults& defaults, TimePoint date);

  // VocabularySync::recordTombstones: remembers deleted pairs in `defaults`
  // under the given date so that the next sync deletes them elsewhere.
  std::function<RecordTombstones> recordTombstones;
  // VocabularySyncer::shared().syncSoon(): asks for a debounced sync run.
  std::function<void()> syncSoon;

  // Replaces both slots (safe from any thread; calls already under way finish
  // with the old ones).
  static void install(VocabularySyncHooks hooks);

  // The installed slots, as the vocabulary database calls them.
  static inline Hook<RecordTombstones> installedRecordTombstones{"VocabularySyncHooks::installedRecordTombstones"};
  static inline Hook<void()> installedSyncSoon{"VocabularySyncHooks::installedSyncSoon"};
};

}  // namespace sayloom
