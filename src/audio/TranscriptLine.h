#pragma once
// One timed line of a meeting transcript. It lives down here because the
// speech-server reply reader already produces lines; the meeting note above
// calls it MeetingNote::Line.
#include <optional>
#include <string>

namespace sayloom {

struct TranscriptLine {
  double start = 0;                    // seconds from the start of the meeting
  double end = 0;                      // seconds
  std::optional<std::string> speaker;  // absent when unknown
  std::string text;

  bool operator==(const TranscriptLine&) const = default;
};

}  // namespace sayloom
