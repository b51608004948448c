#pragma once
// The documents this program shares with the user's other devices, by name,
// in the process-wide CloudDatabase: whole documents of bytes, written with a
// change-tag check and up to three retries when another writer got in
// between. No state of its own; every call may be made from any thread and
// blocks while the database works.
//
// A missing document is never an error: fetch and load give nothing, update
// hands nothing to its transform, put without bytes succeeds. Names are
// letters, digits, ".", "_" and "-", not starting with "."; other names are
// refused with `invalidArguments`.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/store/CloudDatabase.h"
#include "platform/text/Bytes.h"

namespace sayloom {

namespace CloudDocuments {

// Writes give up after this many retries on `serverRecordChanged`.
inline constexpr int maxConflictRetries = 3;

// Whether the cloud account can be used now; a failing status call is false.
bool isAvailable();
// The document with its change tag, or nothing when it does not exist.
CloudResult<std::optional<CloudRecord>> fetchRecord(const std::string& name);
// The document's bytes, or nothing when it does not exist.
CloudResult<std::optional<Bytes>> load(const std::string& name);
// Writes `data` as the document (creating it), retrying after conflicts.
CloudStatus save(const std::string& name, const Bytes& data);
// Read-modify-write: `transform` gets the current bytes (nothing when the
// document is missing) and returns the new bytes, or nothing to leave the
// document as it is. It runs once per attempt, on freshly fetched bytes.
CloudStatus update(const std::string& name,
                   const std::function<std::optional<Bytes>(const std::optional<Bytes>&)>& transform);
// With bytes: save. Without: deletes the document; a missing one is success.
CloudStatus put(const std::string& name, const std::optional<Bytes>& data);
// Deletes the document; `unknownItem` when there is none.
CloudStatus deleteRecord(const std::string& name);

}  // namespace CloudDocuments

// What the nightly review knows about the user, shared as "Profile-Mac.json".
struct SyncedProfile {
  std::string profile;             // "profile": prose
  std::vector<std::string> terms;  // "terms": in their stored order

  bool operator==(const SyncedProfile&) const = default;

  static constexpr const char* documentName = "Profile-Mac.json";

  // Compact JSON: {"profile":...,"terms":[...]}.
  Bytes encode() const;
  // Both keys required; throws DecodingError otherwise.
  static SyncedProfile decode(const Bytes& data);
};

}  // namespace sayloom
