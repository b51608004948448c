// The PulseAudio backend of AudioMixer against a private server.
#include "platform/audio/AudioMixer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <sstream>

#include "platform/audio/OutputMonitor.h"
#include "support/PulseServer.h"
#include "support/TestSupport.h"

namespace sayloom {
namespace {

using test::PulseServer;
using test::ScopedEnv;

// Members initialise in declaration order: the server starts, PULSE_SERVER is pointed at it, and
// only then is the mixer built.
class PulseAudioMixerTest : public ::testing::Test {
 protected:
  PulseServer server;
  ScopedEnv pulse{"PULSE_SERVER", server.address()};
  PulseAudioMixer mixer;

  // The index pactl gives the sink called `name`.
  std::optional<AudioMixer::DeviceId> sinkIndex(const std::string& name) {
    std::string out;
    // Each line of "pactl list short sinks" starts with the index and the name; the first line
    // whose name matches wins, and a failed pactl gives no index.
    if (server.run({"pactl", "list", "short", "sinks"}, &out) != 0) return std::nullopt;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      AudioMixer::DeviceId index = 0;
      std::string sinkName;
      if (fields >> index >> sinkName && sinkName == name) return index;
    }
    return std::nullopt;
  }

  // Streams that count as recording by another program.
  std::vector<AudioMixer::InputStream> runningStreams() {
    std::vector<AudioMixer::InputStream> out;
    // A failed query is treated as no streams.
    for (const auto& s : mixer.inputStreams().value_or(std::vector<AudioMixer::InputStream>{})) {
      if (s.running) out.push_back(s);
    }
    return out;
  }
};

TEST_F(PulseAudioMixerTest, MutesAndUnmutesTheDefaultSink) {
  auto virt = sinkIndex("virt");
  ASSERT_TRUE(virt);
  // On the private server the sink named "virt" is expected to be the default.
  ASSERT_EQ(mixer.defaultOutputDevice(), virt);
  EXPECT_EQ(mixer.muteState(*virt), false);

  EXPECT_EQ(mixer.setMute(*virt, true), 0);
  // sinkMute asks the server directly, so it checks the change rather than the mixer's own view.
  EXPECT_EQ(server.sinkMute(), "yes");
  EXPECT_EQ(mixer.muteState(*virt), true);

  EXPECT_EQ(mixer.setMute(*virt, false), 0);
  EXPECT_EQ(server.sinkMute(), "no");
  EXPECT_EQ(mixer.muteState(*virt), false);
}

TEST_F(PulseAudioMixerTest, AnUnknownSinkHasNoStateAndCannotBeMuted) {
  // 4242 names no sink, so there is no state, setMute returns nonzero, and the real sink stays
  // unmuted.
  EXPECT_EQ(mixer.muteState(4242), std::nullopt);
  EXPECT_NE(mixer.setMute(4242, true), 0);
  EXPECT_EQ(server.sinkMute(), "no");
}

TEST_F(PulseAudioMixerTest, AServerWithoutSinksHasNoDefaultDevice) {
  // Unloading both sink modules leaves the server with no sink at all.
  ASSERT_EQ(server.run({"pactl", "unload-module", "module-always-sink"}), 0);
  ASSERT_EQ(server.run({"pactl", "unload-module", "module-null-sink"}), 0);
  EXPECT_EQ(mixer.defaultOutputDevice(), std::nullopt);
}

TEST(PulseAudioMixer, ConnectsAgainAfterTheServerWentAway) {
  // The mixer is built before any server address is set, then outlives the first server, so the
  // later answers show it connects again on demand.
  PulseAudioMixer mixer;
  auto first = std::make_unique<PulseServer>();
  std::optional<ScopedEnv> pulse(std::in_place, "PULSE_SERVER", first->address());
  ASSERT_TRUE(mixer.defaultOutputDevice());

  first.reset();
  EXPECT_EQ(mixer.defaultOutputDevice(), std::nullopt);
  PulseServer second;
  pulse.emplace("PULSE_SERVER", second.address());
  EXPECT_TRUE(mixer.defaultOutputDevice());
  EXPECT_EQ(mixer.setMute(*mixer.defaultOutputDevice(), true), 0);
  EXPECT_EQ(second.sinkMute(), "yes");
}

TEST_F(PulseAudioMixerTest, ListsProgramsRecordingFromARealInput) {
  // A null source named "mic" serves as a real input for parecord.
  ASSERT_EQ(server.run({"pactl", "load-module", "module-null-source", "source_name=mic"}, nullptr), 0);
  EXPECT_TRUE(runningStreams().empty());

  pid_t recorder = server.spawn({"parecord", "-d", "mic", "/dev/null"});
  ASSERT_GT(recorder, 0);
  // Streams appear asynchronously, so this polls until one is listed.
  ASSERT_TRUE(test::eventually([&] { return !runningStreams().empty(); }));
  auto streams = runningStreams();
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].processId, recorder);
  EXPECT_EQ(streams[0].applicationName, "parecord");
  EXPECT_TRUE(streams[0].regularApplication);

  PulseServer::terminate(recorder);
  EXPECT_TRUE(test::eventually([&] { return runningStreams().empty(); }));
}

TEST_F(PulseAudioMixerTest, RecordingAMonitorIsNotUsingAnInput) {
  // Our own monitor recording, with a callback that discards the data.
  auto ownRecording = PulseOutputMonitor().start({16000, 1}, [](std::span<const std::uint8_t>) {});
  pid_t recorder = server.spawn({"parecord", "-d", "virt.monitor", "/dev/null"});
  ASSERT_GT(recorder, 0);
  // Waits until both recordings, ours and parecord's, exist on the server.
  ASSERT_TRUE(test::eventually([&] { return server.sourceOutputCount() == 2; }));

  auto streams = mixer.inputStreams();
  ASSERT_TRUE(streams);
  ASSERT_EQ(streams->size(), 2u);
  // Both record a monitor, so neither counts as using an input.
  for (const auto& s : *streams) EXPECT_FALSE(s.running);
  // Our own stream is reported with our process, so callers can skip it.
  EXPECT_EQ((*streams)[0].processId, static_cast<int>(getpid()));
  PulseServer::terminate(recorder);
}

TEST(PulseAudioMixer, WithoutAServerEveryAnswerIsNone) {
  // The address names a socket that does not exist, so no server is reachable.
  ScopedEnv pulse("PULSE_SERVER", "unix:/nonexistent/sayloom-no-server");
  PulseAudioMixer mixer;
  EXPECT_EQ(mixer.defaultOutputDevice(), std::nullopt);
  EXPECT_EQ(mixer.muteState(0), std::nullopt);
  EXPECT_NE(mixer.setMute(0, true), 0);
  EXPECT_EQ(mixer.inputStreams(), std::nullopt);
}

}  // namespace
}  // namespace sayloom
