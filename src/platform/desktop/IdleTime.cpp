#include "platform/desktop/IdleTime.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include "platform/dispatch/Log.h"
#include "platform/dispatch/SharedInstance.h"

namespace sayloom {

namespace {

SharedInstance<IdleTime, XScreenSaverIdleTime>& sharedIdle() {
  static SharedInstance<IdleTime, XScreenSaverIdleTime> instance;
  return instance;
}

Logger& log() {
  static Logger logger("IdleTime");
  return logger;
}

}  // namespace

std::shared_ptr<IdleTime> IdleTime::shared() { return sharedIdle().get(); }

void IdleTime::install(std::shared_ptr<IdleTime> idle) { sharedIdle().install(std::move(idle)); }

std::optional<Duration> XScreenSaverIdleTime::sinceLastInput() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::nullopt;
  std::optional<Duration> idle;
  int eventBase = 0, errorBase = 0;
  if (XScreenSaverQueryExtension(display, &eventBase, &errorBase)) {
    if (XScreenSaverInfo* info = XScreenSaverAllocInfo()) {
      if (XScreenSaverQueryInfo(display, DefaultRootWindow(display), info)) {
        idle = Duration(static_cast<double>(info->idle) / 1000.0);
      }
      XFree(info);
    }
  } else {
    log().info("The display has no screen saver extension; idle time unknown");
  }
  XCloseDisplay(display);
  return idle;
}

}  // namespace sayloom
