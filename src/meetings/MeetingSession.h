#pragma once
// One recorded meeting from its first sample to its note. The recorder pours
// the mixed 16 kHz mono stream into append(); every 60 seconds of audio the
// stream is cut into a chunk, appended to the meeting's work file and
// transcribed on the session's own serial worker, so chunks are transcribed
// strictly one after another while the meeting goes on. An in-progress note
// is rewritten after every chunk with text. finish() transcribes the rest,
// labels speakers, asks for the summary and writes the final note.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/PauseDetector.h"
#include "audio/TranscriptionRequest.h"
#include "meetings/MeetingNote.h"
#include "platform/audio/AudioEncoder.h"
#include "platform/dispatch/CancelToken.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/net/Http.h"
#include "platform/text/Bytes.h"

namespace sayloom {

class MeetingSession {
 public:
  // Everything the session needs from the settings, fixed at start.
  struct Config {
    std::string stt;  // the speech server's transcription address
    std::string sttKey;
    std::string sttModel;
    std::string language;                     // "mixed" or a language code
    std::optional<std::string> sentLanguage;  // none for "mixed"
    std::vector<std::string> vocabulary;
    std::string llmModel;
    std::string memory;
    // On-device recognition of one chunk (given as WAV); none on failure.
    // Called on the session's worker.
    std::function<std::optional<std::string>(const TranscriptionRequest::Audio&)> onDevice;
    // Sends the summary request; the reply text, none on failure. Called from finish().
    std::function<std::optional<std::string>(const nlohmann::json& body)> chat;
    // The quiet flag's new value, on the thread that appended the block.
    std::function<void(bool)> quietChanged;
  };

  // What finish() made of the meeting.
  struct Outcome {
    enum class Kind {
      nothingHeard,  // no line: no file is left
      written,       // `file` is the final note
      notWritten,    // the final note could not be written; the work file is kept,
                     // `file` is the in-progress note when it exists
    };
    Kind kind = Kind::nothingHeard;
    std::optional<std::filesystem::path> file;
    bool operator==(const Outcome&) const = default;
  };

  static constexpr std::size_t kBytesPerSecond = 32'000;
  static constexpr std::size_t kChunkBytes = 60 * kBytesPerSecond;
  static constexpr double kQuietLevel = 0.001;
  static constexpr double kQuietSeconds = 20;
  static constexpr double kChunkTimeout = 120;
  static constexpr double kDiarizeTimeout = 1800;
  static constexpr const char* kDraftTitle = "会议（进行中）";

  // Creates the work folder (mode 0700) and an empty work file (0600) named
  // by a new UUID. Throws std::filesystem::filesystem_error when the folder
  // cannot be made.
  MeetingSession(Config config, const std::filesystem::path& folder);
  // Cancels chunk requests still running and waits for the worker; deletes no file.
  ~MeetingSession();
  MeetingSession(const MeetingSession&) = delete;
  MeetingSession& operator=(const MeetingSession&) = delete;

  // The audio intake; from any thread.
  void append(std::span<const std::uint8_t> block);
  // Ends the meeting; blocks until the note is written. Once, from a worker thread.
  Outcome finish();

  // Speaker segments of the whole meeting from the server's diarization
  // address; none when it is not asked or fails in any way. Blocks; after
  // the last chunk was committed.
  std::optional<std::vector<MeetingNote::Segment>> diarize();

  TimePoint started() const { return started_; }
  const Config& config() const { return config_; }
  const std::filesystem::path& audioFile() const { return audio_; }
  // Seconds of audio cut into chunks so far.
  double captured() const;
  // The in-progress note's file, once the first chunk with text was written.
  std::optional<std::filesystem::path> draft() const;
  // Waits until every chunk handed to transcription so far is done.
  void waitForChunks();

  // The diarization address for a transcription address, or none when the
  // address is not one to ask (vendor hosts, Cloudflare, another path).
  static std::optional<std::string> diarizationURL(std::string_view stt);
  // The diarization upload: multipart with the one "file" part, no key.
  static HttpRequest diarizationRequest(const std::string& url, TranscriptionRequest::Audio audio,
                                        const std::string& boundary);
  // The reply's segments; none unless it is an object whose "segments" is a
  // list of objects. Elements without numeric start/end or a string speaker are skipped.
  static std::optional<std::vector<MeetingNote::Segment>> parseSegments(std::span<const std::uint8_t> reply);
  // The work file encoded for upload, read in blocks; none when it is missing or empty.
  static std::optional<TranscriptionRequest::Audio> encodeFile(const std::filesystem::path& pcm);
  // Whether a chunk holds speech by the pause detector's test.
  static bool hasVoice(std::span<const std::uint8_t> chunk);
  // `name` in `folder`, or with " 2", " 3"… before ".md" while that is taken
  // by a file other than `ours`.
  static std::filesystem::path freeName(const std::filesystem::path& folder, const std::string& name,
                                        const std::optional<std::filesystem::path>& ours);

 private:
  void commit(Bytes chunk);
  void runChunk(const Bytes& chunk, double offset);
  void encodeForUpload(const Bytes& chunk);
  std::optional<TranscriptionRequest::Audio> uploadAudio();
  std::vector<MeetingNote::Line> transcribe(const Bytes& chunk, double offset);
  void addLines(std::vector<MeetingNote::Line> lines);
  void removeAudio() const;

  const TimePoint started_;
  const Config config_;
  std::filesystem::path audio_;
  CancelSource cancel_;

  mutable std::mutex lock_;  // guards the fields below
  Bytes pending_;
  double captured_ = 0;
  std::vector<MeetingNote::Line> lines_;
  std::optional<std::filesystem::path> draft_;
  QuietWatch quiet_;

  std::mutex commitLock_;  // keeps the work file in cut order

  // The diarization upload, encoded chunk by chunk on the worker while the
  // meeting goes on, so stopping does not wait for an hour of encoding.
  // Worker only (and finish, once the worker is idle).
  const bool diarizes_;
  std::unique_ptr<AudioEncoder::Stream> upload_;
  std::uint64_t uploadBytes_ = 0;
  bool uploadFailed_ = false;
  // Last, so it is drained first when the session goes.
  SerialQueue chunks_{"sayloom.meeting"};
};

}  // namespace sayloom
