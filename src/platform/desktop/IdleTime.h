#pragma once
// How long the user has left the keyboard and pointer alone.
#include <memory>
#include <optional>

#include "platform/dispatch/Clock.h"

namespace sayloom {

class IdleTime {
 public:
  virtual ~IdleTime() = default;

  // Time since the user's last input event of any kind; nullopt when the
  // system cannot tell (no display, no extension).
  virtual std::optional<Duration> sinceLastInput() = 0;

  // The process-wide source (the X11 backend unless a test installed a fake).
  static std::shared_ptr<IdleTime> shared();
  static void install(std::shared_ptr<IdleTime> idle);
};

// X11 backend: the MIT-SCREEN-SAVER extension's idle counter of the display
// in $DISPLAY, read on a connection opened for each call (the schedule asks
// every ten minutes, so nothing is kept open).
class XScreenSaverIdleTime : public IdleTime {
 public:
  std::optional<Duration> sinceLastInput() override;
};

}  // namespace sayloom
