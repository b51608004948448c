#include "support/platform/FakeAudioMixer.h"
#include "audio/SystemAudioMuter.h"

#include <gtest/gtest.h>
#include <unistd.h>


#include "support/PulseServer.h"
#include "support/TestSupport.h"

namespace sayloom {
namespace {

using Device = FakeAudioMixer::Device;
using Stream = AudioMixer::InputStream;

// Captures stderr for one call; the log lines of the muter land there.
template <class F>
std::string logOf(F&& f) {
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

class SystemAudioMuterTest : public ::testing::Test {
 protected:
  void TearDown() override { SystemAudioMuter::restore(); }  // forget what a test left muted

  test::Installed<AudioMixer, FakeAudioMixer> mixer;
};

TEST_F(SystemAudioMuterTest, MutesOnlyAnUnmutedDefaultDeviceWithAMuteSwitchAndRestoresOnlyThat) {
  struct Case {
    const char* name;
    std::optional<AudioMixer::DeviceId> defaultDevice;
    Device device;
    bool mutedWhileRecording;  // the device's state after mute()
    bool remembered;
    bool mutedAfterRestore;
    size_t setMuteCalls;  // over mute() and restore()
  };
  Device unmuted;
  Device userMuted;
  userMuted.muted = true;
  Device noSwitch;
  noSwitch.hasMuteControl = false;
  Device unreadable;
  unreadable.readFails = true;
  Device refusing;
  refusing.setMuteStatus = 5;
  const Case cases[] = {
      {"unmuted", 7, unmuted, true, true, false, 2},
      {"muted by the user", 7, userMuted, true, false, true, 0},
      {"no mute switch", 7, noSwitch, false, false, false, 0},
      {"mute state unreadable", 7, unreadable, false, false, false, 0},
      {"no default device", std::nullopt, unmuted, false, false, false, 0},
      {"mute refused", 7, refusing, false, false, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = std::make_shared<FakeAudioMixer>();
    AudioMixer::install(fake);
    fake->setDevice(7, c.device);
    fake->setDefaultDevice(c.defaultDevice);

    SystemAudioMuter::mute();
    EXPECT_EQ(fake->device(7)->muted, c.mutedWhileRecording);
    EXPECT_EQ(SystemAudioMuter::mutedDevice().has_value(), c.remembered);
    SystemAudioMuter::restore();
    EXPECT_EQ(fake->device(7)->muted, c.mutedAfterRestore);
    EXPECT_EQ(SystemAudioMuter::mutedDevice(), std::nullopt);
    EXPECT_EQ(fake->setMuteCalls().size(), c.setMuteCalls);
  }
}

TEST_F(SystemAudioMuterTest, LogsMuteAndRestoreWithTheDeviceAndAFailedWriteWithItsStatus) {
  mixer->setDevice(7, Device{});
  mixer->setDefaultDevice(7);
  EXPECT_NE(logOf([] { SystemAudioMuter::mute(); }).find("[SystemAudioMuter] info: Muted output device 7"),
            std::string::npos);
  EXPECT_NE(logOf([] { SystemAudioMuter::restore(); }).find("[SystemAudioMuter] info: Restored output device 7"),
            std::string::npos);

  Device refusing;
  refusing.setMuteStatus = 5;
  mixer->setDevice(7, refusing);
  std::string log = logOf([] { SystemAudioMuter::mute(); });
  EXPECT_NE(log.find("[SystemAudioMuter] error: Set mute=true failed: 5"), std::string::npos) << log;
  EXPECT_EQ(log.find("Muted output device"), std::string::npos) << log;
}

TEST_F(SystemAudioMuterTest, TwoMutesMuteOnceAndRestoreWithNothingRememberedDoesNothing) {
  mixer->setDevice(7, Device{});
  mixer->setDefaultDevice(7);
  SystemAudioMuter::restore();
  EXPECT_TRUE(mixer->setMuteCalls().empty());

  SystemAudioMuter::mute();
  SystemAudioMuter::mute();
  EXPECT_EQ(mixer->setMuteCalls().size(), 1u);
  SystemAudioMuter::restore();
  SystemAudioMuter::restore();
  EXPECT_EQ(mixer->setMuteCalls(), (std::vector<std::pair<AudioMixer::DeviceId, bool>>{{7, true}, {7, false}}));
}

TEST_F(SystemAudioMuterTest, WhileAMeetingRecordsTheOutputStaysOn) {
  mixer->setDevice(7, Device{});
  mixer->setDefaultDevice(7);
  bool recording = true;
  SystemAudioMuter::meetingRecording.set([&] { return recording; });
  SystemAudioMuter::mute();
  EXPECT_TRUE(mixer->setMuteCalls().empty());
  EXPECT_EQ(SystemAudioMuter::mutedDevice(), std::nullopt);
  recording = false;
  SystemAudioMuter::mute();
  EXPECT_EQ(SystemAudioMuter::mutedDevice(), 7u);
  SystemAudioMuter::meetingRecording.reset();
}

TEST_F(SystemAudioMuterTest, RestoreUnmutesTheDeviceItMutedEvenAfterTheDefaultChanged) {
  mixer->setDevice(7, Device{});
  mixer->setDevice(8, Device{});
  mixer->setDefaultDevice(7);
  SystemAudioMuter::mute();
  mixer->setDefaultDevice(8);
  SystemAudioMuter::restore();
  EXPECT_FALSE(mixer->device(7)->muted);
  EXPECT_EQ(mixer->setMuteCalls(), (std::vector<std::pair<AudioMixer::DeviceId, bool>>{{7, true}, {7, false}}));
}

TEST_F(SystemAudioMuterTest, AFailedUnmuteStillForgetsTheDevice) {
  mixer->setDevice(7, Device{});
  mixer->setDefaultDevice(7);
  SystemAudioMuter::mute();
  Device refusing;
  refusing.muted = true;
  refusing.setMuteStatus = 5;
  mixer->setDevice(7, refusing);

  std::string log = logOf([] { SystemAudioMuter::restore(); });
  EXPECT_NE(log.find("Set mute=false failed: 5"), std::string::npos) << log;
  EXPECT_EQ(SystemAudioMuter::mutedDevice(), std::nullopt);
  // A later dictation starts afresh instead of staying stuck on the old device.
  mixer->setDevice(7, Device{});
  SystemAudioMuter::mute();
  EXPECT_EQ(SystemAudioMuter::mutedDevice(), 7u);
}

TEST_F(SystemAudioMuterTest, AppUsingMicrophoneNamesTheFirstOtherRegularProgramRecording) {
  const int self = static_cast<int>(getpid());
  Stream paused{false, 100, "Paused Recorder", true};
  Stream own{true, self, "Sayloom", true};
  Stream background{true, 101, "speech-daemon", false};
  Stream noProcess{true, std::nullopt, "Server Module", true};
  Stream call{true, 102, "Call App", true};
  Stream unnamed{true, 103, std::nullopt, true};
  Stream emptyName{true, 104, "", true};
  Stream second{true, 105, "Second App", true};

  struct Case {
    const char* name;
    std::optional<std::vector<Stream>> streams;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"list unreadable", std::nullopt, std::nullopt},
      {"nothing records", std::vector<Stream>{}, std::nullopt},
      {"only skipped streams", std::vector<Stream>{paused, own, background, noProcess}, std::nullopt},
      {"a call application", std::vector<Stream>{paused, own, background, noProcess, call}, "Call App"},
      {"the first one wins", std::vector<Stream>{call, second}, "Call App"},
      {"no name", std::vector<Stream>{unnamed, call}, "another app"},
      {"empty name", std::vector<Stream>{emptyName}, "another app"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mixer->setInputStreams(c.streams);
    EXPECT_EQ(SystemAudioMuter::appUsingMicrophone(), c.expected);
  }
}

// Against a private PulseAudio server whose default sink is the null sink "virt".
class SystemAudioMuterServerTest : public ::testing::Test {
 protected:
  void SetUp() override { AudioMixer::install(std::make_shared<PulseAudioMixer>()); }
  void TearDown() override {
    SystemAudioMuter::restore();
    AudioMixer::install(nullptr);
  }

  test::PulseServer server;
  test::ScopedEnv pulse{"PULSE_SERVER", server.address()};
};

TEST_F(SystemAudioMuterServerTest, MuteAndRestoreChangeTheSinksRealMuteState) {
  ASSERT_EQ(server.sinkMute(), "no");
  SystemAudioMuter::mute();
  EXPECT_EQ(server.sinkMute(), "yes");
  EXPECT_TRUE(SystemAudioMuter::mutedDevice());
  SystemAudioMuter::restore();
  EXPECT_EQ(server.sinkMute(), "no");
}

TEST_F(SystemAudioMuterServerTest, ASinkTheUserMutedStaysMutedAfterRestore) {
  ASSERT_EQ(server.run({"pactl", "set-sink-mute", "virt", "1"}), 0);
  SystemAudioMuter::mute();
  EXPECT_EQ(SystemAudioMuter::mutedDevice(), std::nullopt);
  SystemAudioMuter::restore();
  EXPECT_EQ(server.sinkMute(), "yes");
}

}  // namespace
}  // namespace sayloom
