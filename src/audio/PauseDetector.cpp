/*
 * Tracks loudness per fed buffer in two histories: `recent_`, a window of about `kRecentFrames`
 * whose quietest level serves as the noise floor, and `segment_`, every buffer since the last
 * `startSegment`. Each `feed` sets the threshold to the larger of `kMinimumThreshold` and three
 * times that floor, latches `hasVoice_` once `kVoiceFrames` of the segment exceed it, and counts
 * the quiet frames at the segment's end. `segmentHasVoice` repeats the test with a caller-chosen
 * floor and a fixed loud level.
 */
#include "audio/PauseDetector.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace sayloom {
namespace {

// Only levels strictly above the threshold count, so a buffer exactly at it is quiet here and in
// the trailing-silence count alike.
std::int64_t framesAbove(const std::vector<PauseDetector::Level>& levels, float threshold) {
  std::int64_t sum = 0;
  for (const auto& level : levels) {
    if (level.rms > threshold) sum += level.frames;
  }
  return sum;
}

}  // namespace

float PauseDetector::quietest() const {
  if (recent_.empty()) return 0;
  float lowest = recent_.front().rms;
  for (const auto& level : recent_) lowest = std::min(lowest, level.rms);
  return lowest;
}

void PauseDetector::feed(float rms, std::int64_t frames) {
  recent_.push_back({rms, frames});
  recentFrames_ += frames;
  // A single buffer longer than the window stays on its own.
  while (recentFrames_ > kRecentFrames && recent_.size() >= 2) {
    // With 1,024-frame buffers the window settles at 46 buffers (47,104 frames), since 47 would
    // make 48,128.
    recentFrames_ -= recent_.front().frames;
    recent_.pop_front();
  }
  segment_.push_back({rms, frames});

  // Example: quietest recent level 0.001 gives 3 × 0.001 = 0.003, below 0.006, so the threshold is
  // 0.006.
  const float threshold = std::max(kMinimumThreshold, 3 * quietest());
  // The latch is cleared only by `startSegment`, even if the noise floor rises later.
  if (!hasVoice_) hasVoice_ = framesAbove(segment_, threshold) >= kVoiceFrames;

  silentFrames_ = 0;
  // Walks back from the newest buffer and stops at the first louder one; recomputed against the
  // current threshold on every feed.
  for (auto it = segment_.rbegin(); it != segment_.rend() && it->rms <= threshold; ++it) silentFrames_ += it->frames;
}

bool PauseDetector::segmentHasVoice(float floor) const {
  if (hasVoice_) return true;
  const float relative = 3 * quietest();
  // Unlike `feed`, no `kMinimumThreshold` here: with floor 0.002 and quietest 0.001 the threshold
  // is 0.003.
  const float threshold = floor >= relative ? floor : relative;
  if (segment_.empty()) return false;
  if (framesAbove(segment_, threshold) >= kVoiceFrames) return true;
  // Example: quietest 0.005 makes the relative threshold 0.015, yet 0.2 s of buffers at 0.012
  // still counts as speech.
  return framesAbove(segment_, kFixedVoiceLevel) >= kVoiceFrames;
}

void PauseDetector::startSegment() {
  segment_.clear();
  hasVoice_ = false;
  silentFrames_ = 0;
}

float PauseDetector::rms(const std::int16_t* samples, std::size_t count) {
  if (samples == nullptr || count == 0) return 0;
  float sum = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const float s = static_cast<float>(samples[i]) / 32768.0f;
    sum += s * s;
  }
  return std::sqrt(sum / static_cast<float>(count));
}

}  // namespace sayloom
