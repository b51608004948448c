#pragma once
// What the floating panel draws, as a pure function of its model: which pill,
// the text in it, the level-driven glow and microphone sizes, and what
// assistive technologies hear. The window only paints this.
#include <string>

#include "session/FloatingPanelModel.h"

namespace sayloom {

struct FloatingContent {
  enum class Pill { error, notice, recording };

  // Diameter of the round badge; its square cell equals the panel's base size.
  static constexpr double badgeSize = 40;
  static constexpr double cellSize = badgeSize + 20;
  static constexpr double spacing = 8;
  static constexpr double trailingPadding = 12;
  // Above and below the recording text.
  static constexpr double verticalPadding = 6;
  static constexpr int maxRecordingLines = 3;
  static constexpr double errorCapsuleOpacity = 0.70;
  static constexpr double capsuleOpacity = 0.55;
  static constexpr double discOpacity = 0.75;
  // Seconds of the ease-out that follows a level change.
  static constexpr double glowAnimationSeconds = 0.12;
  static constexpr double micAnimationSeconds = 0.10;

  Pill pill = Pill::recording;
  // Drawn beside the badge; empty draws no text.
  std::string text;
  // Notices and errors stay on one line; the recording text wraps.
  bool oneLine = true;
  // The capsule behind badge and text; a recording badge without text stands alone.
  bool capsule = false;
  double capsuleAlpha = 0;
  bool spinner = false;  // refining: a spinner instead of the microphone
  bool glow = false;
  double glowOpacity = 0;
  double glowScale = 1;
  double micScale = 1;
  std::string accessibleLabel;
  std::string accessibleValue;

  static FloatingContent of(const FloatingPanelModel& model);

  // Empty texts count as absent.
  static Pill pillFor(const FloatingPanelModel& model);
  static double glowOpacityFor(double level) { return 0.15 + 0.25 * level; }
  static double glowScaleFor(double level) { return 1 + 0.6 * level; }
  static double micScaleFor(double level) { return 1 + 0.15 * level; }
  // "Audio level N percent", the percentage truncated towards zero.
  static std::string audioLevelValue(float level);
};

}  // namespace sayloom
