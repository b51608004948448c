#pragma once
// Smooths the dictation's microphone level for the floating panel: quick to
// rise, slower to fall. Used on the main thread only; observers of
// smoothedLevel are called on the main queue.
#include "platform/dispatch/Observable.h"

namespace sayloom {

class AudioLevelProvider {
 public:
  static constexpr float attackRate = 0.4f;
  static constexpr float releaseRate = 0.15f;

  void update(float level);

  float currentLevel() const { return currentLevel_; }
  Observable<float> smoothedLevel{0.0f};

 private:
  float currentLevel_ = 0.0f;
};

}  // namespace sayloom
