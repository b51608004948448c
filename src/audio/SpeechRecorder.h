#pragma once
// The recording side of a dictation: captures through the shared capture
// session, converts every buffer to 16 kHz mono 16-bit PCM and collects it,
// feeds the pause detector, the live preview and an AAC encoder, and cuts
// segments at pauses. The encoder runs as the audio arrives, so a stopped
// recording's upload needs only its end written; it is handed out for PCM
// that is sample for sample what was recorded, else the PCM is encoded anew.
//
// Recording operations are for the dictation controller's thread; the tap
// runs on the capture thread, callbacks come on the main queue.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "audio/TranscriptionRequest.h"
#include "core/SharedTypes.h"
#include "platform/text/Bytes.h"

namespace sayloom {

class SpeechRecorder {
 public:
  // A piece of a long dictation cut at a pause.
  struct Segment {
    Bytes pcm;
    bool hasVoice = false;
    bool operator==(const Segment&) const = default;
  };

  // A stopped recording of fewer bytes (0.3 s) is dropped.
  static constexpr std::size_t kMinRecordingBytes = 9'600;

  SpeechRecorder();
  // Ends a recording still running, so the microphone is let go.
  ~SpeechRecorder();
  SpeechRecorder(const SpeechRecorder&) = delete;
  SpeechRecorder& operator=(const SpeechRecorder&) = delete;

  void setOnAudioLevel(std::function<void(float)> callback);
  void setOnPartialTranscript(std::function<void(const std::string&)> callback);

  bool isRecording() const;
  std::string recordingLanguage() const;
  bool recordingKeeps() const;

  // Does nothing while recording. Throws STTError (noPermission,
  // noInputDevice) or the capture session's error. True when it started.
  bool start(const std::string& language, bool keep, bool preview);
  // The recording's PCM; nullopt when not recording or shorter than 0.3 s.
  std::optional<Bytes> stop();
  void stopPreview();
  // The live mode's cut at a pause; nullopt when it is not time yet.
  std::optional<Segment> takeSegmentAtPause();
  // Ends a segmented recording and returns the rest, however short.
  Segment finishSegments();
  // The voice test of the recording, its language and keep flag.
  StoppedRecording stoppedRecording(Bytes pcm) const;

  // The upload of `pcm`: the file encoded while recording when `pcm` is a
  // stopped recording or a segment of this recorder (each is handed out
  // once), else encoded now.
  TranscriptionRequest::Audio upload(std::span<const std::uint8_t> pcm);

 private:
  struct State;
  void startPreview(const std::string& language, std::uint64_t generation);
  // Stops the capture and the preview; the PCM stays for the caller to take.
  void endRecording();

  std::shared_ptr<State> state_;  // the tap and the preview hold it weakly
};

}  // namespace sayloom
