#pragma once
// The shell's view of the dictation controller and the hotkey monitor's
// target, both over RecordingSession::shared() and its auto-send countdown.
#include <memory>

#include "app/AppServices.h"
#include "app/DictationControl.h"
#include "app/MeetingControl.h"
#include "session/GlobalHotkey.h"

namespace sayloom {

class RecordingSession;

class SessionDictationControl final : public DictationControl {
 public:
  explicit SessionDictationControl(RecordingSession& session) : session_(session) {}

  State state() const override;
  std::optional<std::string> lastOutput() const override;
  void start(HotkeyMode mode) override;
  void stop() override;
  void hotkeyModeChanged(HotkeyMode mode) override;
  void retranscribe(const RecordingArchive::Item& item) override;
  void pasteAgain(const std::string& text) override;
  void cancelPendingSend() override;
  void showToast(const std::string& text, double seconds) override;

 private:
  RecordingSession& session_;
};

// Routes the monitor's calls: the four hotkey callbacks to the shell, the
// rest to the session and its countdown. Flags are read off the main thread.
class SessionHotkeyTarget final : public HotkeyTarget {
 public:
  SessionHotkeyTarget(RecordingSession& session, HotkeyCallbacks callbacks)
      : session_(session), callbacks_(std::move(callbacks)) {}

  int injectingFlag() const override;
  bool refiningFlag() const override;
  bool recordingFlag() const override;
  bool pendingFlag() const override;
  bool firingOwnEnterFlag() const override;

  void onHotkeyDown(HotkeyMode mode) override;
  void onHotkeyUp() override;
  void onModeChange(HotkeyMode mode) override;
  void onPasteLast() override;
  void cancel() override;
  void userStartedEditing() override;
  void returnKeyPressed() override;
  void scheduleFieldSnapshot() override;
  void markLastPasteTouched() override;
  void observeKeyDown(std::uint16_t keyCode, std::uint64_t flags) override;

 private:
  RecordingSession& session_;
  HotkeyCallbacks callbacks_;
};

// The meeting item's view of MeetingTranscriber::shared().
class TranscriberMeetingControl final : public MeetingControl {
 public:
  Phase phase() const override;
  std::optional<std::string> start() override;
  void stop() override;
};

}  // namespace sayloom
