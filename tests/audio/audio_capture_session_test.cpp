/*
 * Exercises the audio capture layer against the `FakeAudioInput` installed for each test.
 * `AudioCaptureSession::inputLevel` turns a buffer into a level, and `AudioLevelProvider` smooths
 * those levels and publishes them on the main queue. The session tests drive `start`, `stop`,
 * `markStale` and `prewarm` and then read the engines the fake input recorded. Together they pin
 * down when an engine is reused or rebuilt and when a tap is installed or removed. They also check
 * that buffers reach `onBuffer` at once on the delivering thread, while levels wait for the main
 * queue.
 */
#include "support/platform/FakeAudioInput.h"
#include "audio/AudioCaptureSession.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/AudioLevelProvider.h"
#include "core/SharedTypes.h"
#include "support/TestSupport.h"

namespace sayloom {
namespace {

using Format = AudioInput::Format;
using SampleType = AudioInput::SampleType;

// Builds a float32 buffer with one inner vector per channel. The frame count is taken from the
// first channel and is 0 when there are no channels.
AudioInput::Buffer floatBuffer(std::vector<std::vector<float>> channels, double rate = 48000) {
  AudioInput::Buffer buffer;
  buffer.format = {rate, static_cast<int>(channels.size()), SampleType::float32};
  buffer.frameLength = channels.empty() ? 0 : static_cast<std::int64_t>(channels.front().size());
  buffer.floatChannelData = std::move(channels);
  return buffer;
}

// The expected values follow five times the RMS of channel 0, capped at 1. A constant 0.1 has RMS
// 0.1, giving 0.5. A ±1 square wave has RMS 1, so five times it is capped to 1.
TEST(AudioCaptureSessionLevel, IsFiveTimesTheRmsOfTheFirstChannelClampedToOne) {
  std::vector<float> square(480);
  for (size_t i = 0; i < square.size(); ++i) square[i] = i % 2 == 0 ? 1.0f : -1.0f;
  std::vector<float> sine(4800);
  // A sine of peak 0.1·√2 has RMS 0.1 and must give the same 0.5 as the constant signal.
  for (size_t i = 0; i < sine.size(); ++i) sine[i] = static_cast<float>(0.1 * std::sqrt(2.0) * std::sin(2 * M_PI * 440 * i / 48000.0));

  // This buffer carries only int16 data, and its expected level of 0 shows the level is read from
  // the float data alone.
  AudioInput::Buffer int16Only;
  int16Only.format = {16000, 1, SampleType::int16};
  int16Only.frameLength = 3;
  int16Only.int16ChannelData = {{1000, -1000, 1000}};

  struct Case {
    const char* name;
    AudioInput::Buffer buffer;
    float level;
  };
  const std::vector<Case> cases = {
      {"rms 0.1 constant", floatBuffer({std::vector<float>(100, 0.1f)}), 0.5f},
      {"rms 0.1 sine", floatBuffer({sine}), 0.5f},
      {"full-scale square wave", floatBuffer({square}), 1.0f},
      {"silence", floatBuffer({std::vector<float>(64, 0.0f)}), 0.0f},
      {"zero frames", floatBuffer({{}}), 0.0f},
      {"no float data", int16Only, 0.0f},
      {"only the first channel counts", floatBuffer({std::vector<float>(10, 0.0f), std::vector<float>(10, 1.0f)}), 0.0f},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(AudioCaptureSession::inputLevel(c.buffer), c.level, 1e-3) << c.name;
  }
}

class AudioLevelProviderTest : public test::WithMainQueue {};

// The expected values fit a step of 0.4 of the gap when rising and 0.15 when falling, with the
// result held within 0 and 1. Rising from 0 toward 1 gives 0.4, then 0.4 + 0.4·0.6 = 0.64. Falling
// from 1 toward 0 gives 1 − 0.15 = 0.85. An input of −5 ends at 0.
TEST_F(AudioLevelProviderTest, RisesWithAttackFallsWithReleaseAndStaysWithinZeroAndOne) {
  AudioLevelProvider provider;
  std::vector<float> published;
  auto subscription = provider.smoothedLevel.subscribe([&](const float& level) { published.push_back(level); });

  struct Step {
    float input;
    float expected;
  };
  const std::vector<Step> steps = {
      {1.0f, 0.4f},   // attack from 0
      {1.0f, 0.64f},  // and again
      {3.0f, 1.0f},   // clamped to 1
      {0.0f, 0.85f},  // release from 1
      {-5.0f, 0.0f},  // never below 0
  };
  for (const auto& step : steps) {
    provider.update(step.input);
    EXPECT_NEAR(provider.currentLevel(), step.expected, 1e-6) << "after " << step.input;
  }
  // `update` changes `currentLevel` at once, but subscribers only hear of it when the main queue
  // runs.
  EXPECT_TRUE(published.empty());  // delivered on the main queue
  main->runUntilIdle();
  ASSERT_EQ(published.size(), steps.size());
  for (size_t i = 0; i < steps.size(); ++i) EXPECT_NEAR(published[i], steps[i].expected, 1e-6);
  // After the queue drains, the published value equals the last step.
  EXPECT_NEAR(provider.smoothedLevel.get(), 0.0f, 1e-6);
}

class AudioCaptureSessionTest : public test::WithMainQueue {
 protected:
  test::Installed<AudioInput, FakeAudioInput> input;

  struct Received {
    std::vector<std::pair<std::int64_t, Format>> buffers;
    std::vector<float> levels;
  };

  // The callbacks capture `received` by reference, so it must outlive the session's use of this
  // config. The buffer size of 4096 is what the engine is later checked to have been asked for.
  AudioCaptureSession::Config config(Received& received, bool voiceProcessing = true) {
    AudioCaptureSession::Config c;
    c.onBuffer = [&received](const AudioInput::Buffer& buffer, const Format& format) {
      received.buffers.emplace_back(buffer.frameLength, format);
    };
    c.onLevel = [&received](float level) { received.levels.push_back(level); };
    c.bufferSize = 4096;
    c.voiceProcessing = voiceProcessing;
    return c;
  }
};

TEST_F(AudioCaptureSessionTest, HandsBuffersOverAtOnceAndLevelsOnTheMainQueue) {
  // The session reports the format the input device gives, not one it picks itself.
  input->setFormat({44100, 2, SampleType::float32});
  AudioCaptureSession session;
  Received received;
  Format format = session.start(config(received, false));
  EXPECT_EQ(format, (Format{44100, 2, SampleType::float32}));
  auto engine = input->lastEngine();
  EXPECT_EQ(engine->lastBufferSize(), 4096u);
  EXPECT_TRUE(engine->running());

  // `deliver` calls the tap synchronously, so the buffer is already recorded when it returns,
  // while its level still waits for the main queue.
  ASSERT_TRUE(engine->deliver(floatBuffer({std::vector<float>(100, 0.1f), std::vector<float>(100, 0.0f)}, 44100)));
  ASSERT_EQ(received.buffers.size(), 1u);
  EXPECT_EQ(received.buffers[0].first, 100);
  EXPECT_EQ(received.buffers[0].second, format);
  EXPECT_TRUE(received.levels.empty());
  main->runUntilIdle();
  ASSERT_EQ(received.levels.size(), 1u);
  // Only the first channel, a constant 0.1, counts, giving 5 × 0.1 = 0.5.
  EXPECT_NEAR(received.levels[0], 0.5f, 1e-3);
}

// `stop` stops the engine and removes the tap but keeps the engine. The next `start` with the same
// voice-processing setting reuses it, so one engine ends with two starts and one stop.
TEST_F(AudioCaptureSessionTest, KeepsTheEngineAcrossStopAndStart) {
  AudioCaptureSession session;
  Received received;
  session.start(config(received));
  session.stop();
  auto engine = input->lastEngine();
  EXPECT_FALSE(engine->running());
  EXPECT_FALSE(engine->tapInstalled());
  session.start(config(received));

  EXPECT_EQ(input->engines().size(), 1u);
  EXPECT_EQ(engine->starts(), 2);
  EXPECT_EQ(engine->stops(), 1);
  EXPECT_TRUE(engine->running());
  EXPECT_TRUE(engine->voiceProcessing());
}

// A second `start` without `stop` removes the old tap before installing a new one and never
// installs over a tap already there. Only the second config's callbacks then receive buffers.
TEST_F(AudioCaptureSessionTest, SecondStartWithoutStopReplacesTheTap) {
  AudioCaptureSession session;
  Received first, second;
  session.start(config(first));
  session.start(config(second));

  auto engine = input->lastEngine();
  EXPECT_EQ(input->engines().size(), 1u);
  EXPECT_EQ(engine->tapInstalls(), 2);
  EXPECT_EQ(engine->tapRemovals(), 1);
  EXPECT_EQ(engine->tapOverwrites(), 0);
  engine->deliver(floatBuffer({std::vector<float>(10, 0.0f)}));
  EXPECT_TRUE(first.buffers.empty());
  EXPECT_EQ(second.buffers.size(), 1u);
}

// A configuration change reported by the current engine marks it stale, so the next `start` builds
// a new engine.
TEST_F(AudioCaptureSessionTest, ConfigurationChangeMakesTheNextStartBuildANewEngine) {
  AudioCaptureSession session;
  Received received;
  session.start(config(received));
  session.stop();
  auto first = input->lastEngine();
  first->postChange();
  session.start(config(received));

  ASSERT_EQ(input->engines().size(), 2u);
  auto second = input->lastEngine();
  EXPECT_NE(first, second);
  EXPECT_TRUE(second->running());
  EXPECT_FALSE(first->running());

  // The old engine's observer is gone: its changes no longer count.
  session.stop();
  first->postChange();
  session.start(config(received));
  EXPECT_EQ(input->engines().size(), 2u);

  // markStale is what the observer does.
  session.stop();
  // `markStale` alone has the same effect as an observed change.
  session.markStale();
  session.start(config(received));
  EXPECT_EQ(input->engines().size(), 3u);
}

// The engine is rebuilt when the requested voice-processing setting differs from the one it was
// built with, and reused when it matches. The second engine therefore has two starts.
TEST_F(AudioCaptureSessionTest, AnotherVoiceProcessingSettingBuildsANewEngine) {
  AudioCaptureSession session;
  Received received;
  session.start(config(received, true));
  session.stop();
  session.start(config(received, false));
  session.stop();
  session.start(config(received, false));

  auto engines = input->engines();
  ASSERT_EQ(engines.size(), 2u);
  EXPECT_TRUE(engines[0]->voiceProcessing());
  EXPECT_FALSE(engines[1]->voiceProcessing());
  EXPECT_EQ(engines[1]->starts(), 2);
}

// Replacing an engine mid-capture stops it and removes its tap before the new one runs. `deliver`
// on the old engine then returns false.
TEST_F(AudioCaptureSessionTest, AReplacedEngineLetsGoOfTheMicrophone) {
  AudioCaptureSession session;
  Received first, second;
  session.start(config(first, true));
  session.start(config(second, false));  // no stop in between

  auto engines = input->engines();
  ASSERT_EQ(engines.size(), 2u);
  EXPECT_FALSE(engines[0]->running());
  EXPECT_FALSE(engines[0]->tapInstalled());
  EXPECT_TRUE(engines[1]->running());
  EXPECT_FALSE(engines[0]->deliver(floatBuffer({std::vector<float>(10, 0.0f)})));
  EXPECT_TRUE(engines[1]->deliver(floatBuffer({std::vector<float>(10, 0.0f)})));
  EXPECT_TRUE(first.buffers.empty());
  EXPECT_EQ(second.buffers.size(), 1u);
}

// When voice processing cannot be enabled, capture goes on without it instead of failing.
TEST_F(AudioCaptureSessionTest, GoesOnWithoutVoiceProcessingWhenItCannotBeEnabled) {
  input->setVoiceProcessingError("no echo canceller");
  AudioCaptureSession session;
  Received received;
  session.start(config(received, true));
  auto engine = input->lastEngine();
  EXPECT_TRUE(engine->running());
  EXPECT_FALSE(engine->voiceProcessing());

  // The engine counts as built with the setting asked for: no rebuild.
  session.stop();
  // The engine is remembered as built with voice processing requested, so starting again with the
  // same request does not rebuild it, even though it never enabled it.
  session.start(config(received, true));
  EXPECT_EQ(input->engines().size(), 1u);
}

TEST_F(AudioCaptureSessionTest, NoInputDeviceThrowsBeforeAnyTap) {
  // A format of 0 Hz and 0 channels is how the fake input reports that there is no device.
  input->setFormat({0, 0, SampleType::float32});
  AudioCaptureSession session;
  Received received;
  try {
    session.start(config(received));
    FAIL() << "started without an input device";
  } catch (const STTError& error) {
    EXPECT_EQ(error.kind(), STTError::Kind::noInputDevice);
  }
  // The check for a device comes before any tap is installed.
  EXPECT_EQ(input->lastEngine()->tapInstalls(), 0);
}

// A failing engine start throws the input's own error, after the session has removed the tap and
// dropped the engine.
TEST_F(AudioCaptureSessionTest, FailedStartRemovesTheTapAndDropsTheEngine) {
  input->setStartError("device busy");
  AudioCaptureSession session;
  Received received;
  try {
    session.start(config(received));
    FAIL() << "start did not fail";
  } catch (const AudioInput::Error& error) {
    EXPECT_STREQ(error.what(), "device busy");
  }
  auto failed = input->lastEngine();
  EXPECT_FALSE(failed->tapInstalled());

  // The failed engine is no longer held, so `stop` does not reach it.
  session.stop();  // nothing to stop: the engine is gone
  EXPECT_EQ(failed->stops(), 0);

  input->setStartError(std::nullopt);
  session.start(config(received));
  // The next `start` builds a second engine instead of retrying the dropped one.
  ASSERT_EQ(input->engines().size(), 2u);
  EXPECT_TRUE(input->lastEngine()->running());
}

TEST_F(AudioCaptureSessionTest, StopWithoutEngineDoesNothing) {
  AudioCaptureSession session;
  session.stop();
  EXPECT_TRUE(input->engines().empty());
}

// Destroying the session stops capture and removes the tap, so later deliveries go nowhere.
TEST_F(AudioCaptureSessionTest, EndingTheSessionStopsTheCaptureAndItsTap) {
  Received received;
  {
    AudioCaptureSession session;
    session.start(config(received));
  }
  auto engine = input->lastEngine();
  EXPECT_FALSE(engine->running());
  EXPECT_FALSE(engine->deliver(floatBuffer({std::vector<float>(10, 0.5f)})));
  EXPECT_TRUE(received.buffers.empty());
}

// `prewarm` builds and prepares an engine asynchronously, hence the polling. It asks for voice
// processing, so a later `start` that also asks for it reuses that engine.
TEST_F(AudioCaptureSessionTest, PrewarmBuildsAndPreparesTheEngineWithVoiceProcessing) {
  AudioCaptureSession session;
  session.prewarm();
  ASSERT_TRUE(test::eventually([&] {
    auto engine = input->lastEngine();
    return engine && engine->prepares() == 1;
  }));
  auto engine = input->lastEngine();
  EXPECT_TRUE(engine->voiceProcessing());
  EXPECT_FALSE(engine->running());

  Received received;
  session.start(config(received, true));
  EXPECT_EQ(input->engines().size(), 1u);
  EXPECT_TRUE(engine->running());
}

}  // namespace
}  // namespace sayloom
