#pragma once
// Records one meeting at a time: the microphone (its own capture session, no
// voice processing, first channel only) and the monitor of the default output
// (the far side of a call) are joined in a PCMMixer and fed to a
// MeetingSession. start() and stop() run on the main queue; the note is
// finished on a worker and the outcome told by a desktop notice. Every change
// of the phase is followed by "Sayloom.StateChanged" on the shared
// notification center, posted on the main queue.
#include <filesystem>
#include <memory>
#include <string>

#include "core/AppSettings.h"
#include "meetings/MeetingSession.h"
#include "platform/dispatch/Clock.h"

namespace sayloom {

class MeetingTranscriber {
 public:
  // Where the recorder stands; equal when the same case (and, for
  // recording, the same start).
  struct Phase {
    enum class Kind { idle, recording, writing };
    Kind kind = Kind::idle;
    TimePoint since{};  // recording only: when the meeting started

    static Phase idle() { return {}; }
    static Phase recording(TimePoint since) { return {Kind::recording, since}; }
    static Phase writing() { return {Kind::writing, {}}; }
    bool isIdle() const { return kind == Kind::idle; }
    bool isRecording() const { return kind == Kind::recording; }
    bool isWriting() const { return kind == Kind::writing; }
    bool operator==(const Phase&) const = default;
  };

  static constexpr const char* stateChangedNotification = "Sayloom.StateChanged";
  static constexpr const char* systemAudioNoticeId = "meeting-system-audio";
  static constexpr const char* quietNoticeId = "meeting-quiet";
  static constexpr const char* meetingNoticeId = "meeting";
  static constexpr std::uint32_t kBufferFrames = 4096;

  // The one recorder, made on first use on the main queue and never destroyed.
  static MeetingTranscriber& shared();

  MeetingTranscriber();
  // Stops devices still running; a note being finished completes on its own.
  ~MeetingTranscriber();
  MeetingTranscriber(const MeetingTranscriber&) = delete;
  MeetingTranscriber& operator=(const MeetingTranscriber&) = delete;

  // On the main queue. Does nothing unless idle. Throws STTError::notConfigured
  // (no http(s) speech address with a host), the file system's error when the
  // work folder cannot be made, or the microphone's error (STTError::noInputDevice
  // when it gives no usable format). Returns once the microphone runs; the
  // system audio starts on a worker.
  void start();
  // On the main queue. Stops the devices and has the note written on a
  // worker; does nothing while no meeting records.
  void stop();
  // Thread-safe; the menu reads it on the main queue.
  Phase phase() const;

  // The session configuration for a settings snapshot; throws notConfigured.
  static MeetingSession::Config makeConfig(const AppSettings::Snapshot& settings);
  // An http(s) address with a host.
  static bool isValidEndpoint(const std::string& endpoint);
  // ~/.sayloom/meeting-audio
  static std::filesystem::path workFolder();
  // The folder as the user reads it: the home folder written "~".
  static std::string displayPath(const std::filesystem::path& folder);
  // The quiet flag's callback: a notice when it turns true.
  static void quietChanged(bool quiet);

 private:
  struct Meeting;
  struct State;
  static void finishMeeting(std::shared_ptr<Meeting> meeting, std::weak_ptr<State> state);
  void setPhase(Phase phase);

  std::shared_ptr<State> state_;
};

}  // namespace sayloom
