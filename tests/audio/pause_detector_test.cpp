/*
 * Tests PauseDetector, which is fed one RMS level per buffer together with its frame count. It
 * keeps a window of about three seconds of recent levels beside the whole current segment, latches
 * a voice flag while levels arrive, can test the segment for voice against a floor, and counts the
 * quiet frames at the tail. startSegment clears the segment, the flag and the quiet count but
 * keeps the recent window, which the tables here use to learn a noise floor.
 */
#include "audio/PauseDetector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sayloom {
namespace {

using Level = PauseDetector::Level;

// Ten feeds of 4,800 frames fill exactly 48,000 frames and all stay; after two more the two oldest
// are dropped, so 0.03 leads. A single 60,000-frame feed exceeds the window alone, yet the newest
// level is kept whole while the older one goes.
TEST(PauseDetectorTest, RecentKeepsAboutThreeSeconds) {
  PauseDetector detector;
  for (int i = 0; i < 10; ++i) detector.feed(0.01f * static_cast<float>(i + 1), 4'800);
  EXPECT_EQ(detector.recent().size(), 10u);  // exactly 48,000 frames stays
  detector.feed(0.5f, 4'800);
  detector.feed(0.6f, 4'800);
  ASSERT_EQ(detector.recent().size(), 10u);
  EXPECT_EQ(detector.recent().front(), (Level{0.03f, 4'800}));
  EXPECT_EQ(detector.recent().back(), (Level{0.6f, 4'800}));
  EXPECT_EQ(detector.segment().size(), 12u);  // the segment is not trimmed

  PauseDetector big;
  big.feed(0.1f, 100);
  big.feed(0.2f, 60'000);
  EXPECT_EQ(big.recent(), (std::deque<Level>{{0.2f, 60'000}}));
}

TEST(PauseDetectorTest, VoiceTests) {
  struct Feed {
    float rms;
    std::int64_t frames;
  };
  struct Row {
    const char* name;
    std::vector<Feed> before;   // an earlier segment: teaches the noise floor
    std::vector<Feed> segment;  // the current segment
    bool runningFlag;           // hasVoice after feeding
    bool voiceTest;             // segmentHasVoice(0.002)
  };
  // Voice needs 3,200 frames, 0.2 s at 16 kHz, above the level, counted across the segment even
  // when quiet stretches lie between; 3,199 frames fall one short.
  const Row rows[] = {
      {"nothing fed", {}, {}, false, false},
      {"3,199 loud frames", {{0.001f, 1'600}}, {{0.001f, 1'600}, {0.1f, 1'600}, {0.1f, 1'599}}, false, false},
      {"3,200 loud frames", {{0.001f, 1'600}}, {{0.001f, 1'600}, {0.1f, 1'600}, {0.1f, 1'600}}, true, true},
      {"loud frames apart still add up", {}, {{0.1f, 1'600}, {0.001f, 8'000}, {0.1f, 1'600}}, true, true},
      // Silent room, floor 0.001: 0.004 passes the test's threshold 0.003, not the flag's 0.006.
      {"quiet room, soft speech", {{0.001f, 16'000}}, {{0.004f, 3'200}}, false, true},
      {"quiet room, softer than the floor", {{0.001f, 16'000}}, {{0.002f, 3'200}}, false, false},
      // Noisy room, floor 0.02 (threshold 0.06): speech at 0.03 counts by the fixed level 0.01.
      {"noisy room, 0.2 s of speech", {{0.02f, 16'000}}, {{0.03f, 3'200}}, false, true},
      {"noisy room, too short", {{0.02f, 16'000}}, {{0.03f, 3'199}}, false, false},
      {"noisy room, loud speech", {{0.02f, 16'000}}, {{0.07f, 3'200}}, true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    PauseDetector detector;
    for (auto f : row.before) detector.feed(f.rms, f.frames);
    // Levels fed before this teach the floor but do not count toward the segment's voice.
    detector.startSegment();
    EXPECT_FALSE(detector.hasVoice());
    for (auto f : row.segment) detector.feed(f.rms, f.frames);
    EXPECT_EQ(detector.hasVoice(), row.runningFlag);
    EXPECT_EQ(detector.segmentHasVoice(PauseDetector::kDefaultFloor), row.voiceTest);
  }
}

TEST(PauseDetectorTest, FlagLatchesUntilTheNextSegment) {
  PauseDetector detector;
  detector.feed(0.001f, 1'600);
  detector.feed(0.2f, 3'200);
  ASSERT_TRUE(detector.hasVoice());
  // A louder floor later would no longer call that buffer speech; the flag stays.
  for (int i = 0; i < 20; ++i) detector.feed(0.3f, 4'800);
  EXPECT_TRUE(detector.hasVoice());
  EXPECT_TRUE(detector.segmentHasVoice(1.0f));

  detector.startSegment();
  EXPECT_FALSE(detector.hasVoice());
  EXPECT_EQ(detector.silentFrames(), 0);
  EXPECT_TRUE(detector.segment().empty());
  EXPECT_FALSE(detector.recent().empty());
  EXPECT_FALSE(detector.segmentHasVoice(PauseDetector::kDefaultFloor));
}

TEST(PauseDetectorTest, SilentFramesCountTheQuietTail) {
  PauseDetector detector;
  detector.feed(0.001f, 1'600);
  // The quiet count resets on a loud buffer and then grows with each quiet one.
  EXPECT_EQ(detector.silentFrames(), 1'600);
  detector.feed(0.2f, 1'600);
  EXPECT_EQ(detector.silentFrames(), 0);
  detector.feed(0.002f, 1'600);
  EXPECT_EQ(detector.silentFrames(), 1'600);
  detector.feed(0.003f, 800);
  EXPECT_EQ(detector.silentFrames(), 2'400);
  detector.feed(0.006f, 800);  // at the threshold counts as quiet
  EXPECT_EQ(detector.silentFrames(), 3'200);
}

TEST(PauseDetectorTest, Rms) {
  // A zero count gives 0 whether or not the pointer is null.
  EXPECT_EQ(PauseDetector::rms(nullptr, 0), 0.0f);
  const std::int16_t none[1] = {123};
  EXPECT_EQ(PauseDetector::rms(none, 0), 0.0f);
  const std::vector<std::int16_t> full(1'000, -32'768);
  // Samples are scaled by 32,768, so a full run of -32,768 gives exactly 1.0.
  EXPECT_EQ(PauseDetector::rms(full.data(), full.size()), 1.0f);
  const std::vector<std::int16_t> half{16'384, -16'384, 16'384, -16'384};
  EXPECT_FLOAT_EQ(PauseDetector::rms(half.data(), half.size()), 0.5f);
  const std::vector<std::int16_t> mixed{0, 32'767 / 2 + 1};  // sqrt(0.25 / 2)
  EXPECT_NEAR(PauseDetector::rms(mixed.data(), mixed.size()), 0.35355f, 1e-5);
}

}  // namespace
}  // namespace sayloom
