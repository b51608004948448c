// The shell's views of the dictation controller and the meeting recorder:
// states mapped, paste-last waiting for an idle controller, toasts, and a
// meeting that cannot start answering why.
#include <gtest/gtest.h>

#include "app/SessionServices.h"
#include "core/SharedTypes.h"
#include "support/SessionFixture.h"

namespace sayloom {
namespace {

using test::RecordingSessionTest;

class SessionServicesTest : public RecordingSessionTest {
 protected:
  void SetUp() override {
    RecordingSessionTest::SetUp();
    // make() runs after the base SetUp, so every test starts with a built session.
    make();
  }
};

TEST_F(SessionServicesTest, DictationControlOverTheController) {
  SessionDictationControl control(*session);
  EXPECT_EQ(control.state(), DictationControl::State::idle);

  // While idle, pasteAgain pastes once pump runs the queued work, and the session records the
  // target editor's bundle ID.
  control.pasteAgain("once more");
  pump();
  EXPECT_EQ(pasteboard->string(), "once more");
  ASSERT_TRUE(session->lastPaste());
  EXPECT_EQ(session->lastPaste()->bundleID, "org.test.Editor");

  control.start(HotkeyMode::command);
  EXPECT_EQ(control.state(), DictationControl::State::recording);
  // Clearing the synthesizer leaves only events from the next call, so an empty list shows nothing
  // was pasted while recording.
  synth->clear();
  control.pasteAgain("not while recording");
  pump();
  EXPECT_TRUE(synth->posted().empty());
  // Cancelling ends the recording before the toast and send checks run.
  session->cancel();

  control.showToast("Nothing to paste yet", 1.2);
  EXPECT_EQ(session->floatingPanel().model().toastText(), "Nothing to paste yet");
  EXPECT_TRUE(view->visible);
  // Advancing by the toast's duration hides the panel again.
  advance(1.2);
  EXPECT_FALSE(view->visible);

  session->preSendController().schedule(SendKeyType::enter, "org.test.Editor", 5);
  control.cancelPendingSend();
  EXPECT_FALSE(session->preSendController().isPending());
}

TEST_F(SessionServicesTest, AMeetingThatCannotStartSaysWhy) {
  // The Apple engine with an empty endpoint makes start() return the not-configured description
  // and leaves the phase idle.
  AppSettings::shared().setSttEngineType(STTEngineType::apple);
  AppSettings::shared().setSttEndpoint("");
  TranscriberMeetingControl meetings;
  auto problem = meetings.start();
  ASSERT_TRUE(problem);
  EXPECT_EQ(*problem, STTError::notConfigured().errorDescription());
  EXPECT_EQ(meetings.phase().kind, MeetingControl::Phase::Kind::idle);
}

}  // namespace
}  // namespace sayloom
