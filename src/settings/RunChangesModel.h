#pragma once
// What one past nightly review did, as the short lines the run changes view
// shows: a summary, then groups (a title and its lines), each left out when
// empty. Only two texts follow the interface language; the rest is English.
#include <string>
#include <vector>

#include "review/NightlyReviewState.h"

namespace sayloom {

struct RunChangesModel {
  enum class Style { summary, groupTitle, line, nothingChanged };
  struct Line {
    Style style;
    std::string text;
    bool operator==(const Line&) const = default;
  };

  // "Read 12 dictations (3 from the iPhone) · 1 part unanswered"
  static std::string summary(const NightlyReview::Run& run);
  static std::vector<Line> lines(const NightlyReview::Run& run);
};

}  // namespace sayloom
