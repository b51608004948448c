#pragma once
// Turns the microphone into text for a dictation: records through the shared
// capture session as 16 kHz mono 16-bit PCM, feeds the pause detector and the
// on-device live preview, and later turns a recording, an encoded upload or a
// file into a transcript, on the device, through the user's speech server
// (with retries and reply screening) or by racing that server against the
// Cloudflare backup, falling back to the device when the server fails.
//
// Recording operations are for the dictation controller's thread. The
// transcription operations block until they have a result: call them from a
// worker thread and cancel them through the token, which also aborts a
// request in flight. They never throw; every failure is an STTError.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "audio/RecordingArchive.h"
#include "audio/SpeechFallback.h"
#include "audio/TranscriptionRequest.h"
#include "core/AIConsent.h"
#include "core/AIConsentSession.h"
#include "core/SharedTypes.h"
#include "platform/text/Bytes.h"
#include "platform/dispatch/CancelToken.h"
#include "platform/net/Http.h"

namespace sayloom {

class DictationEngine final : public STTEngine {
 public:
  // A piece of a long dictation cut at a pause.
  struct Segment {
    Bytes pcm;
    bool hasVoice = false;
    bool operator==(const Segment&) const = default;
  };

  // Audio to transcribe again: a kept recording, or a file from outside.
  struct AudioSource {
    enum class Kind { recording, file };
    Kind kind = Kind::file;
    RecordingArchive::Item item;  // recording
    std::filesystem::path file;   // file

    static AudioSource recording(RecordingArchive::Item item) { return {Kind::recording, std::move(item), {}}; }
    static AudioSource fromFile(std::filesystem::path file) { return {Kind::file, {}, std::move(file)}; }
  };

  // A transcript (empty: no speech was recognized) or the speech error.
  class Result {
   public:
    Result(std::string text) : value_(std::move(text)) {}
    Result(STTError error) : value_(std::move(error)) {}

    bool ok() const { return std::holds_alternative<std::string>(value_); }
    // Only valid for the matching side.
    const std::string& text() const { return std::get<std::string>(value_); }
    const STTError& error() const { return std::get<STTError>(value_); }

    // Set by the engine's transcriptions when the text did not come from the
    // configured server in the usual way (the same one-line notice the engine
    // keeps in fallbackNotice(), but belonging to this result).
    std::optional<std::string> fallbackNotice;

   private:
    std::variant<std::string, STTError> value_;
  };

  // A finished recording's result and the id of its archive record, if kept.
  struct Transcription {
    Result result;
    std::optional<std::string> keptID;
  };

  // Where one request goes: an endpoint URL and its key (may be empty).
  struct Target {
    std::string url;
    std::string key;
  };

  // One request's transcript, and whether the reply's segments leave a large
  // part of the recording uncovered.
  struct Reply {
    std::string text;
    bool coverageFallsShort = false;
  };
  using RequestResult = std::variant<Reply, STTError>;

  // One side of the backup race: blocks, observes its token.
  using Side = std::function<Result(const CancelToken&)>;

  // One exchange under the consent session, which still judges every request
  // and every redirect by the request's own URL. Unset (production), every
  // request goes through AIConsent::data on the shared AI session; tests put
  // a stand-in here to reach hosts they may not contact.
  using Transport = AIConsent::Session::Transport;

  // What every dictation's backup waits before it starts: 2.5 + 0.15 × seconds.
  static double backupDelay(double seconds) { return 2.5 + 0.15 * seconds; }
  // Upload timeout: bytes / 100,000 seconds, at least 20.
  static double requestTimeout(std::size_t bytes);
  // Files handed in from outside are refused above this size.
  static constexpr std::uintmax_t kMaxFileBytes = 25'000'000;
  // A stopped recording of fewer bytes (0.3 s) is dropped.
  static constexpr std::size_t kMinRecordingBytes = 9'600;
  static constexpr const char* kBackupNotice = "Own server slow \u2014 recognized by the Cloudflare backup";

  explicit DictationEngine(Transport transport = {});
  // Ends a recording still running, so the microphone is let go.
  ~DictationEngine() override;
  DictationEngine(const DictationEngine&) = delete;
  DictationEngine& operator=(const DictationEngine&) = delete;

  // The capture level for the meter (main queue), and the preview's partial
  // text (main queue, only while it belongs to the current recording).
  void setOnAudioLevel(std::function<void(float)> callback);
  void setOnPartialTranscript(std::function<void(const std::string&)> callback);

  bool isRecording() const;
  std::string recordingLanguage() const;
  bool recordingKeeps() const;
  // How the last transcription's text was obtained, when not from the
  // configured server in the usual way. Concurrent transcriptions share it:
  // a caller that runs several reads the notice of its own Result instead.
  std::optional<std::string> fallbackNotice() const;

  // Does nothing while recording. Throws STTError (noPermission,
  // noInputDevice) or the capture session's error.
  void startRecording(const std::string& language, bool keep, bool preview);
  // The recording's PCM; nullopt when not recording or shorter than 0.3 s.
  std::optional<Bytes> stopRecording();
  void stopPreview();
  // The live mode's cut at a pause; nullopt when it is not time yet.
  std::optional<Segment> takeSegmentAtPause();
  // Ends a segmented recording and returns the rest, however short.
  Segment finishSegments();
  // The StoppedRecording for PCM that stopRecording() returned: the voice
  // test of the recording, its language and keep flag.
  StoppedRecording stoppedRecording(Bytes pcm) const;

  // A finished recording: encoded, kept when asked, never sent without voice.
  Transcription transcribe(const StoppedRecording& recording, const std::string& previous,
                           const std::vector<std::string>& terms, const CancelToken& token = {});
  // The core operation: device, server or race, then the fallback step.
  // `pcm`, when given, is the PCM behind `audio`; the device then gets it as
  // WAV, which it recognizes better than the compressed upload.
  Result transcribe(const TranscriptionRequest::Audio& audio, const std::string& previous,
                    const std::vector<std::string>& terms, const std::string& language, int attempts,
                    const CancelToken& token = {}, std::span<const std::uint8_t> pcm = {});
  // A kept recording or a file again.
  Result transcribe(const AudioSource& source, const CancelToken& token = {});
  // The nightly review's re-transcription: server only, 2 attempts, no
  // fallback; nullopt for a failure or an empty transcript.
  std::optional<std::string> transcribeWithServer(const RecordingArchive::Item& item,
                                                  const std::vector<std::string>& hints,
                                                  const CancelToken& token = {});

  // The user's server with retries and back-off (target from the settings).
  Result transcribeWithRetries(const TranscriptionRequest::Audio& audio, const std::string& previous,
                               const std::vector<std::string>& terms,
                               const std::optional<std::vector<std::string>>& hints, const std::string& language,
                               int attempts, const CancelToken& token = {});
  // One attempt, which may ask a second time without the prompt.
  Result attempt(const TranscriptionRequest::Audio& audio, const std::string& previous,
                 const std::vector<std::string>& terms, const std::optional<std::vector<std::string>>& hints,
                 const std::optional<Target>& target, const std::string& language, const CancelToken& token = {});
  // One request and the screening of its reply.
  RequestResult request(const TranscriptionRequest::Audio& audio, const Target& target, const std::string& prompt,
                        const std::string& language, const std::string& model, const CancelToken& token = {});

  // Runs `server` at once and `backup` when the server failed or after
  // `delay` seconds, whichever comes first; the first transcript wins and the
  // other side is cancelled. `claim` lets one side start the backup.
  static SpeechFallback::RaceResult raceWithBackup(const Side& server, const Side& backup, double delay,
                                                   SpeechFallback::Claim& claim, const CancelToken& token = {});

 private:
  struct State;

  // One request through the consent gate, role speech.
  AIConsent::SendResult sendSpeech(const HttpRequest& request, const CancelToken& token) const;
  void sendWarmUps() const;
  void startPreview(const std::string& language, std::uint64_t generation);
  // Stops the capture and the preview; the PCM stays for the caller to take.
  void endRecording();
  Result onDevice(const TranscriptionRequest::Audio& audio, std::span<const std::uint8_t> pcm,
                  const std::string& language) const;
  // The server's failure goes to the device with a notice, unless cancelled.
  Result fallbackStep(Result result, const TranscriptionRequest::Audio& audio, std::span<const std::uint8_t> pcm,
                      const std::string& language, const CancelToken& token);
  void setFallbackNotice(const std::optional<std::string>& notice);

  std::shared_ptr<State> state_;  // the tap and the preview hold it weakly
  std::shared_ptr<const AIConsent::Session> session_;  // null: the shared AI session
};

}  // namespace sayloom
