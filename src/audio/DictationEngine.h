#pragma once
// Turns the microphone into text for a dictation: the recorder captures
// 16 kHz mono 16-bit PCM (with the pause detector, the live preview and the
// upload encoded as it arrives), and the transcriber turns a recording, an
// encoded upload or a file into a transcript, on the device, through the
// user's speech server (with retries and reply screening) or by racing that
// server against the Cloudflare backup, falling back to the device when the
// server fails.
//
// Recording operations are for the dictation controller's thread. The
// transcription operations block until they have a result: call them from a
// worker thread and cancel them through the token, which also aborts a
// request in flight. They never throw; every failure is an STTError.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/RecordingArchive.h"
#include "audio/SpeechFallback.h"
#include "audio/SpeechRecorder.h"
#include "audio/SpeechTranscriber.h"
#include "audio/TranscriptionRequest.h"
#include "core/SharedTypes.h"
#include "platform/dispatch/CancelToken.h"
#include "platform/text/Bytes.h"

namespace sayloom {

class DictationEngine final : public STTEngine {
 public:
  using Segment = SpeechRecorder::Segment;
  using AudioSource = SpeechTranscriber::AudioSource;
  using Result = SpeechResult;

  // A finished recording's result and the id of its archive record, if kept.
  struct Transcription {
    Result result;
    std::optional<std::string> keptID;
  };

  using Target = SpeechTranscriber::Target;
  using Reply = SpeechTranscriber::Reply;
  using RequestResult = SpeechTranscriber::RequestResult;
  using Side = SpeechFallback::Side;
  using Transport = SpeechTranscriber::Transport;

  // What every dictation's backup waits before it starts: 2.5 + 0.15 × seconds.
  static double backupDelay(double seconds) { return SpeechTranscriber::backupDelay(seconds); }
  // Upload timeout: bytes / 100,000 seconds, at least 20.
  static double requestTimeout(std::size_t bytes) { return SpeechTranscriber::requestTimeout(bytes); }
  // Files handed in from outside are refused above this size.
  static constexpr std::uintmax_t kMaxFileBytes = SpeechTranscriber::kMaxFileBytes;
  // A stopped recording of fewer bytes (0.3 s) is dropped.
  static constexpr std::size_t kMinRecordingBytes = SpeechRecorder::kMinRecordingBytes;
  static constexpr const char* kBackupNotice = SpeechTranscriber::kBackupNotice;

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
  // The upload of `pcm`: encoded while recording when `pcm` is a stopped
  // recording or a segment of this engine (each is handed out once), else
  // encoded now. The bytes are the same either way.
  TranscriptionRequest::Audio upload(std::span<const std::uint8_t> pcm);

  // A finished recording: encoded, kept when asked, never sent without voice.
  Transcription transcribe(const StoppedRecording& recording, const std::string& previous,
                           const std::vector<std::string>& terms, const CancelToken& token = {});
  // The core operation: device, server or race, then the fallback step.
  // `pcm`, when given, is the PCM behind `audio`; the device then gets its
  // samples, which it recognizes better than the compressed upload.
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

  // The user's server with retries and back-off (target from the settings,
  // read once when it starts).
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
  SpeechRecorder recorder_;
  SpeechTranscriber transcriber_;
};

}  // namespace sayloom
