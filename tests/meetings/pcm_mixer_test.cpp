/*
 * Tests PCMMixer, which takes blocks of little-endian 16-bit samples from a microphone side and a
 * system side. It releases the span both sides cover as a saturating sample-by-sample sum. Once
 * one side leads by more than 8000 samples, it releases that side's oldest samples alone. A table
 * of pushes checks released and held sizes after every push; further tests check the mixed values,
 * what close flushes, and that two concurrent pushers lose no sample.
 */
#include "meetings/PCMMixer.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace sayloom {
namespace {

// Encodes each sample low byte first through its unsigned bit pattern, so -2 becomes 0xfffe and
// then the bytes fe, ff.
Bytes pcm(const std::vector<std::int16_t>& samples) {
  Bytes out;
  for (std::int16_t s : samples) {
    const auto v = static_cast<std::uint16_t>(s);
    out.push_back(static_cast<std::uint8_t>(v & 0xff));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  return out;
}

Bytes constant(std::size_t samples, std::int16_t value) { return pcm(std::vector<std::int16_t>(samples, value)); }

// Reverses pcm; the i + 1 < size bound drops an odd trailing byte rather than reading past the
// end.
std::vector<std::int16_t> samplesOf(const Bytes& bytes) {
  std::vector<std::int16_t> out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    out.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[i] | (bytes[i + 1] << 8))));
  }
  return out;
}

// One push and the state expected after it; counts are in samples and the test doubles them
// because each sample is two bytes.
struct Push {
  bool system;
  Bytes block;
  std::size_t released;  // samples
  std::size_t heldMic;   // samples
  std::size_t heldSystem;
};

struct Case {
  const char* name;
  std::vector<Push> pushes;
};

TEST(PCMMixerTest, ReleasesWhatBothSidesHaveAndNeverHoldsMoreThanMaxLag) {
  // Trace of the first case: 1000 microphone samples are held; 8000 more make 9000, a lead of 1000
  // over the limit, so 1000 are released and 8000 held; 3000 system samples then meet 3000 held
  // microphone samples, releasing 3000 mixed and leaving 5000.
  const Case cases[] = {
      {"the example: microphone first, system audio late",
       {{false, constant(1000, 1), 0, 1000, 0},
        {false, constant(8000, 1), 1000, 8000, 0},
        {true, constant(3000, 2), 3000, 5000, 0}}},
      {"equal lengths release everything", {{true, constant(500, 1), 0, 0, 500}, {false, constant(500, 1), 500, 0, 0}}},
      {"no system audio: all but the newest 8000", {{false, constant(20000, 3), 12000, 8000, 0}}},
      {"no microphone: the same, roles swapped", {{true, constant(9000, 3), 1000, 0, 8000}}},
      {"a lead of exactly 8000 stays held", {{false, constant(8000, 1), 0, 8000, 0}}},
      {"a lead of 8001 releases one sample", {{false, constant(8001, 1), 1, 8000, 0}}},
      {"an empty block changes nothing", {{false, constant(10, 1), 0, 10, 0}, {true, {}, 0, 10, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PCMMixer mixer;
    for (const auto& push : c.pushes) {
      const Bytes out = mixer.push(push.block, push.system);
      EXPECT_EQ(out.size(), 2 * push.released);
      EXPECT_EQ(mixer.heldMic(), 2 * push.heldMic);
      EXPECT_EQ(mixer.heldSystem(), 2 * push.heldSystem);
    }
  }
}

TEST(PCMMixerTest, AddsSampleBySampleAndSaturates) {
  PCMMixer mixer;
  mixer.push(pcm({30000, -30000, 1000, 5, 7}), false);
  // Trace: 30000+10000 clips to 32767, -30000-10000 clips to -32768, 1000-1000 gives 0; the
  // microphone's 5 and 7 stay held.
  const Bytes out = mixer.push(pcm({10000, -10000, -1000}), true);
  EXPECT_EQ(samplesOf(out), (std::vector<std::int16_t>{32767, -32768, 0}));

  // The part released alone is the leading side unchanged (plus silence).
  PCMMixer alone;
  // The ramp runs from -4000 over 8003 samples, so the lead of 3 past 8000 releases exactly the
  // first three values untouched.
  std::vector<std::int16_t> ramp(8003);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::int16_t>(static_cast<int>(i) - 4000);
  EXPECT_EQ(samplesOf(alone.push(pcm(ramp), false)), (std::vector<std::int16_t>{-4000, -3999, -3998}));
}

TEST(PCMMixerTest, CloseReleasesTheHeldSamplesOnceAndRefusesLaterPushes) {
  PCMMixer mixer;
  mixer.push(constant(3000, 4), false);
  mixer.push(constant(1000, 1), true);  // releases 1000 mixed, holds 2000 of the microphone
  std::vector<Bytes> released;
  // Close hands the 2000 held microphone samples to the callback in one block; after that, pushes
  // return nothing and hold nothing, and a second close returns an empty result.
  mixer.close([&](const Bytes& b) { released.push_back(b); });
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(samplesOf(released[0]), std::vector<std::int16_t>(2000, 4));
  EXPECT_TRUE(mixer.push(constant(100, 1), false).empty());
  EXPECT_EQ(mixer.heldMic(), 0u);
  EXPECT_TRUE(mixer.close().empty());
}

TEST(PCMMixerTest, TwoThreadsPushingTenThousandBlocksEachLoseNothing) {
  // Every microphone sample is 1 and every system sample 2, so each released
  // sample tells which sides it holds; the sums must account for all pushed.
  PCMMixer mixer;
  constexpr int kPushes = 10'000;
  constexpr std::size_t kBlock = 160;
  std::mutex outLock;
  std::int64_t total = 0;
  std::size_t releasedSamples = 0;
  const auto run = [&](bool system) {
    const Bytes block = constant(kBlock, system ? 2 : 1);
    for (int i = 0; i < kPushes; ++i) {
      // Both threads call this callback, so the lock guards the shared sums.
      mixer.push(block, system, [&](const Bytes& mixed) {
        std::lock_guard guard(outLock);
        for (std::int16_t s : samplesOf(mixed)) total += s;
        releasedSamples += mixed.size() / 2;
      });
    }
  };
  std::thread mic(run, false);
  std::thread sys(run, true);
  mic.join();
  sys.join();
  // Run after both joins so the samples still held are counted too.
  mixer.close([&](const Bytes& mixed) {
    for (std::int16_t s : samplesOf(mixed)) total += s;
    releasedSamples += mixed.size() / 2;
  });
  // 10000 blocks of 160 samples of 1 and of 2 sum to three times kPushes*kBlock; no mixed value
  // can exceed 3, so saturation cannot hide a loss.
  EXPECT_EQ(total, std::int64_t{kPushes} * kBlock * 3);
  // A mixed sample carries one sample from each side, so the released count is at least one side's
  // total, not the sum of both.
  EXPECT_GE(releasedSamples, static_cast<std::size_t>(kPushes) * kBlock);
}

}  // namespace
}  // namespace sayloom
