#pragma once
// A meeting's transcript and summary. The meetings library owns the whole
// note; only the timed line lives down here, because the speech-server reply
// reader already produces lines.
#include <optional>
#include <string>

namespace sayloom {

struct MeetingNote {
  // One timed line of a meeting transcript.
  struct Line {
    double start = 0;                    // seconds from the start of the meeting
    double end = 0;                      // seconds
    std::optional<std::string> speaker;  // absent when unknown
    std::string text;

    bool operator==(const Line&) const = default;
  };
};

}  // namespace sayloom
