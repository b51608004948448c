/*
 * Builds a RecordingSession on fakes installed as members and on two loopback servers, with
 * helpers that drive a dictation step by step. SetUp resets the shared settings, profile and
 * history stores and points speech-to-text and the model at those servers. make() then builds the
 * session, and TearDown destroys it before the stores are reset. pump runs queued work on the main
 * queue, advance moves the fake clock and then pumps, and startRecording, speak and dictate chain
 * these into a whole dictation. Notifications are counted into stateChanges and sttErrors.
 */
#pragma once
// The dictation controller's test bench: the real engine on an in-memory
// microphone, a stand-in speech server and language model on 127.0.0.1,
// real SQLite stores, and the desktop's clipboard, keys, layouts and front
// window faked, on a fake clock and a manually pumped main queue.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/AudioCaptureSession.h"
#include "audio/DictationEngine.h"
#include "cleanup/VocabularyDB.h"
#include "core/AppProfileStore.h"
#include "core/AppSettings.h"
#include "core/Snippet.h"
#include "history/SessionStore.h"
#include "platform/audio/AudioMixer.h"
#include "platform/desktop/PermissionProbes.h"
#include "platform/desktop/Workspace.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/store/SecureStore.h"
#include "session/RecordingSession.h"
#include "support/ChatCompletionsServer.h"
#include "support/RecordingPanelView.h"
#include "support/ScriptedSpeechServer.h"
#include "support/TempHome.h"
#include "support/TestSupport.h"
#include "support/platform/FakeAccessibility.h"
#include "support/platform/FakeAudioInput.h"
#include "support/platform/FakeAudioMixer.h"
#include "support/platform/FakeClock.h"
#include "support/platform/FakeInputSources.h"
#include "support/platform/FakeKeySynth.h"
#include "support/platform/FakeModifierState.h"
#include "support/platform/FakePasteboard.h"
#include "support/platform/FakePermissionProbes.h"
#include "support/platform/FakeSecureStore.h"
#include "support/platform/FakeSpeechRecognizer.h"
#include "support/platform/FakeWorkspace.h"

namespace sayloom::test {

using namespace std::chrono_literals;

const RunningApplication kEditor{100, "org.test.Editor", "Editor", 11};
const RunningApplication kBrowser{200, "org.test.Browser", "Browser", 22};

// A 440 Hz sine at amplitude 3000 sampled at 16 kHz; 1.0 s gives 16000 samples.
inline std::vector<std::int16_t> tone(double seconds) {
  std::vector<std::int16_t> samples(static_cast<size_t>(seconds * 16000));
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(3000 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / 16000));
  }
  return samples;
}

// `seconds` of the tone as 16-bit little-endian PCM.
inline Bytes pcmBytes(double seconds) {
  Bytes bytes;
  for (auto s : tone(seconds)) {
    // Low byte first: sample -1 becomes 0xFFFF and is written as 0xff, 0xff. Each sample takes two
    // bytes, so 1 s is 32000 bytes.
    bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) & 0xff));
    bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8));
  }
  return bytes;
}

inline PostedKey key(std::uint16_t code, bool down, std::uint64_t flags) { return {code, down, flags}; }

class RecordingSessionTest : public TempHomeTest {
 protected:
  void SetUp() override {
    // The shared stores are reset before they are configured, so no setting carries over from
    // another test.
    AppSettings::resetSharedForTesting();
    AppProfileStore::resetSharedForTesting();
    SessionStore::resetSharedForTesting();
    auto& s = AppSettings::shared();
    s.setSttEngineType(STTEngineType::cloud);
    s.setSttEndpoint(speech.endpoint());
    s.setLlmEnabled(true);
    s.setLlmBaseURL(chat.baseURL());
    s.setLlmModel("test-model");
    s.setMuteSystemAudioWhileRecording(false);
    s.setShowsTextWhileSpeaking(false);
    probes->microphoneAnswer = PermissionProbes::Authorization::authorized;
    input->setFormat({16000, 1, AudioInput::SampleType::int16});
    AudioCaptureSession::shared().markStale();
    workspace->setFrontmost(kEditor);
    // The editor's focused field: empty, the caret at its start.
    editorField = accessibility->addField(accessibility->addWindow(kEditor.processIdentifier, "Editor"), "",
                                          Utf16Range{0, 0});
    accessibility->setFocus(editorField);
    sources->setSources({{"us", true, true}}, "us");
    observer = NotificationCenter::shared().addObserver(
        RecordingSession::stateChangedNotification, nullptr, [this](const auto&) { ++stateChanges; });
    errorObserver = NotificationCenter::shared().addObserver(
        RecordingSession::sttErrorNotification, nullptr,
        [this](const auto& n) { sttErrors.push_back(n.userInfo.value("message", "")); });
  }
  void TearDown() override {
    // The session holds a pointer to SessionStore::shared() (options.history), so it is destroyed
    // before that store is reset.
    session.reset();
    SessionStore::resetSharedForTesting();
    AppProfileStore::resetSharedForTesting();
    AppSettings::resetSharedForTesting();
  }

  RecordingSession& make() {
    RecordingSession::Options options;
    options.panelView = view;
    options.vocabulary = &vocabulary;
    options.history = &SessionStore::shared();
    // The session's pauses are only recorded here, as each Duration's count.
    options.pause = [this](Duration d) { pauses.push_back(d.count()); };
    options.typeInPlace = true;
    session = std::make_unique<RecordingSession>(options);
    return *session;
  }

  void pump() { main->runUntilIdle(); }
  bool waitFor(const std::function<bool()>& done, Duration timeout = 10s) { return main->runUntil(done, timeout); }
  void advance(double seconds) {
    // Moving the fake clock alone runs nothing; the pump that follows delivers the work that
    // became due.
    clock->advance(Duration(seconds));
    pump();
  }

  std::size_t warmUps() {
    std::size_t n = 0;
    // Only GETs are counted, so uploads (POSTs) do not count as warm-ups.
    for (const auto& r : speech.loopback().requests()) n += r.method == "GET";
    return n;
  }
  // Starts a dictation and waits until the microphone is open and the
  // engine's warm-up has reached the speech server (it takes a reply of the
  // script: script several replies only after this).
  void startRecording(HotkeyMode mode = HotkeyMode::dictate) {
    // The count taken before start makes only a GET sent by this dictation satisfy the wait.
    const std::size_t before = warmUps();
    session->start(mode);
    ASSERT_TRUE(waitFor([&] { return warmUps() > before; }));
    ASSERT_TRUE(waitFor([&] {
      auto engine = input->lastEngine();
      return session->dictationEngine().isRecording() && engine && engine->tapInstalled() && engine->running();
    }));
  }
  void speak(double seconds) {
    auto engine = input->lastEngine();
    auto samples = tone(seconds);
    // Buffers of 1600 frames (0.1 s at 16 kHz); 0.25 s gives buffers of 1600, 1600 and 800 frames.
    for (size_t at = 0; at < samples.size(); at += 1600) {
      AudioInput::Buffer buffer;
      buffer.format = {16000, 1, AudioInput::SampleType::int16};
      const size_t n = std::min<size_t>(1600, samples.size() - at);
      buffer.frameLength = static_cast<std::int64_t>(n);
      buffer.int16ChannelData = {std::vector<std::int16_t>(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                                           samples.begin() + static_cast<std::ptrdiff_t>(at + n))};
      ASSERT_TRUE(engine->deliver(buffer));
    }
  }
  // One dictation of a second of speech, up to the end of its finishing.
  void dictate(HotkeyMode mode = HotkeyMode::dictate) {
    startRecording(mode);
    speak(1.0);
    // Moves the fake clock by the second that was spoken, so timed work in the session sees that
    // time pass before stop.
    advance(1.0);
    session->stop();
    ASSERT_TRUE(waitFor([&] { return session->state() == RecognitionState::idle; }));
  }

  // Requests to the model (the engine's warm-up GETs are not).
  std::size_t cleanups() const {
    std::size_t n = 0;
    for (const auto& r : chat.requests()) n += r.method == "POST";
    return n;
  }

  std::vector<TranscriptEntry> historyRows() {
    auto& store = SessionStore::shared();
    // The read runs on the store's own queue, and the call waits for its result.
    return store.queue().sync([&] { return store.recentEntries(std::nullopt, std::nullopt, true, 100); });
  }

  // Each Installed member puts its fake in place of the platform service for the life of the
  // fixture.
  test::Installed<SecureStore, FakeSecureStore> keys;
  test::Installed<PermissionProbes, FakePermissionProbes> probes;
  test::Installed<SpeechRecognizer, FakeSpeechRecognizer> recognizer;
  test::Installed<AudioInput, FakeAudioInput> input;
  test::Installed<AudioMixer, FakeAudioMixer> mixer;
  test::Installed<Workspace, FakeWorkspace> workspace;
  test::Installed<Pasteboard, FakePasteboard> pasteboard;
  test::Installed<KeySynth, FakeKeySynth> synth;
  test::Installed<InputSources, FakeInputSources> sources;
  test::Installed<Accessibility, FakeAccessibility> accessibility;
  FakeAccessibility::NodeID editorField = 0;
  test::Installed<ModifierState, FakeModifierState> modifiers;  // else the test display's keyboard
  // The fake clock starts at the real current time and moves only through advance.
  test::ScopedFakeClock clock{std::make_shared<FakeClock>(std::chrono::system_clock::now())};
  test::ScopedMainQueue main;
  ScriptedSpeechServer speech;
  ChatCompletionsServer chat;
  // tempHome belongs to the base class, so its folder exists before this database is opened.
  VocabularyDB vocabulary{tempHome.root() / "vocabulary.db"};
  std::shared_ptr<RecordingPanelView> view = std::make_shared<RecordingPanelView>();
  std::unique_ptr<RecordingSession> session;
  std::vector<double> pauses;
  // The observers are filled in SetUp; stateChanges and sttErrors grow from their callbacks.
  NotificationCenter::Observer observer, errorObserver;
  int stateChanges = 0;
  std::vector<std::string> sttErrors;
};

}  // namespace sayloom::test
