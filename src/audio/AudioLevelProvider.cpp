/*
 * Moves 40% toward a louder input, 15% toward a quieter one: from 0, input 1 gives 0.4.
 */
#include "audio/AudioLevelProvider.h"

#include <algorithm>

namespace sayloom {

void AudioLevelProvider::update(float level) {
  const float rate = level > currentLevel_ ? attackRate : releaseRate;
  float next = currentLevel_ + (level - currentLevel_) * rate;
  next = std::min(next, 1.0f);
  next = next >= 0 ? next : 0.0f;
  currentLevel_ = next;
  smoothedLevel.set(next);
}

}  // namespace sayloom
