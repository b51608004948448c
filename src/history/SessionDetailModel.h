#pragma once
// The detail pane of the history window without widgets: one session's
// entries (loaded synchronously on the shared store's queue), its header
// texts, the cards of repeated dictations and the Markdown export.
#include <optional>
#include <string>
#include <vector>

#include "history/EntryGroup.h"
#include "history/TranscriptEntry.h"
#include "history/VSession.h"

namespace sayloom {

class SessionDetailModel {
 public:
  static constexpr std::size_t maxRawTexts = 3;
  static constexpr const char* exportTitle = "Export .md";
  static constexpr const char* rawLabel = "raw:";

  explicit SessionDetailModel(VSession session);

  const VSession& session() const { return session_; }
  // Shows another session; its entries load when the id differs.
  void setSession(VSession session);
  const std::vector<TranscriptEntry>& entries() const { return entries_; }
  void loadEntries();

  // Only neighbours fold: A, A, B, A gives (A ×2), (B), (A).
  static std::vector<EntryGroup> groupEntries(const std::vector<TranscriptEntry>& entries);
  std::vector<EntryGroup> groupedEntries() const { return groupEntries(entries_); }

  // Display name, else "Unknown App".
  std::string headerName() const;
  std::string headerDate() const;
  // "3 entries", "1 entry".
  std::string countText() const;
  // The summary when set and not empty.
  std::optional<std::string> shownSummary() const;

  // "×N" for runs of two or more, else empty.
  static std::string badge(const EntryGroup& group);
  // The distinct raw texts that differ from the run's final text, first seen
  // first, at most three.
  static std::vector<std::string> rawTexts(const EntryGroup& group);
  // The first entry's time of day with seconds.
  static std::string cardTime(const EntryGroup& group);

  // The whole session as Markdown (LF line ends, texts unescaped).
  std::string markdown() const;
  // "session-2025-06-18T09:41:07Z.md" from the start in UTC.
  std::string markdownFileName() const;

 private:
  VSession session_;
  std::vector<TranscriptEntry> entries_;
};

}  // namespace sayloom
