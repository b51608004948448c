/*
 * Exercises SystemAudioMuter, whose state is static and shared across tests, against
 * FakeAudioMixer and, in the server fixture, a real PulseAudio mixer. mute mutes the default
 * output device only when it is unmuted, has a mute switch and no meeting is recording, then
 * remembers it; restore unmutes only that remembered device and forgets it. The InBackground calls
 * queue the same work on the muter's own thread and return at once; finishQueued waits for that
 * queue. TearDown drains the queue and restores, so no muted device or remembered id leaks into
 * the next test.
 */
#include "support/platform/FakeAudioMixer.h"
#include "audio/SystemAudioMuter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>


#include "support/PulseServer.h"
#include "support/TestSupport.h"

namespace sayloom {
namespace {

using Device = FakeAudioMixer::Device;
using Stream = AudioMixer::InputStream;

// Captures stderr for one call; the log lines of the muter land there.
template <class F>
std::string logOf(F&& f) {
  // Uses gtest's internal stderr capture, which cannot be nested, so f must not capture stderr
  // itself.
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

class SystemAudioMuterTest : public ::testing::Test {
 protected:
  void TearDown() override {  // forget what a test left muted
    // The queue must drain first, or a late queued mute could land after the restore; the ASSERT
    // fails the test if that takes over 10 seconds.
    ASSERT_TRUE(SystemAudioMuter::finishQueued(Duration(10)));
    SystemAudioMuter::restore();
  }

  test::Installed<AudioMixer, FakeAudioMixer> mixer;
};

// A sound server that holds every read of the input streams until let go.
class HeldAudioMixer final : public FakeAudioMixer {
 public:
  // Every read blocks at the gate until letGo, and waiting_ is bumped first so waitUntilHeld sees
  // a read has arrived. The lock is dropped before the base read. open_ is never reset, so after
  // letGo every later read passes straight through.
  std::optional<std::vector<InputStream>> inputStreams() override {
    std::unique_lock lock(gateMutex_);
    ++waiting_;
    gate_.notify_all();
    gate_.wait(lock, [&] { return open_; });
    lock.unlock();
    return FakeAudioMixer::inputStreams();
  }
  // Until a read is held at the gate.
  void waitUntilHeld() {
    std::unique_lock lock(gateMutex_);
    gate_.wait(lock, [&] { return waiting_ > 0 || open_; });
  }
  void letGo() {
    {
      std::lock_guard lock(gateMutex_);
      open_ = true;
    }
    gate_.notify_all();
  }

 private:
  std::mutex gateMutex_;
  std::condition_variable gate_;
  bool open_ = false;
  int waiting_ = 0;
};

TEST_F(SystemAudioMuterTest, BackgroundCallsReturnAtOnceKeepTheirOrderAndARestoreVoidsAnEarlierQueuedMute) {
  auto held = std::make_shared<HeldAudioMixer>();
  AudioMixer::install(held);
  held->setDevice(7, Device{});
  held->setDefaultDevice(7);
  // The guard opens the gate on any exit, a failed ASSERT included; otherwise the muter's thread
  // would stay held and the TearDown drain would fail.
  struct LetGo {
    std::shared_ptr<HeldAudioMixer> mixer;
    ~LetGo() { mixer->letGo(); }  // whatever the outcome, the queue drains
  } letGo{held};

  // The first mute waits on the server; everything after queues behind it
  // and the asking thread goes on.
  SystemAudioMuter::muteInBackground();
  // The first mute is now stuck reading input streams, before any mute call, so the three calls
  // below only queue behind it.
  held->waitUntilHeld();
  SystemAudioMuter::restoreInBackground();
  SystemAudioMuter::muteInBackground();  // asked before the restore below runs: void
  SystemAudioMuter::restoreInBackground();
  EXPECT_FALSE(SystemAudioMuter::finishQueued(Duration(0.2)));
  EXPECT_TRUE(held->setMuteCalls().empty());

  held->letGo();
  ASSERT_TRUE(SystemAudioMuter::finishQueued(Duration(10)));
  // Only the first mute and first restore reach the device: the second mute was voided by the
  // restore asked after it, and the last restore finds nothing remembered.
  EXPECT_EQ(held->setMuteCalls(), (std::vector<std::pair<AudioMixer::DeviceId, bool>>{{7, true}, {7, false}}));
  EXPECT_FALSE(held->device(7)->muted);
  EXPECT_EQ(SystemAudioMuter::mutedDevice(), std::nullopt);

  // A mute after the last restore goes through; another program recording keeps the output on.
  SystemAudioMuter::muteInBackground();
  ASSERT_TRUE(SystemAudioMuter::finishQueued(Duration(10)));
  EXPECT_TRUE(held->device(7)->muted);
  SystemAudioMuter::restoreInBackground();
  held->setInputStreams(std::vector<Stream>{{true, 102, "Call App", true}});
  std::string log = logOf([] {
    SystemAudioMuter::muteInBackground();
    SystemAudioMuter::finishQueued(Duration(10));
  });
  EXPECT_NE(log.find("Call App is using the microphone — system audio left on"), std::string::npos) << log;
  EXPECT_FALSE(held->device(7)->muted);
  // Four calls: the two above plus this section's mute and restore; the refused mute adds none.
  EXPECT_EQ(held->setMuteCalls().size(), 4u);
}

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
  // Only an unmuted default device with a switch is muted and remembered, costing two calls. A
  // device the user muted stays muted through restore with no call. A refused mute costs its one
  // failed call and is not remembered, so restore adds none.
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
    // A fresh fake per case keeps setMuteCalls counting only that case; the restore at the end
    // clears the remembered device before the next case.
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
  // The second mute adds no call while a device is remembered, and the second restore adds none
  // once it is forgotten.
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
  // The hook captures recording by reference, so it is reset before the local goes away; while it
  // returns true, mute neither mutes nor remembers.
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
  // A device that is muted and refuses writes with status 5, so the coming unmute fails.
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
  // paused, own (this process's id), background and noProcess are all skipped. The first remaining
  // stream names the program, and a missing or empty name becomes another app; an unreadable list
  // (nullopt) gives nullopt.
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
  // The real mixer reaches the private server through PULSE_SERVER; TearDown restores before
  // uninstalling so the unmute still has a mixer.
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

// A stopped server holds up only the muter's thread: the unmute asked while
// it is stopped lands once it goes on.
TEST_F(SystemAudioMuterServerTest, AnUnmuteAskedOfAStoppedServerLandsWhenItGoesOn) {
  SystemAudioMuter::muteInBackground();
  ASSERT_TRUE(SystemAudioMuter::finishQueued(Duration(10)));
  ASSERT_EQ(server.sinkMute(), "yes");
  ::kill(server.pid(), SIGSTOP);
  struct Continue {
    pid_t pid;
    ~Continue() { ::kill(pid, SIGCONT); }
  } goesOn{server.pid()};
  SystemAudioMuter::restoreInBackground();
  // restoreInBackground has already returned, but the queued unmute cannot complete while the
  // server is stopped.
  EXPECT_FALSE(SystemAudioMuter::finishQueued(Duration(0.3)));
  ::kill(server.pid(), SIGCONT);
  ASSERT_TRUE(SystemAudioMuter::finishQueued(Duration(10)));
  EXPECT_EQ(server.sinkMute(), "no");
  EXPECT_EQ(SystemAudioMuter::mutedDevice(), std::nullopt);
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
