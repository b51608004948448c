#pragma once
// Recent dictation recordings kept on disk with a small record each, so that
// one can be transcribed again later and a failed transcription loses
// nothing. One folder ($XDG_DATA_HOME/Sayloom/Recordings), one "index.json",
// one process-wide lock held across every read-modify-write.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "audio/TranscriptionRequest.h"
#include "platform/dispatch/Clock.h"

namespace sayloom {

class RecordingArchive {
 public:
  RecordingArchive() = delete;

  struct Item {
    std::string id;  // upper-case hyphenated UUID; also the audio file's name
    TimePoint date;  // when the recording was kept
    double seconds = 0;
    std::string language;       // the language setting it was made with
    std::string fileExtension;  // of the audio file
    std::optional<std::string> text;  // the transcript, once there is one

    // "<id>.<fileExtension>" inside the folder.
    std::string fileName() const { return id + "." + fileExtension; }
    // The id is a UUID and the extension plain, so fileName() names a file
    // inside the folder and nothing else.
    bool hasPlainFileName() const;
    bool operator==(const Item&) const = default;
  };

  static constexpr std::size_t kMaxItems = 300;
  static constexpr std::chrono::seconds kRecentWindow{604'800};  // 7 days
  static constexpr const char* kIndexName = "index.json";

  // The folder, created (0700) when missing; nullopt when there is no home to put it in.
  static std::optional<std::filesystem::path> folderURL();
  // Stores the audio and puts a record of it first in the index, dropping
  // records older than 7 days and beyond the newest 300 with their files.
  // nullopt when nothing was stored.
  static std::optional<Item> keep(const TranscriptionRequest::Audio& audio, const std::string& language);
  // Records of the last 7 days, newest first.
  static std::vector<Item> recentItems();
  // Sets (or with nullopt clears) the transcript of the record `id`.
  static void setText(const std::optional<std::string>& text, const std::string& id);
  // Drops records dated before `cutoff` (one exactly at it stays) with their files.
  static void prune(TimePoint cutoff);
  // Empties the archive: the folder keeps only an empty index. True when
  // that is all that is left; a folder that is a symbolic link is refused
  // (false, nothing deleted).
  static bool deleteAll();
};

}  // namespace sayloom
