#pragma once
// The exchange of the vocabulary with the user's other devices through the
// shared document "Vocabulary.json": the file and its JSON form, tombstones
// of pairs deleted here (kept 90 days in the defaults, so the deletion
// travels instead of being undone), the merge of the local and the remote
// terms, the read-merge-write step for the document, and the comparison that
// turns the merge into changes for the local store.
//
// Everything but the two tombstone functions is a pure function of its
// arguments. Term itself is declared with the vocabulary store's hooks.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cleanup/VocabEntry.h"
#include "cleanup/VocabularySyncHooks.h"
#include "platform/dispatch/Clock.h"
#include "platform/text/Bytes.h"

namespace sayloom {

class Defaults;

namespace VocabularySync {

inline constexpr const char* documentName = "Vocabulary.json";
inline constexpr const char* tombstonesKey = "vocabularySyncTombstones";
// How long a tombstone lives: 90 days.
inline constexpr double tombstoneLifetime = 7'776'000;
// The version this program writes; documents above it are left alone.
inline constexpr std::int64_t currentVersion = 1;

// The sources that mark a pair as made by hand: "manual" and "user".
const std::set<std::string>& handMadeSources();
bool isHandMade(const std::optional<std::string>& source);

// heard + U+0001 + written, canonically composed: one key per pair.
std::string pairKey(std::string_view heard, std::string_view written);

// The document body.
struct File {
  std::int64_t version = currentVersion;
  std::vector<Term> terms;
  bool operator==(const File&) const = default;
};

// Pretty printed with sorted keys, ISO 8601 dates in whole seconds (UTC).
std::string encode(const File& file);
// Reads a file; throws DecodingError on bad JSON, a missing or mistyped
// field (the version included) or a date that does not parse.
File decode(std::string_view bytes);

// The stored tombstones not older than 90 days, in stored order; an
// unreadable value reads as none.
std::vector<Term> tombstones(Defaults& defaults, TimePoint now);
// Remembers `pairs` as deleted at `date`, replacing earlier tombstones of the
// same pairs and dropping expired ones. No pairs: the value stays untouched.
// An unreadable value of the standard defaults is kept aside before it is
// replaced.
void recordTombstones(const std::vector<VocabPair>& pairs, Defaults& defaults, TimePoint date);

// One term per pair, sorted by heard then written: implausible pairs and
// expired tombstones dropped, future dates clamped to `now`, every pair's
// entries (local first) folded.
std::vector<Term> merge(const std::vector<Term>& local, const std::vector<Term>& remote, TimePoint now);
// The one term of a pair's entries (non-empty, in order): the newest
// tombstone unless a live entry is newer; else the newest live entry with
// the largest live count and a hand-made source if any live entry had one.
Term fold(const std::vector<Term>& group);

// The outcome of merging the document.
struct DocumentMerge {
  enum class Outcome {
    merged,        // `terms` is the merge; `bytes` what to write (nothing when unchanged)
    newerVersion,  // written by a newer program: left alone
    unreadable,    // not a readable file: left alone, so nothing of it is lost
  };
  Outcome outcome = Outcome::merged;
  std::vector<Term> terms;
  std::optional<Bytes> bytes;
};
// The read-merge-write step over the document's current bytes.
DocumentMerge mergeDocument(const std::vector<Term>& local, const std::optional<Bytes>& current, TimePoint now);

struct Changes {
  std::vector<Term> upserts;
  std::vector<Term> deletions;
  bool operator==(const Changes&) const = default;
};
// What the local store must do to hold the merge: tombstones of pairs it has
// become deletions; new pairs, higher counts and newly hand-made sources
// become upserts; in merged order.
Changes changes(const std::vector<Term>& local, const std::vector<Term>& merged);

}  // namespace VocabularySync

}  // namespace sayloom
