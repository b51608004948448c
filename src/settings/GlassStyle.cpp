/*
 * Computes the settings backdrop for an area and appearance: a ground colour plus three spots
 * placed from a fixed table.
 */
#include "settings/GlassStyle.h"

#include <cstddef>

namespace sayloom {

BackdropSpec backdropSpec(double w, double h, bool dark) {
  struct Row {
    Rgb dark, light;
    double diameter, x, y;  // fractions of the width (diameter, x) and height (y)
  };
  static constexpr std::array<Row, 3> rows{{
      {{0.55, 0.25, 0.18}, {1.0, 0.8, 0.7}, 0.95, 0.15, 0.10},
      {{0.30, 0.24, 0.62}, {0.82, 0.78, 1.0}, 1.0, 0.95, 0.38},
      {{0.12, 0.36, 0.55}, {0.74, 0.89, 1.0}, 1.1, 0.25, 0.92},
  }};
  BackdropSpec backdrop;
  backdrop.ground = dark ? Rgb{0.07, 0.06, 0.10} : Rgb{0.96, 0.95, 0.97};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    // The diameter follows the width only, so spots stay round; blur is 0.28 of the diameter. At
    // w=600 the first spot is 570 wide, blurred 159.6, centred at x=90.
    double d = row.diameter * w;
    backdrop.circles[i] = {dark ? row.dark : row.light, 0.85, d, 0.28 * d, row.x * w, row.y * h};
  }
  return backdrop;
}

}  // namespace sayloom
