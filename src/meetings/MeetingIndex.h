#pragma once
// The shared list of meetings ("Meetings.json"), newest first, so the phone
// can show them without fetching every note.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "meetings/MeetingNote.h"
#include "platform/dispatch/Clock.h"

namespace sayloom {

struct MeetingIndex {
  static constexpr std::size_t kMaxEntries = 1000;
  static constexpr const char* kDocumentName = "Meetings.json";

  struct Entry {
    std::string record;  // "Meeting-" + Unix seconds of the start; the entry's identity
    std::string name;    // the note's file name
    TimePoint started{};
    std::int64_t minutes = 1;
    std::string summary;  // first 200 characters of the summary text

    Entry() = default;
    explicit Entry(const MeetingNote& note);
    Entry(std::string record, std::string name, TimePoint started, std::int64_t minutes, std::string summary)
        : record(std::move(record)), name(std::move(name)), started(started), minutes(minutes),
          summary(std::move(summary)) {}
    bool operator==(const Entry&) const = default;
  };

  std::vector<Entry> meetings;
  bool operator==(const MeetingIndex&) const = default;

  // No document gives no entries; bytes that do not decode give nullopt,
  // so a damaged document is never mistaken for an empty one.
  static std::optional<std::vector<Entry>> decodeEntries(const std::optional<std::vector<std::uint8_t>>& bytes);
  // Replaces the entry of the same record, sorts newest first, keeps 1000.
  static std::vector<Entry> merge(const Entry& entry, std::vector<Entry> entries);
  // Compact JSON with sorted keys and whole-second UTC dates.
  static std::optional<std::vector<std::uint8_t>> encodeDocument(const std::vector<Entry>& entries);
};

}  // namespace sayloom
