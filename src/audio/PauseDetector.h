#pragma once
// Loudness bookkeeping for 16 kHz audio, buffer by buffer: does the current
// segment hold speech, and how long has it been quiet at its end. The owner
// serialises every use (the detector has no lock).
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace sayloom {

class PauseDetector {
 public:
  // One fed buffer: its RMS level (samples scaled to -1...1) and frame count.
  struct Level {
    float rms = 0;
    std::int64_t frames = 0;
    bool operator==(const Level&) const = default;
  };

  // About 3 s of history for the noise floor.
  static constexpr std::int64_t kRecentFrames = 48'000;
  // 0.2 s above the threshold counts as speech.
  static constexpr std::int64_t kVoiceFrames = 3'200;
  // The running flag never uses a threshold below this.
  static constexpr float kMinimumThreshold = 0.006f;
  // Speech this loud counts even in a room whose floor is high.
  static constexpr float kFixedVoiceLevel = 0.01f;
  // What every caller passes to segmentHasVoice.
  static constexpr float kDefaultFloor = 0.002f;

  void feed(float rms, std::int64_t frames);
  // Voice test of the current segment; `floor` is the lowest threshold used.
  bool segmentHasVoice(float floor) const;
  // Cuts: the segment starts empty; the noise floor learned so far stays.
  void startSegment();

  // Latched once the current segment is known to hold speech.
  bool hasVoice() const { return hasVoice_; }
  // Frames at the end of the segment at or below the current threshold.
  std::int64_t silentFrames() const { return silentFrames_; }
  const std::deque<Level>& recent() const { return recent_; }
  const std::vector<Level>& segment() const { return segment_; }

  // RMS of 16-bit samples scaled by 1/32768, summed in 32-bit floats; 0 for none.
  static float rms(const std::int16_t* samples, std::size_t count);

 private:
  float quietest() const;

  std::deque<Level> recent_;
  std::int64_t recentFrames_ = 0;
  std::vector<Level> segment_;
  bool hasVoice_ = false;
  std::int64_t silentFrames_ = 0;
};

// Long near-silence of a meeting: the owner adds each block's duration to
// quietFor while the block is nearly silent, resets it on a louder block, and
// holds isQuiet = quietFor >= seconds. A plain value; the owner serialises it.
struct QuietWatch {
  double seconds = 20;
  double quietFor = 0;
  bool isQuiet = false;
  bool operator==(const QuietWatch&) const = default;
};

}  // namespace sayloom
