#pragma once
// Calls the consent window makes into the dictation controller, which lives
// above the core. The application fills the slot at start-up; tests fill it
// with fakes. An empty slot does nothing.
#include "core/HotkeyMode.h"
#include "platform/dispatch/Hook.h"

namespace sayloom::AIConsentHooks {

// RecordingSession::shared().start(mode): starts a dictation when the
// controller is idle, does nothing otherwise, and reports its own failures.
// Called on the main thread, at most once per set of consent questions.
inline Hook<void(HotkeyMode)> recordingSessionStart{"AIConsentHooks::recordingSessionStart"};

}  // namespace sayloom::AIConsentHooks
