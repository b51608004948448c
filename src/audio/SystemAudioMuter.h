#pragma once
// Mutes the default output device while a dictation records and unmutes it
// afterwards, through the shared AudioMixer. It only ever unmutes the device
// it muted itself: a device the user had muted, or one without a mute switch,
// is left alone. Process-wide state.
//
// The sound server may be slow or stopped, so the session asks through the
// muter's own serial thread (the "InBackground" calls): they return at once,
// run in the order asked, and a restore always comes after the mute before
// it. The direct calls wait for the server; tests and that thread use them.
#include <optional>
#include <string>

#include "platform/audio/AudioMixer.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Hook.h"

namespace sayloom {

class SystemAudioMuter {
 public:
  using DeviceId = AudioMixer::DeviceId;

  SystemAudioMuter() = delete;

  // Whether a meeting records now; the application fills it from the
  // meeting recorder. The output then stays on: a muted output's monitor is
  // silent, and the meeting would lose the far side of the call.
  static inline Hook<bool()> meetingRecording{"SystemAudioMuter::meetingRecording"};

  // The name of another program that is recording from an input now, or
  // "another app" when it has none; none when no such program exists.
  static std::optional<std::string> appUsingMicrophone();
  // Mutes the default output when nothing is remembered yet, no meeting
  // records, and it is unmuted and has a mute switch; remembers it on success.
  static void mute();
  // Unmutes the remembered device, if any, and forgets it.
  static void restore();
  // None when the device has no mute switch or the read fails.
  static std::optional<bool> isMuted(DeviceId device);
  // True on success; a failure is logged.
  static bool setMute(DeviceId device, bool muted);
  // The device this program muted and has not restored yet.
  static std::optional<DeviceId> mutedDevice();

  // Queued: mute() unless another program records from an input (then it is
  // logged and the output left on). The meeting hook is read here, at once.
  // A restore asked before it runs cancels it.
  static void muteInBackground();
  // Queued: restore().
  static void restoreInBackground();
  // Waits up to `bound` for what was queued so far; false when it has not
  // finished by then (a stopped server), which leaves the work queued.
  static bool finishQueued(Duration bound);
};

}  // namespace sayloom
