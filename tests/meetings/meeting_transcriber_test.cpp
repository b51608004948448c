/*
 * Tests MeetingTranscriber, the recorder that reads the speech settings, starts a microphone
 * engine and a system-output monitor, and moves through the phases idle, recording, writing and
 * idle again, posting stateChangedNotification at each change. Fakes stand in for the secure
 * store, user notifications, audio input and output monitor, and speak pushes 48 kHz float buffers
 * through the fake engine's tap. Tests drive start and stop, run the main queue until the phase is
 * idle, then check which user notices were shown and what stayed in the work folder.
 */
#include "meetings/MeetingTranscriber.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>

#include "core/SharedTypes.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/store/Defaults.h"
#include "support/ScriptedSpeechServer.h"
#include "support/TempHome.h"
#include "support/TestSupport.h"
#include "support/platform/FakeAudioInput.h"
#include "support/platform/FakeOutputMonitor.h"
#include "support/platform/FakeSecureStore.h"
#include "support/platform/FakeUserNotificationCenter.h"

namespace sayloom {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::ScriptedSpeechServer;
using Phase = MeetingTranscriber::Phase;

// At 48 kHz, each buffer of 4096 frames lasts about 0.085 s.
constexpr double kRate = 48000;

// The microphone's buffers: 4096 frames of 48 kHz float, a tone or silence.
AudioInput::Buffer buffer(float amplitude, std::int64_t& phase) {
  AudioInput::Buffer b;
  b.format = {kRate, 1, AudioInput::SampleType::float32};
  b.frameLength = 4096;
  b.floatChannelData.assign(1, std::vector<float>(4096));
  // phase is shared across calls, so a run of buffers forms one continuous tone; an amplitude of 0
  // gives silence.
  for (auto& x : b.floatChannelData[0]) x = amplitude * static_cast<float>(std::sin(phase++ * 2 * M_PI * 440 / kRate));
  return b;
}

using Shown = std::pair<std::string, std::string>;  // title, body

class MeetingTranscriberTest : public test::TempHomeTest {
 protected:
  MeetingTranscriberTest() {
    // Settings are shared process-wide, so they are reset here and in the destructor to keep tests
    // apart.
    AppSettings::resetSharedForTesting();
    Defaults::standard().setString("interfaceLanguage", "en");
    // Notices are authorized, so each one is delivered and counted.
    notices->setStatus(UserNotificationCenter::AuthorizationStatus::authorized);
    AppSettings::shared().setSttEndpoint(speech.endpoint());
    AppSettings::shared().setSelectedLanguage("en");
    // The cloud variable below points beneath this regular file, so no cloud folder can be created
    // and notes go to ~/.sayloom/meetings.
    std::ofstream(tempHome.root() / "file") << "keeps the cloud store unavailable";
  }
  ~MeetingTranscriberTest() override { AppSettings::resetSharedForTesting(); }

  // Microphone audio as the engine's tap delivers it.
  void speak(double seconds, float amplitude = 0.3f) {
    auto engine = input->lastEngine();
    ASSERT_TRUE(engine);
    // Buffers of 4096 / 48000 ≈ 0.0853 s are sent until the total reaches seconds, so 3 s sends 36
    // buffers, about 3.07 s.
    for (double done = 0; done < seconds; done += 4096 / kRate) ASSERT_TRUE(engine->deliver(buffer(amplitude, phase_)));
  }
  void waitForIdle(MeetingTranscriber& recorder) {
    // The recorder finishes through the main queue, so the queue runs until the phase is idle, for
    // at most 30 s.
    ASSERT_TRUE(main->runUntil([&] { return recorder.phase().isIdle(); }, Duration(30.0)));
  }
  bool waitForNotices(int count) {
    return test::eventually([&] { return notices->deliveries() >= count; });
  }
  Shown shown(const std::string& identifier) const {
    const auto all = notices->notices();
    const auto it = all.find(identifier);
    // An identifier that was never shown gives an empty pair.
    return it == all.end() ? Shown{} : Shown{it->second.title, it->second.body};
  }
  fs::path workFolder() const { return tempHome.home() / ".sayloom" / "meeting-audio"; }

  test::Installed<SecureStore, FakeSecureStore> keys;
  test::Installed<UserNotificationCenter, FakeUserNotificationCenter> notices;
  test::Installed<AudioInput, FakeAudioInput> input;
  test::Installed<OutputMonitor, FakeOutputMonitor> monitor;
  test::ScopedMainQueue main;
  ScopedEnv zone{"TZ", std::string("UTC")};
  ScopedEnv cloud{"SAYLOOM_CLOUD_DIR", (tempHome.root() / "file" / "cloud").string()};
  ScriptedSpeechServer speech;
  std::int64_t phase_ = 0;
};

TEST_F(MeetingTranscriberTest, WithoutAValidSpeechAddressNothingStarts) {
  std::atomic<int> changes{0};
  // Counts state changes across all the endpoints below; none may occur.
  auto observer = NotificationCenter::shared().addObserver(MeetingTranscriber::stateChangedNotification, nullptr,
                                                            [&](const auto&) { ++changes; });
  // Empty, not a URL, wrong scheme, no host, and no scheme.
  for (const char* endpoint : {"", "not a url", "ftp://host/v1/audio/transcriptions", "http:///v1/audio/transcriptions",
                               "host:8000/v1/audio/transcriptions"}) {
    SCOPED_TRACE(endpoint);
    AppSettings::shared().setSttEndpoint(endpoint);
    MeetingTranscriber recorder;
    try {
      recorder.start();
      ADD_FAILURE() << "started";
    } catch (const STTError& error) {
      EXPECT_EQ(error.kind(), STTError::Kind::notConfigured);
    }
    // The failed start leaves no trace: still idle, no work folder and no engine.
    EXPECT_EQ(recorder.phase(), Phase::idle());
    EXPECT_FALSE(fs::exists(workFolder()));
    EXPECT_EQ(input->lastEngine(), nullptr);
  }
  EXPECT_EQ(changes, 0);
}

TEST_F(MeetingTranscriberTest, TheLanguageSettingDecidesWhatIsSent) {
  struct Case {
    const char* language;
    std::optional<std::string> sent;
  };
  // "mixed" sends no language; zh and en are sent as they are.
  for (const Case& c : {Case{"mixed", std::nullopt}, Case{"zh", "zh"}, Case{"en", "en"}}) {
    SCOPED_TRACE(c.language);
    AppSettings::shared().setSelectedLanguage(c.language);
    const auto config = MeetingTranscriber::makeConfig(AppSettings::shared().snapshot());
    EXPECT_EQ(config.language, c.language);
    EXPECT_EQ(config.sentLanguage, c.sent);
    EXPECT_EQ(config.stt, speech.endpoint());
  }
}

TEST_F(MeetingTranscriberTest, StartAndStopTwiceChangeThePhaseOnceEach) {
  std::vector<Phase> seen;
  MeetingTranscriber recorder;
  auto observer = NotificationCenter::shared().addObserver(MeetingTranscriber::stateChangedNotification, nullptr,
                                                            [&](const auto&) { seen.push_back(recorder.phase()); });
  // Stopping while idle changes nothing and posts nothing.
  recorder.stop();  // idle: nothing
  recorder.start();
  const Phase recording = recorder.phase();
  ASSERT_TRUE(recording.isRecording());
  // A second start while recording keeps the same phase and opens no second engine.
  recorder.start();
  EXPECT_EQ(recorder.phase(), recording);
  EXPECT_EQ(input->engines().size(), 1u);
  ASSERT_TRUE(input->lastEngine()->running());
  // The engine runs without voice processing and asks for 4096-frame buffers.
  EXPECT_FALSE(input->lastEngine()->voiceProcessing());
  EXPECT_EQ(input->lastEngine()->lastBufferSize(), 4096u);

  recorder.stop();
  EXPECT_EQ(recorder.phase(), Phase::writing());
  // stop removes the tap at once, and the note is written while the phase is writing.
  EXPECT_FALSE(input->lastEngine()->tapInstalled());
  recorder.stop();
  // start is ignored while writing.
  recorder.start();  // still writing: nothing
  EXPECT_EQ(recorder.phase(), Phase::writing());
  waitForIdle(recorder);
  // Three notifications, one per real change.
  EXPECT_EQ(seen, (std::vector<Phase>{recording, Phase::writing(), Phase::idle()}));
  ASSERT_TRUE(waitForNotices(1));
  // Nothing was spoken, so the single notice says nothing was heard, and the work folder is
  // emptied.
  EXPECT_EQ(shown("meeting"), (Shown{"Meeting", "Nothing was heard — no note written."}));
  EXPECT_TRUE(fs::is_empty(workFolder()));
}

TEST_F(MeetingTranscriberTest, WithoutSystemAudioTheMeetingGoesOnWithOneNotice) {
  // The monitor refuses to start; recording carries on with the microphone alone.
  monitor->setStartError(OutputMonitor::Error(OutputMonitor::Error::Kind::failed, "no server"));
  speech.script({ScriptedSpeechServer::transcript("Only the microphone was heard.")});
  MeetingTranscriber recorder;
  recorder.start();
  ASSERT_TRUE(waitForNotices(1));
  EXPECT_EQ(shown("meeting-system-audio"),
            (Shown{"Meeting: microphone only",
                    "To include a call's other side, Sayloom needs the sound server's monitor of the default output."}));
  speak(3);
  recorder.stop();
  waitForIdle(recorder);
  ASSERT_TRUE(waitForNotices(2));
  // The microphone's last half second came through the mixer's flush.
  ASSERT_EQ(speech.uploadCount(), 1u);
  const auto note = shown("meeting");
  EXPECT_EQ(note.first, "Meeting note written");
  // The body ends with the notes folder as displayPath writes it.
  EXPECT_TRUE(note.second.ends_with(" — ~/.sayloom/meetings")) << note.second;
  // Exactly the monitor notice and the note notice were delivered.
  EXPECT_EQ(notices->deliveries(), 2);
}

TEST_F(MeetingTranscriberTest, QuietTwiceGivesTwoNotices) {
  MeetingTranscriber recorder;
  recorder.start();
  // 21 s of silence passes the 20 s quiet stretch and gives the first notice; 2 s of tone ends it,
  // and 21 s more gives the second.
  speak(21, 0);
  speak(2);
  speak(21, 0);
  ASSERT_TRUE(waitForNotices(2));
  // Both quiet notices share one identifier, so shown returns the latest.
  EXPECT_EQ(shown("meeting-quiet"),
            (Shown{"Meeting: hearing almost nothing",
                    "Check the microphone — muted, or the wrong input in the sound settings?"}));
  recorder.stop();
  waitForIdle(recorder);
  ASSERT_TRUE(waitForNotices(3));
  // The note notice after stop is the third delivery.
  EXPECT_EQ(notices->deliveries(), 3);
}

// The notices are English whatever the interface language.
TEST_F(MeetingTranscriberTest, AFailedWriteSaysWhereTheAudioIsInEnglishInEitherLanguage) {
  fs::create_directories(tempHome.home() / ".sayloom");
  // ~/.sayloom/meetings is a file, so the note cannot be written there either.
  std::ofstream(tempHome.home() / ".sayloom" / "meetings") << "not a folder";
  speech.script({ScriptedSpeechServer::transcript("Keep this.")});
  for (const bool chinese : {false, true}) {
    SCOPED_TRACE(chinese);
    Defaults::standard().setString("interfaceLanguage", chinese ? "zh" : "en");
    const int before = notices->deliveries();
    MeetingTranscriber recorder;
    recorder.start();
    speak(2);
    recorder.stop();
    waitForIdle(recorder);
    ASSERT_TRUE(waitForNotices(before + 1));
    EXPECT_EQ(shown("meeting"), (Shown{"Meeting note not written", "The audio is kept in ~/.sayloom/meeting-audio."}));
  }
  // Each of the two recordings leaves its audio file in the work folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(workFolder()), fs::directory_iterator()), 2);
}

TEST(MeetingTranscriberPathsTest, TheHomeFolderIsWrittenAsATilde) {
  test::TempHome home;
  // A path under the home folder is written with a leading tilde.
  EXPECT_EQ(MeetingTranscriber::displayPath(home.home() / ".sayloom" / "meetings"), "~/.sayloom/meetings");
  EXPECT_EQ(MeetingTranscriber::displayPath(home.home()), "~");
  // Paths outside the home folder stay as they are.
  EXPECT_EQ(MeetingTranscriber::displayPath("/srv/notes"), "/srv/notes");
  EXPECT_EQ(MeetingTranscriber::displayPath(home.root() / "elsewhere"), (home.root() / "elsewhere").string());
}

}  // namespace
}  // namespace sayloom
