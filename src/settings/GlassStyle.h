#pragma once
// The numbers of the settings window's look, apart from any drawing: the
// backdrop's ground and three blurred spots for an area and appearance, and
// the measures of the frosted group cards.
#include <array>

namespace sayloom {

struct Rgb {
  double r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

struct BackdropCircle {
  Rgb colour;
  double opacity = 0.85;
  double diameter = 0;  // follows the width only
  double blurRadius = 0;
  double centreX = 0, centreY = 0;
};

struct BackdropSpec {
  Rgb ground;
  std::array<BackdropCircle, 3> circles;  // back to front
};

BackdropSpec backdropSpec(double width, double height, bool dark);

// The frosted card of a titled group.
struct GlassGroupMetrics {
  static constexpr int labelSpacing = 10;
  static constexpr int inset = 16;
  static constexpr double cornerRadius = 14;
  static constexpr double borderOpacity = 0.45;  // white
  static constexpr double borderWidth = 0.6;
  static constexpr double shadowOpacity = 0.08;  // black
  static constexpr double shadowRadius = 14;
  static constexpr double shadowOffsetY = 6;
};

// Labelled entry rows: the label column is exactly this wide, right-aligned.
constexpr int kLabeledFieldLabelWidth = 80;

}  // namespace sayloom
