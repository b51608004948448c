/*
 * Drives SystemAudioCapture against a fake output monitor and, in the server fixture, against a
 * private PulseAudio server. Tests push raw float blocks through the fake's deliver as if the
 * monitor had recorded them. They read back what the capture's callback handed over through
 * Received, which locks because blocks may arrive on another thread. Together the tests pin the
 * float-to-16-bit conversion, the dropping of partial samples, the order of start and stop
 * (including a stop that races a start), the stop queued on the shared pool, and how start errors
 * are mapped.
 */
#include "support/platform/FakeOutputMonitor.h"
#include "audio/SystemAudioCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/SharedTypes.h"
#include "platform/dispatch/GlobalQueue.h"
#include "platform/audio/OutputMonitor.h"
#include "support/PulseServer.h"
#include "support/TestSupport.h"

namespace sayloom {
namespace {

using test::eventually;

// Lays each float down as the four bytes of its IEEE bit pattern, lowest byte first, the layout
// the capture is expected to read; 0.5f (0x3F000000) becomes 00 00 00 3F.
Bytes floatBlock(const std::vector<float>& samples) {
  Bytes out(samples.size() * 4);
  for (size_t i = 0; i < samples.size(); ++i) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &samples[i], 4);
    for (int b = 0; b < 4; ++b) out[i * 4 + b] = static_cast<std::uint8_t>(bits >> (8 * b));
  }
  return out;
}

// Reads the capture's output as little-endian 16-bit samples; size / 2 drops an odd trailing byte,
// and the cast folds 32768 and above onto negatives, so bytes FF FF give -1.
std::vector<std::int16_t> samplesOf(const Bytes& pcm) {
  std::vector<std::int16_t> out(pcm.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::int16_t>(pcm[i * 2] | pcm[i * 2 + 1] << 8);
  }
  return out;
}

// Collects what a capture hands over, from whatever thread it arrives on.
struct Received {
  std::mutex mutex;
  std::vector<Bytes> blocks;

  // The lambda holds this, so a Received must outlive every capture given its callback; the
  // fixture member does, because each capture is a local of a test body.
  SystemAudioCapture::OnPCM callback() {
    return [this](const Bytes& pcm) {
      std::lock_guard lock(mutex);
      blocks.push_back(pcm);
    };
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return blocks.size();
  }
  std::vector<std::int16_t> samples() {
    std::lock_guard lock(mutex);
    std::vector<std::int16_t> all;
    for (const auto& b : blocks) {
      auto s = samplesOf(b);
      all.insert(all.end(), s.begin(), s.end());
    }
    return all;
  }
};

// Keeps every thread of the shared pool busy while it lives, so work handed
// to the pool (the capture's stop) waits until it is released.
class PoolHold {
 public:
  // Posts one blocking task per pool thread, and each task counts itself busy before waiting for
  // release. The tasks hold their own reference to State, so the mutex and condition variable stay
  // alive while tasks wake up after the PoolHold is gone.
  PoolHold() : state_(std::make_shared<State>()) {
    auto& pool = GlobalQueue::shared();
    for (size_t i = 0; i < pool.threadCount(); ++i) {
      pool.async([state = state_] {
        std::unique_lock lock(state->mutex);
        ++state->busy;
        state->changed.notify_all();
        state->changed.wait(lock, [&] { return state->released; });
      });
    }
  }
  ~PoolHold() { release(); }
  bool allBusy() {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::seconds(10),
                                    [&] { return state_->busy == GlobalQueue::shared().threadCount(); });
  }
  void release() {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    size_t busy = 0;
    bool released = false;
  };
  std::shared_ptr<State> state_;
};

class SystemAudioCaptureTest : public ::testing::Test {
 protected:
  test::Installed<OutputMonitor, FakeOutputMonitor> monitor;
  Received received;
};

TEST_F(SystemAudioCaptureTest, ConvertsFloatSamplesToSixteenBitAtFullScale32767) {
  SystemAudioCapture capture(received.callback());
  capture.start();
  ASSERT_EQ(monitor->lastFormat()->sampleRate, 16000);
  ASSERT_EQ(monitor->lastFormat()->channels, 1);

  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float in;
    std::int16_t out;
  };
  // Samples scale by 32767 and truncate toward zero: 0.5 gives 16383.5, kept as 16383; 0.99999
  // gives 32766.67, kept as 32766; -0.00001 gives -0.33, kept as 0. Values past ±1 and both
  // infinities clamp to ±32767, so -32768 never appears, and NaN lands on 32767.
  const std::vector<Case> cases = {
      {0.5f, 16383},    {-0.5f, -16383},  {1.2f, 32767},  {-1.5f, -32767}, {nan, 32767},
      {1.0f, 32767},    {-1.0f, -32767},  {0.0f, 0},      {inf, 32767},    {-inf, -32767},
      {0.99999f, 32766}, {-0.00001f, 0},
  };
  std::vector<float> in;
  for (const auto& c : cases) in.push_back(c.in);
  monitor->deliver(floatBlock(in));

  // Checked right after deliver, so the fake's delivery must reach the callback before deliver
  // returns, one block in giving one block out.
  ASSERT_EQ(received.count(), 1u);
  auto out = received.samples();
  ASSERT_EQ(out.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(out[i], cases[i].out) << "sample " << cases[i].in;
}

TEST_F(SystemAudioCaptureTest, ReadsWholeSamplesOnlyAndIgnoresBlocksShorterThanOne) {
  SystemAudioCapture capture(received.callback());
  capture.start();

  // Three bytes are less than one four-byte float and an empty block holds none; neither reaches
  // the callback, not even as an empty block.
  monitor->deliver(Bytes{0, 0, 0});
  monitor->deliver(Bytes{});
  EXPECT_EQ(received.count(), 0u);

  Bytes ten = floatBlock({0.5f, -0.5f});
  ten.push_back(0x12);
  ten.push_back(0x34);
  // Two floats plus two stray bytes: only the 8 whole bytes convert, giving two samples in a
  // 4-byte block.
  monitor->deliver(ten);
  ASSERT_EQ(received.count(), 1u);
  EXPECT_EQ(received.samples(), (std::vector<std::int16_t>{16383, -16383}));
  EXPECT_EQ(received.blocks[0].size(), 4u);
}

TEST_F(SystemAudioCaptureTest, StartLogsAndStopEndsTheRecordingOnce) {
  SystemAudioCapture capture(received.callback());
  testing::internal::CaptureStderr();
  capture.start();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[SystemAudio] info: System audio capture started"), std::string::npos) << log;
  EXPECT_EQ(monitor->runningRecordings(), 1);

  capture.stop();
  // stop ends the recording asynchronously, hence the polling; the second stop and the late
  // delivery must change nothing, leaving one stop at the monitor.
  ASSERT_TRUE(eventually([&] { return monitor->runningRecordings() == 0; }));
  capture.stop();
  monitor->deliver(floatBlock({0.5f}));
  EXPECT_EQ(received.count(), 0u);
  EXPECT_EQ(monitor->stops(), 1);
}

TEST_F(SystemAudioCaptureTest, AStopDuringTheStartIsHonouredWhenTheStartCompletes) {
  SystemAudioCapture capture(received.callback());
  monitor->holdStarts();
  testing::internal::CaptureStderr();
  std::thread starter([&] { EXPECT_NO_THROW(capture.start()); });
  bool entered = monitor->waitForStartEntered();

  capture.stop();  // returns although the start is still waiting
  monitor->releaseStarts();
  // The thread is joined and stderr collected before entered is asserted. A failed ASSERT
  // therefore cannot leave a joinable thread, whose destruction would terminate the program, nor
  // an open stderr capture.
  starter.join();
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(entered);

  EXPECT_EQ(monitor->runningRecordings(), 0);
  EXPECT_EQ(monitor->stops(), 1);
  EXPECT_EQ(log.find("System audio capture started"), std::string::npos) << log;
}

TEST_F(SystemAudioCaptureTest, AStartAfterTheStopLeavesNothingRunning) {
  SystemAudioCapture capture(received.callback());
  capture.stop();
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(capture.start());
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(monitor->runningRecordings(), 0);
  EXPECT_EQ(log.find("System audio capture started"), std::string::npos) << log;
}

TEST_F(SystemAudioCaptureTest, NothingArrivesAfterDestructionWhileAnEarlierStopIsPending) {
  PoolHold hold;
  ASSERT_TRUE(hold.allBusy());
  {
    SystemAudioCapture capture(received.callback());
    capture.start();
    capture.stop();
  }
  // The capture is destroyed but its stop still waits behind the blocked pool, so the monitor
  // still records; a block delivered now must not reach the dead capture's callback.
  ASSERT_EQ(monitor->runningRecordings(), 1);  // the stop still waits for the pool
  monitor->deliver(floatBlock({0.5f}));
  EXPECT_EQ(received.count(), 0u);
  hold.release();
  EXPECT_TRUE(eventually([&] { return monitor->runningRecordings() == 0; }));
}

TEST_F(SystemAudioCaptureTest, NoOutputDeviceBecomesNoInputDeviceAndOtherErrorsPassUnchanged) {
  {
    // A missing output device reaches callers as STTError noInputDevice; any other monitor error,
    // like the failed one below, is rethrown as the same OutputMonitor::Error with its message.
    monitor->setStartError(OutputMonitor::Error(OutputMonitor::Error::Kind::noOutputDevice, "no sink"));
    SystemAudioCapture capture(received.callback());
    try {
      capture.start();
      FAIL() << "started";
    } catch (const STTError& error) {
      EXPECT_EQ(error.kind(), STTError::Kind::noInputDevice);
    }
  }
  {
    monitor->setStartError(OutputMonitor::Error(OutputMonitor::Error::Kind::failed, "Connection refused"));
    SystemAudioCapture capture(received.callback());
    try {
      capture.start();
      FAIL() << "started";
    } catch (const OutputMonitor::Error& error) {
      EXPECT_EQ(error.kind, OutputMonitor::Error::Kind::failed);
      EXPECT_STREQ(error.what(), "Connection refused");
    }
  }
  EXPECT_EQ(monitor->runningRecordings(), 0);
}

TEST_F(SystemAudioCaptureTest, DestroyingARunningCaptureStopsItBeforeReturning) {
  {
    SystemAudioCapture capture(received.callback());
    capture.start();
  }
  // Checked at once, without polling: destroying a running capture stops it before the destructor
  // returns, unlike stop.
  EXPECT_EQ(monitor->runningRecordings(), 0);
  monitor->deliver(floatBlock({0.5f}));
  EXPECT_EQ(received.count(), 0u);
}

// Against a private PulseAudio server with a null sink "virt".
class SystemAudioCaptureServerTest : public ::testing::Test {
 protected:
  test::PulseServer server;
  test::ScopedEnv pulse{"PULSE_SERVER", server.address()};
  Received received;
};

TEST_F(SystemAudioCaptureServerTest, CapturesWhatIsPlayedIntoTheDefaultSink) {
  SystemAudioCapture capture(received.callback());
  capture.start();
  // Silence flows first; play only once the capture delivers.
  ASSERT_TRUE(eventually([&] { return received.count() > 0; }));
  size_t before = received.samples().size();
  ASSERT_EQ(server.playTone(440, 0.5, 1.0), 0);

  // The tone at half scale: a peak near 16,383, and 440 zero crossings in
  // half a second of a 440 Hz tone (a wrong rate or format misses both).
  auto loudSamples = [&] {
    auto all = received.samples();
    return static_cast<int>(std::count_if(all.begin() + before, all.end(), [](int v) { return std::abs(v) > 8000; }));
  };
  ASSERT_TRUE(eventually([&] { return loudSamples() > 8000; })) << loudSamples();
  auto s = received.samples();
  // onset is the first clearly loud sample; skipping 1600 samples (0.1 s) past it and taking 8000
  // (0.5 s) keeps the analysis away from the tone's start.
  auto onset = std::find_if(s.begin() + before, s.end(), [](int v) { return std::abs(v) > 4000; });
  ASSERT_GE(s.end() - onset, 1600 + 8000);
  std::vector<std::int16_t> tone(onset + 1600, onset + 1600 + 8000);
  int peak = 0, crossings = 0;
  for (size_t i = 0; i < tone.size(); ++i) {
    peak = std::max(peak, std::abs(static_cast<int>(tone[i])));
    // A sign change counts one crossing, with zero grouped among the positives; a 440 Hz tone
    // crosses 880 times a second, so 440 times in the 8000-sample window.
    if (i > 0 && (tone[i - 1] < 0) != (tone[i] < 0)) ++crossings;
  }
  EXPECT_NEAR(peak, 16383, 1500);
  EXPECT_NEAR(crossings, 440, 30);

  capture.stop();
  EXPECT_TRUE(eventually([&] { return server.sourceOutputCount() == 0; }));
}

TEST_F(SystemAudioCaptureServerTest, WithoutSinksTheCaptureHasNoInputDevice) {
  ASSERT_EQ(server.run({"pactl", "unload-module", "module-always-sink"}), 0);
  ASSERT_EQ(server.run({"pactl", "unload-module", "module-null-sink"}), 0);
  SystemAudioCapture capture(received.callback());
  EXPECT_THROW(capture.start(), STTError);
}

}  // namespace
}  // namespace sayloom
