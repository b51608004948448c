#pragma once
// What the shell needs of the meeting recorder. Until a recorder is given,
// the menu has no meeting item.
#include <optional>
#include <string>

#include "platform/dispatch/Clock.h"

namespace sayloom {

class MeetingControl {
 public:
  struct Phase {
    enum class Kind { idle, recording, writing };
    Kind kind = Kind::idle;
    TimePoint since{};  // the start, while recording
    bool operator==(const Phase&) const = default;
  };

  virtual ~MeetingControl() = default;
  virtual Phase phase() const = 0;
  // Starts recording; the error's description when it cannot start.
  virtual std::optional<std::string> start() = 0;
  // Stops recording and has the notes written in the background.
  virtual void stop() = 0;
};

}  // namespace sayloom
