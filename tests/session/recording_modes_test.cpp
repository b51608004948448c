// The controller's other modes on the same bench as plain dictation:
// commands and translations, dictation for AI clients, live mode, amending
// the last dictation, and a kept recording transcribed again.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "audio/RecordingArchive.h"
#include "audio/TranscriptionRequest.h"
#include "platform/store/Defaults.h"
#include "support/SessionFixture.h"

namespace sayloom {
namespace {

using namespace std::chrono_literals;
using test::ChatCompletionsServer;
using test::kBrowser;
using test::kEditor;
using test::RecordingSessionTest;
using test::ScriptedSpeechServer;
using Reply = LoopbackServer::Reply;

// Each test gets a built session from SetUp, and every value the floating panel's partial text
// takes is appended to labelsSeen, so a mode's progress label can be checked after later text has
// replaced it.
class ModesTest : public RecordingSessionTest {
 protected:
  void SetUp() override {
    RecordingSessionTest::SetUp();
    make();
    // The observation is held in the labels member; a cleared partial text is recorded as an empty
    // string through value_or.
    labels = session->floatingPanel().model().observe([this](FloatingPanelModel::Field field) {
      if (field == FloatingPanelModel::Field::partialText) {
        labelsSeen.push_back(session->floatingPanel().model().partialText().value_or(""));
      }
    });
  }

  // Runs `f` on a worker, pumping the main queue until it answers.
  template <class F>
  auto onWorker(F f) {
    // std::launch::async forces a separate thread, so the call runs while this thread keeps
    // pumping the main queue inside waitFor instead of the call running lazily at get().
    auto future = std::async(std::launch::async, std::move(f));
    // After 20 s the expectation fails, but future.get() below still blocks until the worker
    // returns.
    EXPECT_TRUE(waitFor([&] { return future.wait_for(0s) == std::future_status::ready; }, 20s));
    return future.get();
  }
  // A dictation pasted into the editor; `age` seconds old when the next
  // dictation (which lasts one second) ends.
  void pastedEarlier(const std::string& text, double age) {
    // The spoken and final text are the same string, and the paste is tied to the editor's bundle
    // id.
    session->deliver(text, text, "org.test.Editor", std::nullopt, std::nullopt);
    // The next dictation adds one second, so for example age 30 advances 29 s here and the paste
    // is 30 s old when that dictation ends.
    advance(age - 1.0);
  }

  FloatingPanelModel::Observation labels;
  std::vector<std::string> labelsSeen;
};

// ---- Commands and translations ----

TEST_F(ModesTest, CommandLabelsAndSelections) {
  chat.reply(ChatCompletionsServer::answer("Dear Ann,"));
  speech.script({ScriptedSpeechServer::transcript("write a greeting")});
  accessibility->update(editorField, [](FakeAccessibility::Node& field) {
    // With only spaces and a newline selected, the request body must not carry a "Selected text"
    // part, and the label is "Writing…" rather than "Editing selection…".
    field.value = "  \n ";  // only white space selected: no selection
    field.selectedRange = Utf16Range{0, 4};
  });
  startRecording(HotkeyMode::command);
  speak(1.0);
  session->stop();
  ASSERT_TRUE(waitFor([&] { return session->state() == RecognitionState::idle; }));
  EXPECT_NE(std::find(labelsSeen.begin(), labelsSeen.end(), "Writing…"), labelsSeen.end());
  ASSERT_EQ(cleanups(), 1u);
  EXPECT_EQ(chat.bodies().back().dump().find("Selected text"), std::string::npos);
  EXPECT_EQ(session->lastOutput(), "Dear Ann,");
  // The clipboard still holds the answer because the restore of the user's clipboard has not run
  // yet.
  EXPECT_EQ(pasteboard->string(), "Dear Ann,");  // pasted, restore pending
  ASSERT_TRUE(session->lastPaste());

  // A real selection is edited; the body carries it.
  labelsSeen.clear();
  speech.script({ScriptedSpeechServer::transcript("make it formal")});
  accessibility->update(editorField, [](FakeAccessibility::Node& field) {
    field.value = "hi ann";
    field.selectedRange = Utf16Range{0, 6};
  });
  startRecording(HotkeyMode::command);
  speak(1.0);
  session->stop();
  ASSERT_TRUE(waitFor([&] { return session->state() == RecognitionState::idle; }));
  EXPECT_NE(std::find(labelsSeen.begin(), labelsSeen.end(), "Editing selection…"), labelsSeen.end());
  EXPECT_NE(chat.bodies().back().dump().find("hi ann"), std::string::npos);
  // Neither command run adds a history row.
  EXPECT_TRUE(historyRows().empty());
  advance(5);
  // Five seconds later no automatic send is pending, so a command's output does not start the send
  // countdown.
  EXPECT_FALSE(session->preSendController().isPending());
}

TEST_F(ModesTest, AnUnreadableSelectionIsCopiedThroughTheClipboard) {
  // With no focused field the selection can't be read through accessibility, so the session must
  // fall back to copying it.
  accessibility->setFocus(std::nullopt);  // the field says nothing
  chat.reply(ChatCompletionsServer::answer("Shorter"));
  pasteboard->simulateCopyText("the user's clipboard");
  // When the synthesized C key-down goes out, the fake clipboard changes as a real copy would,
  // replacing the user's clipboard text.
  synth->setOnPost([&](const PostedKey& k) {
    if (k.keyCode == KeySynth::keyC && k.keyDown) pasteboard->simulateCopyText("a long selected sentence");
  });
  speech.script({ScriptedSpeechServer::transcript("make it shorter")});
  startRecording(HotkeyMode::command);
  speak(1.0);
  session->stop();
  // The copy waits on the clock for the clipboard to change.
  ASSERT_TRUE(waitFor([&] {
    // Each poll moves the fake clock 50 ms so the copy's wait on the clipboard can make progress;
    // the loop ends once the clean-up request has been sent.
    clock->advance(0.05s);
    return cleanups() == 1;
  }));
  // The copied sentence, not the user's earlier clipboard text, must reach the model.
  EXPECT_NE(chat.bodies().back().dump().find("a long selected sentence"), std::string::npos);
  ASSERT_TRUE(waitFor([&] { return session->state() == RecognitionState::idle; }));
  EXPECT_NE(std::find(labelsSeen.begin(), labelsSeen.end(), "Editing selection…"), labelsSeen.end());
  EXPECT_EQ(session->lastOutput(), "Shorter");
}

TEST_F(ModesTest, AFailedTranslationKeepsWhatWasSaidForPasteLast) {
  // The translation request fails with HTTP 503, which must be logged and surfaced while the
  // spoken words are kept.
  chat.reply(Reply::json(R"({"error":"busy"})", 503));
  speech.script({ScriptedSpeechServer::transcript("guten morgen")});
  // Standard error is captured only around the dictation, so the check below reads just that run's
  // log.
  testing::internal::CaptureStderr();
  dictate(HotkeyMode::translate);
  std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::find(labelsSeen.begin(), labelsSeen.end(), "Translating…"), labelsSeen.end());
  EXPECT_NE(logged.find("translate failed: "), std::string::npos) << logged;
  // lastOutput keeps the untranslated transcript, which the error text says Ctrl+Alt+V will paste.
  EXPECT_EQ(session->lastOutput(), "guten morgen");
  auto error = session->floatingPanel().model().errorText();
  ASSERT_TRUE(error);
  EXPECT_NE(error->find(" — Ctrl+Alt+V pastes what you said"), std::string::npos);
  // Nothing is typed when the translation fails.
  EXPECT_TRUE(synth->posted().empty());
  advance(3.0);
  // The error is gone once three seconds have passed.
  EXPECT_EQ(session->floatingPanel().model().errorText(), std::nullopt);
}

TEST_F(ModesTest, ACommandAnswerForAnAppThatLeftTheFrontIsCopied) {
  // The answer is held back 0.3 s so the front app can change after the request is sent but before
  // the answer arrives.
  chat.reply(ChatCompletionsServer::answer("Answer").after(0.3s));
  speech.script({ScriptedSpeechServer::transcript("reply to this")});
  startRecording(HotkeyMode::command);
  speak(1.0);
  session->stop();
  ASSERT_TRUE(waitFor([&] { return cleanups() == 1; }));
  // The browser comes to the front while the answer is pending, so the answer must be copied
  // instead of typed.
  workspace->setFrontmost(kBrowser);
  ASSERT_TRUE(waitFor([&] { return session->state() == RecognitionState::idle; }));
  EXPECT_TRUE(synth->posted().empty());
  EXPECT_EQ(pasteboard->string(), "Answer");
  EXPECT_EQ(session->floatingPanel().model().toastText(), "App changed — text copied");
}

// ---- AI clients ----

TEST_F(ModesTest, InsertingForAnAIClient) {
  // Trailing line breaks, including the "\r\n" pair, are trimmed: "hi\nthere\n\r\n" goes to the
  // clipboard as "hi\nthere".
  auto inserted = onWorker([&] { return session->insertForAgent("hi\nthere\n\r\n"); });
  EXPECT_TRUE(inserted.ok());
  EXPECT_EQ(pasteboard->string(), "hi\nthere");
  // An insertion for an AI client is not remembered as the last paste.
  EXPECT_FALSE(session->lastPaste());

  struct Refusal {
    std::function<void()> arrange;
    std::string message;
  };
  // Each refusal sets up its state and is then checked by message; the second one starts a
  // recording that stays running after the loop.
  const Refusal refusals[] = {
      {[&] { AppSettings::shared().setSessionBlacklist({"org.test.Editor"}); },
       "The app in front is on Sayloom's excluded list"},
      {[&] {
         AppSettings::shared().setSessionBlacklist({});
         startRecording();
       },
       "Sayloom is busy with a dictation"},
  };
  for (const auto& refusal : refusals) {
    refusal.arrange();
    auto result = onWorker([&] { return session->insertForAgent("text"); });
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, refusal.message);
  }
  // A password field has the focus.
  AppSettings::shared().setSessionBlacklist({});
  // Ends the recording begun by the second refusal, so the password field is the only reason left
  // to refuse.
  session->cancel();
  accessibility->update(editorField, [](FakeAccessibility::Node& field) { field.role = "password text"; });
  auto secure = onWorker([&] { return session->insertForAgent("secret"); });
  ASSERT_FALSE(secure.ok());
  EXPECT_EQ(secure.error().message, "A password field is active");
  // The field was read off the main queue: the UI never waited on it.
  EXPECT_GT(accessibility->callCount(), 0);
  EXPECT_EQ(accessibility->mainThreadCallCount(), 0);
  startRecording();

  // A dictation asked for while one runs.
  auto busy = onWorker([&] { return session->dictateForAgent(10); });
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().message, "Sayloom is busy with another dictation");
  EXPECT_EQ(session->state(), RecognitionState::recording);
  session->cancel();
}

TEST_F(ModesTest, DictatingForAnAIClientEndsAtItsLimitOrEarlier) {
  // Silence until the limit: stopped at 3 s, nothing heard.
  auto silent = std::async(std::launch::async, [&] { return session->dictateForAgent(3); });
  ASSERT_TRUE(waitFor([&] { return session->dictationEngine().isRecording(); }));
  // At 2.9 s the 3 s limit has not been reached, so it is still recording.
  advance(2.9);
  EXPECT_EQ(session->state(), RecognitionState::recording);
  // The last 0.1 s reaches the limit; with nothing heard, the client gets the cancelled message
  // rather than text.
  advance(0.1);
  ASSERT_TRUE(waitFor([&] { return silent.wait_for(0s) == std::future_status::ready; }));
  auto result = silent.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, RecordingSession::agentCancelledMessage);

  // Ended early by the user: the text; the later limit does nothing.
  speech.script({ScriptedSpeechServer::transcript("for the assistant")});
  chat.reply(ChatCompletionsServer::answer("For the assistant."));
  auto early = std::async(std::launch::async, [&] { return session->dictateForAgent(60); });
  // Speaking only starts once the engine's tap is installed, so the second of audio reaches the
  // recording.
  ASSERT_TRUE(waitFor([&] {
    return session->state() == RecognitionState::recording && session->dictationEngine().isRecording() &&
           input->lastEngine()->tapInstalled();
  }));
  speak(1.0);
  // A kept recording can be transcribed for a client meanwhile.
  auto item = RecordingArchive::keep(TranscriptionRequest::audio(test::pcmBytes(1.0)), "en");
  ASSERT_TRUE(item);
  auto transcript =
      onWorker([&] { return session->transcribeForAgent(SpeechTranscriber::AudioSource::recording(*item)); });
  ASSERT_TRUE(transcript.ok());
  // The kept recording's transcript comes back as recognised, without the clean-up answer, and the
  // live dictation keeps recording.
  EXPECT_EQ(*transcript, "for the assistant");
  EXPECT_EQ(session->state(), RecognitionState::recording);

  advance(5);
  // The user stops well before the 60 s limit; the client gets the clean-up answer and no keys are
  // typed.
  session->stop();
  ASSERT_TRUE(waitFor([&] { return early.wait_for(0s) == std::future_status::ready; }));
  auto text = early.get();
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "For the assistant.");
  EXPECT_TRUE(synth->posted().empty());
  // Advancing past the original 60 s limit must not start or end anything further.
  advance(60);
  EXPECT_EQ(session->state(), RecognitionState::idle);
}

// ---- Live mode ----

TEST_F(ModesTest, LiveSegmentsAreTypedInOrderAndRecordedAsOne) {
  AppSettings::shared().setSelectedLanguage("en");
  // The first recognition is slow, the second fast: still typed in order.
  chat.reply(Reply::json(R"({"error":"off"})", 500));  // the clean-up is offline: the plain text is used
  std::vector<std::string> typed;
  // The clipboard is read at each V key-down to record the text each paste typed.
  synth->setOnPost([&](const PostedKey& k) {
    if (k.keyCode == KeySynth::keyV && k.keyDown) typed.push_back(pasteboard->string().value_or(""));
  });
  startRecording(HotkeyMode::live);
  // The first answer is delayed 0.4 s and the second is immediate, so typing order has to follow
  // segment order, not answer order.
  speech.script({ScriptedSpeechServer::transcript("Hello there").after(0.4s),
                 ScriptedSpeechServer::transcript("general Kenobi"), ScriptedSpeechServer::transcript("")});
  EXPECT_TRUE(session->utterance().live);
  EXPECT_TRUE(session->utterance().liveNotice);
  // The live notice is stored as shown on this first run, which is why the later run shows no
  // notice.
  EXPECT_EQ(Defaults::standard().getBool(RecordingSession::liveShownKey), true);

  // Going by the 0.4 s in the comment, 12,800 bytes means 32,000 bytes per second; this short
  // segment is dropped without an upload.
  session->enqueueLiveSegment(Bytes(12'800, 1), true, false);  // 0.4 s while recording: dropped
  session->enqueueLiveSegment(test::pcmBytes(1.0), true, false);
  session->enqueueLiveSegment(test::pcmBytes(1.0), true, false);
  // Four posted keys are two pastes, a V down and up each; the dropped segment leaves two uploads.
  ASSERT_TRUE(waitFor([&] { return synth->posted().size() == 4; }));
  EXPECT_EQ(speech.uploadCount(), 2u);
  // The second segment is typed with a leading space so it joins the first.
  EXPECT_EQ(typed, (std::vector<std::string>{"Hello there", " general Kenobi"}));
  session->stop();
  ASSERT_TRUE(waitFor([&] { return session->state() == RecognitionState::idle; }));
  auto rows = historyRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].kind, EntryKind::live);
  // The whole run is kept as one live history row with the segments joined, and it is not
  // remembered as the last paste.
  EXPECT_EQ(rows[0].finalText, "Hello there general Kenobi");
  EXPECT_EQ(session->lastOutput(), "Hello there general Kenobi");
  EXPECT_FALSE(session->lastPaste());

  // The consent line shows on the first live run only.
  startRecording(HotkeyMode::live);
  // The consent notice is off on the second live run because the flag is already stored.
  EXPECT_FALSE(session->utterance().liveNotice);
  session->cancel();
}

TEST_F(ModesTest, LiveAppSwitchHoldsTheRestAndCopiesIt) {
  AppSettings::shared().setSelectedLanguage("en");
  // Raw output mode means each segment is used as recognised, without clean-up.
  AppSettings::shared().setDictationOutputMode(DictationOutputMode::raw);
  startRecording(HotkeyMode::live);
  speech.script({ScriptedSpeechServer::transcript("one"), ScriptedSpeechServer::transcript("two"),
                 ScriptedSpeechServer::transcript("three")});
  session->enqueueLiveSegment(test::pcmBytes(1.0), true, false);
  // The first segment is typed as one paste, a V down and up.
  ASSERT_TRUE(waitFor([&] { return synth->posted().size() == 2; }));
  workspace->setFrontmost(kBrowser);
  session->enqueueLiveSegment(test::pcmBytes(1.0), true, false);
  ASSERT_TRUE(waitFor([&] { return speech.uploadCount() == 2; }));
  // The 0.3 s run gives the second segment's answer time to arrive while the browser is in front.
  main->runFor(0.3s);  // the second piece is held back by now
  workspace->setFrontmost(kEditor);  // back again: still held
  session->enqueueLiveSegment(test::pcmBytes(1.0), true, false);
  ASSERT_TRUE(waitFor([&] { return speech.uploadCount() == 3; }));
  session->stop();
  ASSERT_TRUE(waitFor([&] { return session->state() == RecognitionState::idle; }));
  // Only the first paste went out; the held " two" and the later " three" are joined on the
  // clipboard, while history keeps the whole run.
  EXPECT_EQ(synth->posted().size(), 2u);
  EXPECT_EQ(pasteboard->string(), " two three");
  EXPECT_EQ(session->lastOutput(), " two three");
  EXPECT_EQ(session->floatingPanel().model().toastText(), "App changed — the rest is copied");
  ASSERT_EQ(historyRows().size(), 1u);
  EXPECT_EQ(historyRows()[0].finalText, "one two three");
}

TEST_F(ModesTest, LiveEndingsFailuresSilenceAndEscape) {
  // A failing segment (the server refuses and the device has no "mixed"):
  // counted, the next segment gets one attempt, the end says so.
  speech.script({ScriptedSpeechServer::status(401)});
  startRecording(HotkeyMode::live);
  session->enqueueLiveSegment(test::pcmBytes(1.0), true, false);
  session->enqueueLiveSegment(test::pcmBytes(1.0), true, false);
  session->stop();
  ASSERT_TRUE(waitFor([&] { return session->state() == RecognitionState::idle; }));
  // The run produced no text, so there is no history row.
  EXPECT_EQ(session->floatingPanel().model().errorText(), "2 part(s) failed — saved in menu → Recent Recordings");
  EXPECT_TRUE(historyRows().empty());

  // Nothing said in a whole run that was not short.
  session->floatingPanel().model().setErrorText(std::nullopt);
  speech.script({ScriptedSpeechServer::transcript("")});
  startRecording(HotkeyMode::live);
  // A full second passes, so the run isn't too short for the "Didn't catch that" hint.
  advance(1.0);
  // At 32,000 bytes per second this is one second of all-zero audio.
  session->enqueueLiveSegment(Bytes(32'000, 0), false, false);
  session->stop();
  ASSERT_TRUE(waitFor([&] { return session->state() == RecognitionState::idle; }));
  EXPECT_EQ(session->floatingPanel().model().toastText(), "Didn't catch that");

  // Escape while a segment is being recognised: nothing more is typed.
  speech.script({ScriptedSpeechServer::transcript("too late").after(0.3s)});
  synth->clear();
  startRecording(HotkeyMode::live);
  // The count is taken before the segment, since earlier runs already uploaded.
  const auto uploads = speech.uploadCount();
  session->enqueueLiveSegment(test::pcmBytes(1.0), true, false);
  // Cancel only once this segment's upload has reached the server, while its 0.3 s delayed answer
  // is still pending.
  ASSERT_TRUE(speech.waitForUploads(uploads + 1));
  session->cancel();
  // 0.6 s is long enough for the delayed answer to arrive, yet no keys are typed.
  main->runFor(0.6s);
  EXPECT_TRUE(synth->posted().empty());
}

// ---- Amending ----

TEST_F(ModesTest, AnAmendmentReplacesTheOldTextInTheField) {
  chat.reply(ChatCompletionsServer::answer("See you on Monday"));
  speech.script({ScriptedSpeechServer::transcript("make it Monday")});
  struct Case {
    std::string old;
    // With refuses set, the field won't take a selection through accessibility, so the session
    // must select with Shift+Left.
    bool refuses;  // the field will not select: Shift+Left per character
    bool touched;
    // Number of Shift+Left presses expected.
    std::size_t shiftLefts;
    // Whether the amended text is expected to be pasted rather than copied.
    bool pasted;
  };
  const Case cases[] = {
      {"See you on Sunday", false, false, 0, true},
      {"See you on Sunday", true, false, 17, true},
      {std::string(2001, 'x'), true, false, 0, false},  // too long to select by keys
      {"See you on Sunday", false, true, 0, false},     // the user typed since
  };
  for (const auto& c : cases) {
    accessibility->update(editorField, [&](FakeAccessibility::Node& field) {
      field.value = "Dear Ann, " + c.old;
      // "Dear Ann, " is 10 characters, so the caret sits right after the old dictation at the end
      // of the field.
      field.selectedRange = Utf16Range{10 + c.old.size(), 0};
      field.refusesSelection = c.refuses;
    });
    // The old dictation is 30 s old when the amend ends, well inside the time an amend is allowed.
    pastedEarlier(c.old, 30);
    if (c.touched) session->markLastPasteTouched();
    synth->clear();
    dictate(HotkeyMode::amend);
    std::size_t lefts = 0, pastes = 0;
    for (const auto& k : synth->posted()) {
      // Counts only key-downs: Shift+Left presses and V presses.
      lefts += k.keyCode == KeySynth::keyLeftArrow && k.keyDown && k.flags == KeySynth::shiftFlag;
      pastes += k.keyCode == KeySynth::keyV && k.keyDown;
    }
    EXPECT_EQ(lefts, c.shiftLefts) << c.old.size() << " refuses " << c.refuses;
    EXPECT_EQ(pastes, c.pasted ? 1u : 0u) << c.old.size() << " refuses " << c.refuses;
    if (c.pasted) {
      ASSERT_TRUE(session->lastPaste());
      // The last paste now holds the amended text, so a further amend would change that.
      EXPECT_EQ(session->lastPaste()->text, "See you on Monday");  // a second amend works on it
    } else {
      EXPECT_EQ(session->floatingPanel().model().toastText(),
                "Couldn't find the last dictation — the change is copied");
      EXPECT_EQ(pasteboard->string(), "See you on Monday");
    }
    advance(1.0);
  }
}

TEST_F(ModesTest, AmendingTheLastDictation) {
  chat.reply(ChatCompletionsServer::answer("See you on Monday"));
  // At 599 s the paste is one second under the 600 s limit, so the amend is attempted and a
  // request is sent.
  pastedEarlier("See you on Sunday", 599);
  speech.script({ScriptedSpeechServer::transcript("make it Monday")});
  dictate(HotkeyMode::amend);
  ASSERT_EQ(cleanups(), 1u);
  // The old text is sent to the model as the text to change.
  EXPECT_NE(chat.bodies().back().dump().find("See you on Sunday"), std::string::npos);
  // Selecting the old text in the field is not possible here: copied.
  EXPECT_EQ(pasteboard->string(), "See you on Monday");
  EXPECT_EQ(session->floatingPanel().model().toastText(), "Couldn't find the last dictation — the change is copied");
  // The amend adds no history row of its own.
  EXPECT_EQ(historyRows().size(), 1u);  // only the earlier dictation

  // 600 s or more, another app, or nothing pasted: refused without a request.
  pastedEarlier("Old text", 600);
  dictate(HotkeyMode::amend);
  EXPECT_EQ(session->floatingPanel().model().errorText(),
            "Nothing dictated here to change — select text and use Super+Ctrl+Shift");
  EXPECT_EQ(cleanups(), 1u);
}

// ---- A kept recording again ----

TEST_F(ModesTest, AKeptRecordingTranscribedAgainGoesToTheClipboard) {
  // One second of PCM is kept in the archive with language "en".
  auto item = RecordingArchive::keep(TranscriptionRequest::audio(test::pcmBytes(1.0)), "en");
  ASSERT_TRUE(item);
  speech.script({ScriptedSpeechServer::transcript("again.")});
  // The clean-up fails with HTTP 500, so the result comes from the transcript, and it is expected
  // without its full stop: "again." becomes "again".
  chat.reply(Reply::json(R"({"error":"off"})", 500));
  session->retranscribe(*item);
  EXPECT_EQ(session->floatingPanel().model().partialText(), "Transcribing again…");
  // The second call comes while the first is still running and is ignored, which the single upload
  // below confirms.
  session->retranscribe(*item);  // busy: nothing
  ASSERT_TRUE(waitFor([&] { return session->state() == RecognitionState::idle; }));
  EXPECT_EQ(pasteboard->string(), "again");
  EXPECT_EQ(session->lastOutput(), "again");
  EXPECT_EQ(session->floatingPanel().model().toastText(), "Copied — Ctrl+Alt+V pastes it");
  EXPECT_EQ(speech.uploadCount(), 1u);

  // An empty transcript gives the "Didn't catch that" hint and leaves the earlier output in place.
  speech.script({ScriptedSpeechServer::transcript("")});
  session->retranscribe(*item);
  ASSERT_TRUE(waitFor([&] { return session->state() == RecognitionState::idle; }));
  EXPECT_EQ(session->floatingPanel().model().toastText(), "Didn't catch that");
  EXPECT_EQ(session->lastOutput(), "again");

  // The answer is delayed 0.3 s so the cancel lands while it is pending; the 0.5 s run lets it
  // arrive, and lastOutput still isn't replaced.
  speech.script({ScriptedSpeechServer::transcript("never copied").after(0.3s)});
  session->retranscribe(*item);
  session->cancel();
  main->runFor(0.5s);
  EXPECT_EQ(session->lastOutput(), "again");
}

}  // namespace
}  // namespace sayloom
