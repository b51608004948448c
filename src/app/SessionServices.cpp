/*
 * Adapters that let the shell, the hotkey monitor and the meeting item drive a recording session
 * and the shared meeting transcriber without depending on them directly. SessionDictationControl
 * and SessionHotkeyTarget hold a reference to one RecordingSession and forward almost every call
 * to it or to its pre-send controller. TranscriberMeetingControl holds no state and reads
 * MeetingTranscriber::shared() on each call. The only translation done here is mapping between
 * enum types and turning exceptions into error text.
 */
#include "app/SessionServices.h"

#include <exception>

#include "core/SharedTypes.h"
#include "meetings/MeetingTranscriber.h"
#include "session/RecordingSession.h"

namespace sayloom {

// Each session state maps to the state of the same name; the final return gives idle for any value
// outside the three listed enumerators.
DictationControl::State SessionDictationControl::state() const {
  switch (session_.state()) {
    case RecognitionState::idle: return State::idle;
    case RecognitionState::recording: return State::recording;
    case RecognitionState::refining: return State::refining;
  }
  return State::idle;
}

std::optional<std::string> SessionDictationControl::lastOutput() const { return session_.lastOutput(); }
void SessionDictationControl::start(HotkeyMode mode) { session_.start(mode); }
void SessionDictationControl::stop() { session_.stop(); }
void SessionDictationControl::hotkeyModeChanged(HotkeyMode mode) { session_.hotkeyModeChanged(mode); }
void SessionDictationControl::retranscribe(const RecordingArchive::Item& item) { session_.retranscribe(item); }
void SessionDictationControl::pasteAgain(const std::string& text) { session_.pasteLastOutput(text); }
// Cancels the auto-send countdown kept by the session's pre-send controller, not the session
// itself.
void SessionDictationControl::cancelPendingSend() { session_.preSendController().cancel(); }

// Clears any error text so only the toast shows, makes the panel visible if it is hidden, then
// passes the duration to hide().
void SessionDictationControl::showToast(const std::string& text, double seconds) {
  FloatingPanel& panel = session_.floatingPanel();
  panel.model().setToastText(text);
  panel.model().setErrorText(std::nullopt);
  if (!panel.isVisible()) panel.show();
  panel.hide(seconds);
}

// The interface wants this flag as an int, so it is 1 while injecting and 0 otherwise.
int SessionHotkeyTarget::injectingFlag() const { return session_.isInjecting() ? 1 : 0; }
bool SessionHotkeyTarget::refiningFlag() const { return session_.isRefining(); }
bool SessionHotkeyTarget::recordingFlag() const { return session_.isRecording(); }
bool SessionHotkeyTarget::pendingFlag() const { return session_.preSendController().isPending(); }
bool SessionHotkeyTarget::firingOwnEnterFlag() const { return session_.preSendController().isFiringOwnEnter(); }

// Each of the four hotkey callbacks may be empty; an empty one makes the call do nothing.
void SessionHotkeyTarget::onHotkeyDown(HotkeyMode mode) {
  if (callbacks_.onHotkeyDown) callbacks_.onHotkeyDown(mode);
}
void SessionHotkeyTarget::onHotkeyUp() {
  if (callbacks_.onHotkeyUp) callbacks_.onHotkeyUp();
}
void SessionHotkeyTarget::onModeChange(HotkeyMode mode) {
  if (callbacks_.onModeChange) callbacks_.onModeChange(mode);
}
void SessionHotkeyTarget::onPasteLast() {
  if (callbacks_.onPasteLast) callbacks_.onPasteLast();
}
void SessionHotkeyTarget::cancel() { session_.cancel(); }
void SessionHotkeyTarget::userStartedEditing() { session_.userStartedEditing(); }
void SessionHotkeyTarget::returnKeyPressed() { session_.returnKeyPressed(); }
void SessionHotkeyTarget::scheduleFieldSnapshot() { session_.scheduleFieldSnapshot(); }
void SessionHotkeyTarget::markLastPasteTouched() { session_.markLastPasteTouched(); }
// Key presses go to the countdown controller, which watches for its own Enter.
void SessionHotkeyTarget::observeKeyDown(std::uint16_t keyCode, std::uint64_t flags) {
  session_.preSendController().observeKeyDown(keyCode, flags);
}

// The kind is mapped to the kind of the same name; `since` is copied unchanged.
MeetingControl::Phase TranscriberMeetingControl::phase() const {
  MeetingTranscriber::Phase p = MeetingTranscriber::shared().phase();
  Phase phase;
  switch (p.kind) {
    case MeetingTranscriber::Phase::Kind::idle: phase.kind = Phase::Kind::idle; break;
    case MeetingTranscriber::Phase::Kind::recording: phase.kind = Phase::Kind::recording; break;
    case MeetingTranscriber::Phase::Kind::writing: phase.kind = Phase::Kind::writing; break;
  }
  phase.since = p.since;
  return phase;
}

// Returns nullopt on success, otherwise the error text: an STTError's description, or what() for
// any other std::exception. Exceptions not derived from std::exception are not caught here.
std::optional<std::string> TranscriberMeetingControl::start() {
  try {
    MeetingTranscriber::shared().start();
  } catch (const STTError& error) {
    return error.errorDescription();
  } catch (const std::exception& error) {
    return std::string(error.what());
  }
  return std::nullopt;
}

void TranscriberMeetingControl::stop() { MeetingTranscriber::shared().stop(); }

}  // namespace sayloom
