// The PulseAudio backend of OutputMonitor against a private server.
#include "platform/audio/OutputMonitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "support/PulseServer.h"
#include "support/TestSupport.h"

namespace sayloom {
namespace {

using test::PulseServer;
using test::ScopedEnv;

// Members are built in declaration order, so the server is up and PULSE_SERVER names it before the
// monitor is constructed; destruction runs in reverse, with the monitor first and the server last.
class PulseOutputMonitorTest : public ::testing::Test {
 protected:
  PulseServer server;
  ScopedEnv pulse{"PULSE_SERVER", server.address()};
  PulseOutputMonitor monitor;

  std::mutex mutex;
  std::vector<float> samples;

  // Appends each block to samples as 4-byte floats, copied bytewise; bytes past the last whole
  // sample are dropped, so a 10-byte block adds 2 samples. The mutex is shared with sampleCount
  // and peakFrom, which the test thread calls while blocks arrive.
  OutputMonitor::OnBlock collector() {
    return [this](std::span<const std::uint8_t> block) {
      std::lock_guard lock(mutex);
      size_t count = block.size() / 4;
      size_t at = samples.size();
      samples.resize(at + count);
      std::memcpy(samples.data() + at, block.data(), count * 4);
    };
  }
  size_t sampleCount() {
    std::lock_guard lock(mutex);
    return samples.size();
  }
  // Largest absolute sample from index first on, or 0 when there is none; passing the count taken
  // before a tone keeps the earlier silence out of the result.
  float peakFrom(size_t first) {
    std::lock_guard lock(mutex);
    float peak = 0;
    for (size_t i = first; i < samples.size(); ++i) peak = std::max(peak, std::fabs(samples[i]));
    return peak;
  }
};

TEST_F(PulseOutputMonitorTest, RecordsWhatTheDefaultSinkPlaysInTheAskedFormatUntilStopped) {
  auto recording = monitor.start({16000, 1}, collector());

  std::string outputs;
  ASSERT_EQ(server.run({"pactl", "list", "source-outputs"}, &outputs), 0);
  // The server lists the stream's format, which must be the float32 mono 16 kHz that the collector
  // reads as 4-byte samples.
  EXPECT_NE(outputs.find("float32le 1ch 16000Hz"), std::string::npos) << outputs;

  // Recording start latency varies: play only once silence flows.
  ASSERT_TRUE(test::eventually([&] { return sampleCount() > 0; }));
  size_t before = sampleCount();
  ASSERT_EQ(server.playTone(440, 0.5, 1.0), 0);
  ASSERT_TRUE(test::eventually([&] { return peakFrom(before) > 0.4f; })) << "peak " << peakFrom(before);
  EXPECT_LT(peakFrom(before), 0.6f);

  // After stop the source output is gone, and a further tone adds no samples.
  recording->stop();
  EXPECT_EQ(server.sourceOutputCount(), 0);
  size_t after = sampleCount();
  ASSERT_EQ(server.playTone(440, 0.5, 0.3), 0);
  EXPECT_EQ(sampleCount(), after);
  recording->stop();  // a second stop is harmless
}

// Letting the handle go out of scope must remove the source output just as stop does.
TEST_F(PulseOutputMonitorTest, DestroyingARecordingStopsIt) {
  {
    auto recording = monitor.start({16000, 1}, collector());
    EXPECT_EQ(server.sourceOutputCount(), 1);
  }
  EXPECT_EQ(server.sourceOutputCount(), 0);
}

TEST_F(PulseOutputMonitorTest, AServerWithoutSinksHasNoOutputDevice) {
  // The always-sink module would put a stand-in sink back: unload it first.
  ASSERT_EQ(server.run({"pactl", "unload-module", "module-always-sink"}), 0);
  // With both modules gone the server has no sink, so start must throw noOutputDevice and leave no
  // source output behind.
  ASSERT_EQ(server.run({"pactl", "unload-module", "module-null-sink"}), 0);
  try {
    monitor.start({16000, 1}, collector());
    FAIL() << "started without a sink";
  } catch (const OutputMonitor::Error& error) {
    EXPECT_EQ(error.kind, OutputMonitor::Error::Kind::noOutputDevice) << error.what();
  }
  EXPECT_EQ(server.sourceOutputCount(), 0);
}

// No fixture here: PULSE_SERVER points at a socket path that does not exist, so connecting fails
// and start throws the generic kind with a non-empty message.
TEST(PulseOutputMonitor, NoServerFails) {
  ScopedEnv pulse("PULSE_SERVER", "unix:/nonexistent/sayloom-no-server");
  try {
    PulseOutputMonitor().start({16000, 1}, [](std::span<const std::uint8_t>) {});
    FAIL() << "started without a server";
  } catch (const OutputMonitor::Error& error) {
    EXPECT_EQ(error.kind, OutputMonitor::Error::Kind::failed);
    EXPECT_NE(std::string(error.what()), "");
  }
}

}  // namespace
}  // namespace sayloom
