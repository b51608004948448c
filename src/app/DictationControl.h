#pragma once
// What the shell needs of the dictation controller and its floating panel.
// The dictation session library implements it over RecordingSession::shared()
// (with PreSendController::shared() and the session's FloatingPanel); tests
// use a recording fake. Main thread only.
#include <optional>
#include <string>

#include "audio/RecordingArchive.h"
#include "core/HotkeyMode.h"

namespace sayloom {

class DictationControl {
 public:
  enum class State { idle, recording, refining };

  virtual ~DictationControl() = default;

  virtual State state() const = 0;
  // The last delivered result.
  virtual std::optional<std::string> lastOutput() const = 0;
  // Starts a dictation in `mode` when idle; does nothing otherwise.
  virtual void start(HotkeyMode mode) = 0;
  // Ends the running dictation and has it transcribed and delivered.
  virtual void stop() = 0;
  // The modifiers changed while the hotkey is held.
  virtual void hotkeyModeChanged(HotkeyMode mode) = 0;
  // Transcribes a kept recording again and copies the result.
  virtual void retranscribe(const RecordingArchive::Item& item) = 0;
  // Waits for the modifiers to be released, pastes `text` into the front
  // application and records it as the last paste (asynchronously).
  virtual void pasteAgain(const std::string& text) = 0;
  // Cancels a pending auto-send countdown.
  virtual void cancelPendingSend() = 0;
  // The floating panel shows `text` as a notice (no error), appears when
  // hidden, and hides `seconds` later.
  virtual void showToast(const std::string& text, double seconds) = 0;
};

}  // namespace sayloom
