// The dictation controller with the real engine on an in-memory microphone,
// a stand-in speech server and language model on 127.0.0.1, real SQLite
// stores, and the desktop's clipboard, keys and front window faked: the
// whole road from the hotkey to the pasted text and the automatic send, and
// the ways a dictation ends early.
#include <gtest/gtest.h>

#include <thread>

#include <mutex>

#include "audio/SystemAudioMuter.h"

#include "core/TextPicker.h"
#include "support/SessionFixture.h"

namespace sayloom {
namespace {

using test::RecordingSessionTest;
using test::ScriptedSpeechServer;
using test::ChatCompletionsServer;
using test::key;
using test::kEditor;
using test::kBrowser;
using namespace std::chrono_literals;

TEST_F(RecordingSessionTest, DictationFromHotkeyToPasteHistoryAndAutoSend) {
  AppSettings::shared().setAutoSend(true);
  AppSettings::shared().setAutoSendDelay(2.0);
  // The editor's profile sends with cmdEnter after 1.0 s, overriding the global 2.0 s delay.
  ASSERT_TRUE(AppProfileStore::shared().upsert({"org.test.Editor", "Editor", SendKeyType::cmdEnter, true, 1.0}));
  // This vocabulary entry turns "say loom" into "Sayloom" before the text reaches the model.
  ASSERT_TRUE(vocabulary.learn("say loom", "Sayloom", 0.9, "manual"));
  speech.script({ScriptedSpeechServer::transcript("hello from say loom.")});
  chat.reply(ChatCompletionsServer::answer("Hello from Sayloom!"));
  pasteboard->simulateCopyText("the user's copy");
  std::optional<std::string> atPaste;
  bool transientAtPaste = false;
  // At the V key-down, records the clipboard text and whether it is marked transient, so the check
  // sees what was pasted.
  synth->setOnPost([&](const PostedKey& k) {
    if (k.keyCode == KeySynth::keyV && k.keyDown) {
      atPaste = pasteboard->string();
      transientAtPaste = pasteboard->hasType(Pasteboard::transientType);
    }
  });
  make();

  dictate();

  // The model got the corrected, tidied text; the field got its rewrite.
  ASSERT_EQ(cleanups(), 1u);
  // The vocabulary correction has been applied to the text sent to the model.
  EXPECT_NE(chat.bodies().back().dump().find("hello from Sayloom"), std::string::npos);
  EXPECT_EQ(atPaste, "Hello from Sayloom!");
  EXPECT_TRUE(transientAtPaste);
  EXPECT_EQ(synth->posted(), (std::vector<PostedKey>{key(KeySynth::keyV, true, KeySynth::commandFlag),
                                                     key(KeySynth::keyV, false, KeySynth::commandFlag)}));
  // Exactly one 0.05 s pause before the keystroke.
  EXPECT_EQ(pauses, std::vector<double>{0.05});
  EXPECT_EQ(session->lastOutput(), "Hello from Sayloom!");
  ASSERT_TRUE(session->lastPaste());
  EXPECT_EQ(session->lastPaste()->bundleID, "org.test.Editor");

  // One history row, the one the watch after the paste will replace.
  auto rows = historyRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].finalText, "Hello from Sayloom!");
  // The raw text keeps the transcript's case and full stop, with the vocabulary correction
  // applied.
  EXPECT_EQ(rows[0].rawText, "hello from Sayloom.");
  EXPECT_EQ(session->utterance().entryID, rows[0].id);
  // pastedText is recorded, so the dictation's paste is being watched.
  EXPECT_EQ(session->utterance().pastedText, "Hello from Sayloom!");

  // The countdown is handed over 0.05 s after the commit; the user's
  // clipboard is back 0.6 s after the paste.
  advance(0.05);
  EXPECT_TRUE(session->preSendController().isPending());
  // At 0.55 s the dictated text is still on the clipboard.
  advance(0.5);
  EXPECT_EQ(pasteboard->string(), "Hello from Sayloom!");
  advance(0.05);
  // At 0.6 s the user's clipboard is back.
  EXPECT_EQ(pasteboard->string(), "the user's copy");

  // Ctrl+Return (the profile's key) after the profile's delay.
  synth->clear();
  // The countdown starts at 0.05 s with the profile's 1.0 s delay, so it fires at 1.05 s; the
  // clock is at 0.6 s, and 0.44 more reaches 1.04 s with nothing sent.
  advance(0.44);
  EXPECT_TRUE(synth->posted().empty());
  // The last 0.01 s reaches 1.05 s and the send goes out.
  advance(0.01);
  EXPECT_EQ(synth->posted(), (std::vector<PostedKey>{key(KeySynth::keyReturn, true, KeySynth::commandFlag),
                                                     key(KeySynth::keyReturn, false, KeySynth::commandFlag)}));
  EXPECT_FALSE(session->lastPaste());  // the send ends the watch
  EXPECT_EQ(stateChanges, 3);          // recording, refining, idle
  EXPECT_TRUE(sttErrors.empty());
}

TEST_F(RecordingSessionTest, StateWritesAndTheAIClientAnswer) {
  make();
  session->setState(RecognitionState::idle);
  // Setting the state it already has doesn't count as a change.
  EXPECT_EQ(stateChanges, 0);

  int answers = 0;
  std::optional<std::string> failure;
  // Setting an agent sink makes the next recording a dictation for an AI client, with its own
  // banner.
  session->setAgentSink([&](Result<std::string, AgentError> r) {
    ++answers;
    if (!r) failure = r.error().message;
  });
  startRecording();
  EXPECT_EQ(session->floatingPanel().model().partialText(), "Dictating for your AI — Super+Ctrl when done");
  session->setState(RecognitionState::recording);  // same state: flags only
  EXPECT_EQ(stateChanges, 1);
  EXPECT_TRUE(session->isRecording());
  session->cancel();
  // The second cancel has no effect: the sink gets only one answer.
  session->cancel();
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(failure, RecordingSession::agentCancelledMessage);
  EXPECT_FALSE(session->isRecording());
  EXPECT_FALSE(session->recordingStartedAt());
  // The microphone is let go.
  EXPECT_TRUE(waitFor([&] { return !input->lastEngine()->running(); }));
}

TEST_F(RecordingSessionTest, AnAIClientsDictationIsAnsweredAndRecordedButNotTyped) {
  // Auto-send is on, so the test also shows that an AI client's dictation starts no send.
  AppSettings::shared().setAutoSend(true);
  speech.script({ScriptedSpeechServer::transcript("for my assistant")});
  chat.reply(ChatCompletionsServer::answer("For my assistant."));
  make();
  std::vector<std::string> answers;
  session->setAgentSink([&](Result<std::string, AgentError> r) { answers.push_back(r ? *r : "failed"); });
  dictate();
  // The sink gets the clean-up answer, and nothing is typed.
  EXPECT_EQ(answers, std::vector<std::string>{"For my assistant."});
  EXPECT_TRUE(synth->posted().empty());
  EXPECT_EQ(historyRows().size(), 1u);
  EXPECT_EQ(session->lastOutput(), "For my assistant.");
  EXPECT_FALSE(session->lastPaste());
  advance(5);
  EXPECT_FALSE(session->preSendController().isPending());
  EXPECT_TRUE(synth->posted().empty());
}

TEST_F(RecordingSessionTest, LeavingRecordingUnmutesTheOutput) {
  AppSettings::shared().setMuteSystemAudioWhileRecording(true);
  // Device 7 is the default output and starts out unmuted.
  mixer->setDefaultDevice(7);
  mixer->setDevice(7, {});
  make();
  startRecording();
  EXPECT_TRUE(waitFor([&] { return mixer->device(7)->muted; }));
  session->cancel();
  // Waits up to Duration(10) for the queued mute work to finish before checking the device.
  ASSERT_TRUE(SystemAudioMuter::finishQueued(Duration(10)));
  EXPECT_FALSE(mixer->device(7)->muted);
}

TEST_F(RecordingSessionTest, ModesBannersAndTheHUD) {
  AppSettings::shared().setTranslationTarget("German");
  make();
  struct Case {
    HotkeyMode mode;
    VoiceIntent intent;
    bool amend;
    std::optional<std::string> banner;
  };
  // Amend records as a command with the amend flag; live records as a dictation.
  const Case cases[] = {
      {HotkeyMode::dictate, VoiceIntent::dictate, false, std::nullopt},
      {HotkeyMode::command, VoiceIntent::command, false, "✦ Command — say what to do"},
      {HotkeyMode::translate, VoiceIntent::translate, false, "Translate → German"},
      {HotkeyMode::amend, VoiceIntent::command, true, "✎ Change the last dictation — say how"},
      {HotkeyMode::live, VoiceIntent::dictate, false,
       "Live — pause and it's written · Super+Ctrl to finish\n" +
           L("Recording other people? Let them know and get their consent first.", "录到别人？请先告诉对方并征得同意。")},
  };
  for (const auto& c : cases) {
    startRecording(c.mode);
    EXPECT_EQ(session->utterance().intent, c.intent);
    EXPECT_EQ(session->utterance().amend, c.amend);
    EXPECT_EQ(session->recordingBanner(), c.banner);
    EXPECT_EQ(session->floatingPanel().model().partialText(), c.banner);
    session->cancel();
  }

  // Long previews keep their last 50 characters under a banner, 90 without.
  startRecording(HotkeyMode::command);
  // A 120-character preview starting with "A", so the cut-off is visible: only trailing 'x'
  // characters remain after the cut.
  std::string preview(120, 'x');
  preview.replace(0, 1, "A");
  session->utterance().partialTranscript = preview;
  session->refreshRecordingHUD();
  // Under the command banner the preview is cut to its last 50 characters after an ellipsis on a
  // new line.
  EXPECT_EQ(session->floatingPanel().model().partialText(), "✦ Command — say what to do\n…" + std::string(50, 'x'));
  // Switching to plain dictation removes the banner, and the preview is cut to its last 90
  // characters.
  session->hotkeyModeChanged(HotkeyMode::dictate);
  EXPECT_EQ(session->floatingPanel().model().partialText(), "…" + std::string(90, 'x'));
  // Amend, then amend again: one switch; back to command clears the flag.
  session->hotkeyModeChanged(HotkeyMode::amend);
  EXPECT_TRUE(session->utterance().amend);
  // Switching back to command clears the amend flag and keeps the command intent.
  session->hotkeyModeChanged(HotkeyMode::command);
  EXPECT_FALSE(session->utterance().amend);
  EXPECT_EQ(session->utterance().intent, VoiceIntent::command);

  // A second start while recording changes nothing.
  session->start(HotkeyMode::translate);
  EXPECT_EQ(session->utterance().intent, VoiceIntent::command);
  session->cancel();
}

TEST_F(RecordingSessionTest, AFailedStartShowsItsErrorForThreeSeconds) {
  // The microphone check answers denied, so the start fails.
  probes->microphoneAnswer = PermissionProbes::Authorization::denied;
  make();
  session->start(HotkeyMode::dictate);
  ASSERT_TRUE(waitFor([&] { return session->state() == RecognitionState::idle; }));
  const std::string shortText = STTError::noPermission().shortText();
  EXPECT_EQ(session->floatingPanel().model().errorText(), shortText);
  // The error is reported to the error listener once.
  EXPECT_EQ(sttErrors, std::vector<std::string>{shortText});
  EXPECT_FALSE(session->recordingStartedAt());
  // At 2.9 s the panel is still visible with the error; at 3.0 s it is hidden and the error
  // cleared.
  advance(2.9);
  EXPECT_TRUE(view->visible);
  advance(0.1);
  EXPECT_FALSE(view->visible);
  EXPECT_EQ(session->floatingPanel().model().errorText(), std::nullopt);
}

TEST_F(RecordingSessionTest, AStopBeforeAFailedStartShowsNothing) {
  probes->microphoneAnswer = PermissionProbes::Authorization::denied;
  make();
  session->start(HotkeyMode::dictate);
  // The stop is issued before the failed start has finished.
  session->stop();
  ASSERT_TRUE(waitFor([&] { return session->state() == RecognitionState::idle; }));
  // Pumps once more so any late error report would be seen.
  pump();
  EXPECT_TRUE(sttErrors.empty());
  EXPECT_EQ(session->floatingPanel().model().errorText(), std::nullopt);
  EXPECT_EQ(session->floatingPanel().model().toastText(), std::nullopt);
}

TEST_F(RecordingSessionTest, NothingHeardHintOnlyForRecordingsOfAtLeastFourTenths) {
  make();
  // The hint appears only for a recording of at least 0.4 s: 0.3 gets no toast, 0.4 gets one.
  for (double held : {0.3, 0.4}) {
    startRecording();
    advance(held);
    session->stop();
    ASSERT_TRUE(waitFor([&] { return session->state() == RecognitionState::idle; }));
    std::optional<std::string> expected;
    if (held >= 0.4) expected = "Didn't catch that";
    EXPECT_EQ(session->floatingPanel().model().toastText(), expected) << held;
    // 1.2 s later the panel is hidden, and the toast is cleared by hand before the next round.
    advance(1.2);
    EXPECT_FALSE(view->visible) << held;
    session->floatingPanel().model().setToastText(std::nullopt);
  }
  // A recording with nothing heard sends no clean-up and adds no history row.
  EXPECT_EQ(cleanups(), 0u);
  EXPECT_TRUE(historyRows().empty());
}

TEST_F(RecordingSessionTest, FallbackAndOfflineCleanupNoticesJoinAfterTheDelivery) {
  AppSettings::shared().setSelectedLanguage("en");
  // The server refuses with 401, the device recognizer returns text instead, and the clean-up
  // fails with HTTP 500.
  speech.script({ScriptedSpeechServer::status(401)});
  recognizer->finishResults = {{"heard on the device", true}};
  chat.reply(LoopbackServer::Reply::json(R"({"error":"down"})", 500));
  make();
  dictate();
  auto notice = session->floatingPanel().model().errorText();
  ASSERT_TRUE(notice);
  EXPECT_NE(notice->find(" · Cleanup offline — sent as heard"), std::string::npos) << *notice;
  // The fallback notice comes first, and the clean-up notice is joined after it with " · ".
  EXPECT_LT(notice->find(" · "), notice->find("Cleanup offline"));
  EXPECT_EQ(session->lastOutput(), "heard on the device");
  // 2.5 s later the joined notice is gone.
  advance(2.5);
  EXPECT_EQ(session->floatingPanel().model().errorText(), std::nullopt);
}

TEST_F(RecordingSessionTest, AFailedRecognitionShowsItsErrorAndWhereTheRecordingWasKept) {
  speech.script({ScriptedSpeechServer::status(401)});  // and the device has no "mixed"
  make();
  dictate();
  // The shown error adds where the recording is kept, while the error listener gets only the short
  // text.
  const std::string expected = STTError::engineUnavailable().shortText() + " — saved in menu → Recent Recordings";
  EXPECT_EQ(session->floatingPanel().model().errorText(), expected);
  EXPECT_EQ(sttErrors, std::vector<std::string>{STTError::engineUnavailable().shortText()});
  EXPECT_FALSE(session->isRefining());
  EXPECT_TRUE(historyRows().empty());
  EXPECT_TRUE(synth->posted().empty());
}

TEST_F(RecordingSessionTest, EscapeDuringAHungCleanupDeliversNothing) {
  speech.script({ScriptedSpeechServer::transcript("never delivered")});
  // The clean-up request hangs until the server is stopped, so the cancel lands while it is in
  // flight.
  chat.reply(LoopbackServer::Reply::hangUntilStopped());
  make();
  startRecording();
  speak(1.0);
  session->stop();
  ASSERT_TRUE(waitFor([&] { return cleanups() == 1; }));
  // The cancel returns the session to idle at once.
  session->cancel();
  EXPECT_EQ(session->state(), RecognitionState::idle);
  // 0.3 s later nothing is typed, nothing is set as the last output, and nothing is recorded.
  main->runFor(0.3s);
  EXPECT_TRUE(synth->posted().empty());
  EXPECT_FALSE(session->lastOutput());
  EXPECT_TRUE(historyRows().empty());
}

TEST_F(RecordingSessionTest, SnippetsRawModeCommandsAndAnotherAppInFront) {
  // The snippet turns the spoken "my address" into "1 Main Street".
  AppSettings::shared().setSnippets({Snippet{"1", "my address", "1 Main Street"}});
  make();

  // A spoken snippet is pasted as it is: no model, no history.
  speech.script({ScriptedSpeechServer::transcript("my address")});
  dictate();
  EXPECT_EQ(session->lastOutput(), "1 Main Street");
  EXPECT_EQ(cleanups(), 0u);
  EXPECT_TRUE(historyRows().empty());
  ASSERT_TRUE(session->lastPaste());
  // The snippet's paste is remembered, but pastedText stays unset, so it isn't watched.
  EXPECT_FALSE(session->utterance().pastedText);  // not watched

  // In a command it is not expanded: it is the model's instruction.
  speech.script({ScriptedSpeechServer::transcript("my address")});
  chat.reply(ChatCompletionsServer::answer("Written by the model"));
  dictate(HotkeyMode::command);
  ASSERT_EQ(cleanups(), 1u);
  EXPECT_NE(chat.bodies().back().dump().find("my address"), std::string::npos);
  EXPECT_EQ(session->lastOutput(), "Written by the model");
  EXPECT_TRUE(historyRows().empty());

  // Raw mode: the tidied transcript, no model.
  AppSettings::shared().setDictationOutputMode(DictationOutputMode::raw);
  speech.script({ScriptedSpeechServer::transcript("plain words.")});
  dictate();
  EXPECT_EQ(session->lastOutput(), "plain words.");
  // Raw mode sends no model request: the count is still the single one from the command.
  EXPECT_EQ(cleanups(), 1u);
  EXPECT_EQ(historyRows().size(), 1u);

  // Another application came to the front: copied, told, not recorded.
  speech.script({ScriptedSpeechServer::transcript("for the editor")});
  synth->clear();
  startRecording();
  speak(1.0);
  // The browser comes to the front after speaking and before the stop.
  workspace->setFrontmost(kBrowser);
  session->stop();
  ASSERT_TRUE(waitFor([&] { return session->state() == RecognitionState::idle; }));
  EXPECT_TRUE(synth->posted().empty());
  EXPECT_EQ(pasteboard->string(), "for the editor");
  // Text copied because the app changed isn't marked transient, unlike a paste.
  EXPECT_FALSE(pasteboard->hasType(Pasteboard::transientType));
  EXPECT_EQ(session->floatingPanel().model().toastText(), "App changed — text copied");
  // The history count is still the one row from the raw-mode dictation.
  EXPECT_EQ(historyRows().size(), 1u);
  EXPECT_EQ(session->lastOutput(), "for the editor");
}

TEST_F(RecordingSessionTest, PromptSituationTakesRecentDictationsOfTheSameApp) {
  make();
  auto& store = SessionStore::shared();
  auto log = [&](double ago, const std::string& app, const std::string& text) {
    // Each entry is logged ago seconds before the fake clock's now.
    auto when = clock->now() - std::chrono::duration_cast<TimePoint::duration>(Duration(ago));
    store.queue().sync([&] {
      return store.logEntry("org.test." + app, app, when, text, text, false, EntryKind::dictation, std::nullopt);
    });
  };
  // At 1000 s this entry is too old; the 600 s and 300 s entries are returned oldest first.
  log(1000, "Editor", "too old");
  log(600, "Editor", "first");
  log(300, "Editor", "second");
  session->utterance().bundleID = "org.test.Editor";
  session->utterance().windowTitle = "Notes";
  auto situation = session->promptSituation();
  EXPECT_EQ(situation.app, "Editor");
  EXPECT_EQ(situation.window, "Notes");
  EXPECT_EQ(situation.recent, (std::vector<std::string>{"first", "second"}));

  // Three newer dictations elsewhere hide them: the limit comes first.
  for (int i = 0; i < 3; ++i) log(100 - i, "Browser", "elsewhere");
  EXPECT_TRUE(session->promptSituation().recent.empty());
  // No history read for an excluded application.
  AppSettings::shared().setSessionBlacklist({"org.test.Editor"});
  // With the editor excluded, the prompt gets no recent dictations.
  EXPECT_TRUE(session->promptSituation().recent.empty());
}

TEST_F(RecordingSessionTest, AutoSendFollowsTheGlobalSwitchAndTheProfile) {
  struct Case {
    bool global;
    std::optional<AppProfile> profile;
    std::optional<std::pair<SendKeyType, double>> expected;
  };
  const AppProfile on{"org.test.Editor", "Editor", SendKeyType::cmdEnter, true, std::nullopt};
  const AppProfile onWithDelay{"org.test.Editor", "Editor", SendKeyType::enter, true, 0.5};
  const AppProfile off{"org.test.Editor", "Editor", SendKeyType::enter, false, 1.0};
  // Global off skips even with the profile on; global on with no profile sends Return after the
  // global 3.0 s; a profile without a delay keeps 3.0 s but uses its cmdEnter; a profile delay of
  // 0.5 overrides; a profile that is off skips.
  const Case cases[] = {
      {false, on, std::nullopt},
      {true, std::nullopt, std::pair{SendKeyType::enter, 3.0}},
      {true, on, std::pair{SendKeyType::cmdEnter, 3.0}},
      {true, onWithDelay, std::pair{SendKeyType::enter, 0.5}},
      {true, off, std::nullopt},
  };
  make();
  for (const auto& c : cases) {
    AppSettings::shared().setAutoSend(c.global);
    AppSettings::shared().setAutoSendDelay(3.0);
    synth->clear();
    testing::internal::CaptureStderr();
    session->commit("text", "org.test.Editor", c.profile);
    // The countdown is handed over 0.05 s after the commit.
    advance(0.05);
    std::string logged = testing::internal::GetCapturedStderr();
    if (!c.expected) {
      EXPECT_FALSE(session->preSendController().isPending());
      EXPECT_NE(logged.find("Auto-send skipped (app=org.test.Editor)"), std::string::npos) << logged;
      continue;
    }
    ASSERT_TRUE(session->preSendController().isPending());
    // One hundredth of a second before the delay, nothing has gone out.
    advance(c.expected->second - 0.01);
    EXPECT_TRUE(synth->posted().empty());
    advance(0.01);
    // Only cmdEnter adds the command flag to Return.
    std::uint64_t flags = c.expected->first == SendKeyType::cmdEnter ? KeySynth::commandFlag : 0;
    EXPECT_EQ(synth->posted(), (std::vector<PostedKey>{key(KeySynth::keyReturn, true, flags),
                                                       key(KeySynth::keyReturn, false, flags)}));
  }
  // Without a bundle id the skip names "unknown".
  AppSettings::shared().setAutoSend(false);
  testing::internal::CaptureStderr();
  // With no bundle id, the skip message names the app "unknown".
  session->commit("text", std::nullopt, std::nullopt);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Auto-send skipped (app=unknown)"), std::string::npos);
}

// ---- The paste ----

class PasteTest : public RecordingSessionTest {
 protected:
  void SetUp() override {
    RecordingSessionTest::SetUp();
    make();
  }
  // Whether the keystroke went out; nullopt while the paste has not called back.
  std::optional<bool> paste(const std::string& text) {
    // Shared so the callback can write the result whether it runs at once or later; if it hasn't
    // run yet, the helper returns nullopt.
    auto posted = std::make_shared<std::optional<bool>>();
    session->paste(text, [posted](bool p) { *posted = p; });
    return *posted;
  }
};

TEST_F(PasteTest, ABurstBringsBackWhatWasThereBeforeTheFirstPaste) {
  // The user's clipboard has three types, and all of them must come back.
  pasteboard->simulateCopy({{{"text/plain;charset=utf-8", "mine"}, {"text/html", "<b>mine</b>"}, {"x-app", "\x01"}}});
  paste("one");
  advance(0.3);
  paste("two");
  // The second paste came at 0.3 s, so at 0.85 s it is 0.55 s old and its text is still there.
  advance(0.55);
  EXPECT_EQ(pasteboard->string(), "two");
  // At 0.9 s, 0.6 s after the second paste, the clipboard from before the first paste comes back
  // in full.
  advance(0.05);
  EXPECT_EQ(pasteboard->items(), (std::vector<PasteboardItem>{
                                     {{"text/plain;charset=utf-8", "mine"}, {"text/html", "<b>mine</b>"}, {"x-app", "\x01"}}}));
}

TEST_F(PasteTest, AUserCopyAfterAPasteWinsAlsoWithASecondPaste) {
  pasteboard->simulateCopyText("before");
  paste("one");
  advance(0.2);
  // A copy by the user 0.2 s after the paste isn't overwritten when the restore time comes.
  pasteboard->simulateCopyText("copied by the user");
  advance(0.6);
  EXPECT_EQ(pasteboard->string(), "copied by the user");

  paste("two");
  advance(0.2);
  // The user copies 0.2 s after "two", then "three" follows 0.1 s later.
  pasteboard->simulateCopyText("copied again");
  advance(0.1);
  paste("three");  // snapshots anew: the user's copy comes back
  advance(0.6);
  EXPECT_EQ(pasteboard->string(), "copied again");
}

TEST_F(PasteTest, EmptyAndConcealedClipboards) {
  // An empty clipboard is restored as empty.
  paste("one");
  advance(0.6);
  EXPECT_TRUE(pasteboard->items().empty());

  // The clipboard holds concealed content; after 0.6 s the pasted text is still there, still
  // marked transient, and the concealed text isn't restored.
  pasteboard->simulateCopy({{{"text/plain;charset=utf-8", "secret"}, {Pasteboard::concealedType, ""}}});
  paste("two");
  advance(0.6);
  EXPECT_EQ(pasteboard->string(), "two");
  EXPECT_TRUE(pasteboard->hasType(Pasteboard::transientType));
}

TEST_F(PasteTest, ANonLatinLayoutIsSwitchedForTheKeystrokeAndBackAfter) {
  // The current layout "ru" is switched to "us" for the keystroke, not to "de".
  sources->setSources({{"ru", false, true}, {"de", true, true}, {"us", true, true}}, "ru");
  paste("text");
  EXPECT_EQ(sources->selections(), std::vector<std::string>{"us"});
  // The layout switch adds a second 0.05 s pause before the keystroke.
  EXPECT_EQ(pauses, (std::vector<double>{0.05, 0.05}));
  // The layout goes back 0.3 s after the paste: at 0.29 s it is still "us".
  advance(0.29);
  EXPECT_EQ(sources->current()->identifier, "us");
  advance(0.01);
  EXPECT_EQ(sources->current()->identifier, "ru");

  // No ASCII layout at all: Ctrl+V still goes out.
  sources->setSources({{"ru", false, true}}, "ru");
  synth->clear();
  paste("text");
  // With only "ru" available the keystroke still goes out as a V down and up.
  EXPECT_EQ(synth->posted().size(), 2u);
}

TEST_F(PasteTest, AKeystrokeThatCannotBePostedLeavesTheTextOnTheClipboard) {
  pasteboard->simulateCopyText("before");
  synth->setPostingWorks(false);
  paste("dictated");
  advance(1.0);
  // When the keystroke can't be posted, the dictated text stays on the clipboard instead of being
  // restored.
  EXPECT_EQ(pasteboard->string(), "dictated");
}

TEST_F(RecordingSessionTest, ADictationWhoseKeystrokeCannotBePostedIsCopiedNotDelivered) {
  AppSettings::shared().setAutoSend(true);
  speech.script({ScriptedSpeechServer::transcript("hello there.")});
  chat.reply(ChatCompletionsServer::answer("Hello there."));
  synth->setPostingWorks(false);
  make();
  dictate();
  // The keystroke failed, so the text is copied, nothing is recorded or remembered as the last
  // paste, and no send is started.
  EXPECT_EQ(pasteboard->string(), "Hello there.");
  EXPECT_EQ(session->floatingPanel().model().toastText(), "App changed — text copied");
  EXPECT_TRUE(historyRows().empty());
  EXPECT_FALSE(session->lastPaste());
  EXPECT_FALSE(session->utterance().pastedText);
  advance(5.0);
  EXPECT_FALSE(session->preSendController().isPending());
}

// Terminals of the xterm family paste the primary selection with Shift+Insert:
// the text goes there too, and what was there comes back like the clipboard.
TEST_F(PasteTest, TheXtermFamilyIsLentThePrimarySelectionToo) {
  // A primary selection is installed beside the clipboard and removed at the end of the test.
  auto primary = std::make_shared<FakePasteboard>();
  Pasteboard::installPrimary(primary);
  primary->simulateCopyText("selected by the user");
  pasteboard->simulateCopyText("copied by the user");
  std::optional<std::string> primaryAtPaste;
  synth->setOnPost([&](const PostedKey& k) {
    // Records the primary selection at each key-down, so each case sees what a Shift+Insert would
    // have pasted.
    if (k.keyDown) primaryAtPaste = primary->string();
  });
  // xterm and urxvt get the dictated text in the primary selection; gnome-terminal and the editor
  // keep the user's selection.
  const std::vector<std::pair<RunningApplication, std::optional<std::string>>> cases{
      {{300, "XTerm", "xterm", 33}, "dictated"},
      {{301, "URxvt", "urxvt", 34}, "dictated"},
      {{302, "Gnome-terminal", "gnome-terminal", 35}, "selected by the user"},
      {kEditor, "selected by the user"},
  };
  for (const auto& [front, seen] : cases) {
    SCOPED_TRACE(front.bundleIdentifier);
    workspace->setFrontmost(front);
    primaryAtPaste.reset();
    ASSERT_EQ(paste("dictated"), true);
    EXPECT_EQ(primaryAtPaste, seen);
    EXPECT_EQ(pasteboard->string(), "dictated");
    advance(0.6);
    // 0.6 s after each paste both the primary selection and the clipboard are back to the user's.
    EXPECT_EQ(primary->string(), "selected by the user");
    EXPECT_EQ(pasteboard->string(), "copied by the user");
  }
  Pasteboard::installPrimary(nullptr);
}

// A clipboard whose owner answers only when the test says so.
class HeldPasteboard final : public Pasteboard {
 public:
  // Writes, clears and change counts go to an inner fake, while reads are held for the test to
  // answer.
  FakePasteboard board;
  std::function<void(std::optional<std::vector<PasteboardItem>>)> pending;
  std::vector<PasteboardItem> items() override {
    // A blocking read fails the test, so only the readItems path may be used.
    ADD_FAILURE() << "the clipboard was read in a way that waits for its owner";
    return board.items();
  }
  void readItems(std::function<void(std::optional<std::vector<PasteboardItem>>)> done) override {
    // The read is held until the test calls the stored callback with an answer, or with nullopt
    // for no answer.
    pending = std::move(done);
  }
  void clearContents() override { board.clearContents(); }
  void writeItems(const std::vector<PasteboardItem>& items) override { board.writeItems(items); }
  std::int64_t changeCount() override { return board.changeCount(); }
};

TEST_F(PasteTest, AClipboardOwnerThatDoesNotAnswerHoldsUpNothing) {
  auto held = std::make_shared<HeldPasteboard>();
  Pasteboard::install(held);
  held->board.simulateCopyText("the owner's");
  struct Row {
    const char* name;
    std::optional<std::vector<PasteboardItem>> answer;
    std::string afterwards;
  };
  // A late answer lets the owner's text be restored; with no answer there is nothing to restore,
  // and the dictated text stays.
  const Row rows[] = {
      {"answers late", std::vector<PasteboardItem>{{{Pasteboard::plainTextType, "the owner's"}}}, "the owner's"},
      {"never answers in time", std::nullopt, "dictated"},  // nothing to give back
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    synth->clear();
    // The callback hasn't run while the read is held, and no key is posted before the answer.
    EXPECT_EQ(paste("dictated"), std::nullopt);
    ASSERT_TRUE(held->pending);
    EXPECT_TRUE(synth->posted().empty());  // the text is not there yet
    // Answers the held read and clears pending in one step.
    std::exchange(held->pending, nullptr)(row.answer);
    EXPECT_EQ(synth->posted().size(), 2u);
    advance(0.6);
    EXPECT_EQ(held->board.string(), row.afterwards);
    // Puts the owner's text back for the next row.
    held->board.simulateCopyText("the owner's");
  }
  Pasteboard::install(nullptr);
}

// Pastes asked while one is on its way go out after it, each with its own
// text on the clipboard at its keystroke.
TEST_F(PasteTest, PastesAskedTogetherGoOutOneAfterTheOther) {
  auto held = std::make_shared<HeldPasteboard>();
  Pasteboard::install(held);
  std::vector<std::string> atKeystroke;
  synth->setOnPost([&](const PostedKey& k) {
    if (k.keyDown) atKeystroke.push_back(held->board.string().value_or(""));
  });
  std::vector<std::string> answered;
  session->paste("one", [&](bool posted) { answered.push_back(posted ? "one" : "failed"); });
  session->paste("two", [&](bool posted) { answered.push_back(posted ? "two" : "failed"); });
  // Only one read is held for both pastes.
  ASSERT_TRUE(held->pending);
  EXPECT_TRUE(atKeystroke.empty());
  // The second is part of the first one's burst: it reads nothing and goes out right after.
  std::exchange(held->pending, nullptr)(std::vector<PasteboardItem>{{{Pasteboard::plainTextType, "mine"}}});
  EXPECT_FALSE(held->pending);
  // Each keystroke saw its own text on the clipboard, and the answers came back in order.
  EXPECT_EQ(atKeystroke, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(answered, (std::vector<std::string>{"one", "two"}));
  advance(0.6);
  // After 0.6 s the clipboard from before the first paste comes back.
  EXPECT_EQ(held->board.string(), "mine");  // what was there before the first
  Pasteboard::install(nullptr);
}

// Outside tests the pauses and the keystroke run on the session's own thread:
// the main loop goes on, and the answer comes back through it.
TEST_F(RecordingSessionTest, ThePastesPausesAndKeystrokeRunOffTheMainThread) {
  // The session is built here, without the fixture's make, with a pause hook that records which
  // thread each pause runs on.
  RecordingSession::Options options;
  options.panelView = view;
  options.vocabulary = &vocabulary;
  options.history = &SessionStore::shared();
  std::mutex mutex;
  std::vector<std::thread::id> threads;  // of each pause and key
  options.pause = [&](Duration) {
    std::lock_guard lock(mutex);
    threads.push_back(std::this_thread::get_id());
  };
  synth->setOnPost([&](const PostedKey&) {
    std::lock_guard lock(mutex);
    threads.push_back(std::this_thread::get_id());
  });
  session = std::make_unique<RecordingSession>(options);
  auto posted = std::make_shared<std::optional<bool>>();
  session->paste("dictated", [posted](bool p) { *posted = p; });
  // The paste returns before its callback runs; the answer comes later through the main loop.
  EXPECT_EQ(*posted, std::nullopt);
  ASSERT_TRUE(waitFor([&] { return posted->has_value(); }));
  EXPECT_EQ(*posted, true);
  std::lock_guard lock(mutex);
  // Three entries: one pause plus V down and up, none on the test's thread.
  ASSERT_EQ(threads.size(), 3u);  // a pause, V down, V up
  for (auto id : threads) EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_EQ(pasteboard->string(), "dictated");
}

TEST_F(PasteTest, OwnKeystrokesAreMarkedForTheKeyMonitor) {
  paste("a");
  paste("b");
  // Two pastes back to back count as injecting.
  EXPECT_TRUE(session->isInjecting());
  // 0.15 s later it is no longer injecting.
  advance(0.15);
  EXPECT_FALSE(session->isInjecting());
  // An extra end doesn't push the count below zero, so the next paste marks injecting again.
  session->endInjection();  // never below zero
  paste("c");
  EXPECT_TRUE(session->isInjecting());
}

// ---- The automatic send ----

TEST_F(PasteTest, AutoSendCountdownRules) {
  auto& send = session->preSendController();

  // Two schedules: only the second fires.
  send.schedule(SendKeyType::enter, "org.test.Editor", 1.0);
  testing::internal::CaptureStderr();
  // The second schedule replaces the first, and the log mentions the cancel.
  send.schedule(SendKeyType::cmdEnter, "org.test.Editor", 2.0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("cancel"), std::string::npos);
  // At 1.5 s the replaced 1.0 s countdown has not fired; at 2.0 s the new one sends.
  advance(1.5);
  EXPECT_TRUE(synth->posted().empty());
  advance(0.5);
  EXPECT_EQ(synth->posted().size(), 2u);
  // The session's own Return is flagged as its own for 0.15 s.
  EXPECT_TRUE(send.isFiringOwnEnter());
  advance(0.15);
  EXPECT_FALSE(send.isFiringOwnEnter());

  // Another app, or another window of the same app, in front: skipped.
  for (const auto& front : {kBrowser, RunningApplication{100, "org.test.Editor", "Editor", 99}}) {
    synth->clear();
    workspace->setFrontmost(kEditor);
    send.schedule(SendKeyType::enter, "org.test.Editor", 1.0);
    workspace->setFrontmost(front);
    advance(1.0);
    EXPECT_TRUE(synth->posted().empty());
    EXPECT_FALSE(send.isPending());
  }

  // Nothing with a bundle id in front at either end: sent.
  synth->clear();
  // With no front app and no bundle id for the send, the send goes out.
  workspace->setFrontmost(std::nullopt);
  send.schedule(SendKeyType::enter, std::nullopt, 1.0);
  advance(1.0);
  EXPECT_EQ(synth->posted().size(), 2u);

  // A key cancels; the user's own Return sends, and nothing more goes out.
  workspace->setFrontmost(kEditor);
  // Key codes 0 and 53 each cancel the countdown, and the user's own Return also cancels it so no
  // second Return goes out.
  for (std::uint16_t keyCode : {std::uint16_t{0}, std::uint16_t{53}, KeySynth::keyReturn}) {
    synth->clear();
    send.schedule(SendKeyType::enter, "org.test.Editor", 1.0);
    send.observeKeyDown(keyCode, 0);
    pump();
    EXPECT_FALSE(send.isPending()) << keyCode;
    advance(1.0);
    EXPECT_TRUE(synth->posted().empty()) << keyCode;
  }
}

TEST_F(PasteTest, AnOrdinaryStartCancelsAPendingSendAnAIClientsDoesNot) {
  auto& send = session->preSendController();
  send.schedule(SendKeyType::enter, "org.test.Editor", 5.0);
  // With an agent sink set, the next start is an AI client's dictation, which leaves the pending
  // send alone.
  session->setAgentSink([](Result<std::string, AgentError>) {});
  startRecording();
  EXPECT_TRUE(send.isPending());
  session->cancel();
  // After cancel the sink is used up, so this start is an ordinary one and cancels the pending
  // send.
  startRecording();
  EXPECT_FALSE(send.isPending());
  session->cancel();
}

}  // namespace
}  // namespace sayloom
