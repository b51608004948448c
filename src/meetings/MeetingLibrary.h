#pragma once
// The meetings folder and everything that reads it: where it is, which notes
// exist, reading and searching them, and sharing a new note and its index row
// through the cloud documents. No state and no cache: every call looks at the
// file system anew, on the caller's thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "meetings/MeetingNote.h"
#include "platform/dispatch/Clock.h"

namespace sayloom {

struct MeetingLibrary {
  struct Entry {
    std::string name;  // file name with ".md"
    std::filesystem::path url;
    TimePoint modified{};  // the distant past when unreadable

    // When the meeting took place: the date in the name, else `modified`.
    TimePoint date() const;
    bool operator==(const Entry&) const = default;
  };

  // The shared folder's "Documents/Meetings" while the cloud store is
  // available, else ~/.sayloom/meetings; created when missing.
  static std::filesystem::path folder();
  // The meetings folder and ~/.sayloom/meetings, each once.
  static std::vector<std::filesystem::path> folders();
  // Larger notes are not read.
  static constexpr std::uintmax_t kMaxNoteBytes = 16 * 1024 * 1024;

  // Every ".md" regular file of both folders (no symbolic links), by name descending.
  static std::vector<Entry> entries();
  // The note's text when it is still a regular file (not a link) of valid UTF-8.
  static std::optional<std::string> text(const Entry& entry);
  // The text of the first listed note of that name; never turns the name into a path.
  static std::optional<std::string> read(const std::string& name);
  // Notes with lines containing `query` (case-folded), up to 8 lines each, at most `limit` notes.
  static std::vector<std::pair<std::string, std::vector<std::string>>> search(const std::string& query,
                                                                                std::size_t limit);
  // Saves the note as its own document and its row in "Meetings.json"; a
  // failure is only logged.
  static void share(const MeetingNote& note);
  // The same for a note written under another name than its own (a taken
  // name got a number): the index row names the file actually written.
  static void share(const MeetingNote& note, const std::string& fileName);

  // 1700-01-01 UTC: the date of a file whose date cannot be read.
  static TimePoint distantPast();
};

}  // namespace sayloom
