#pragma once
// Internal to platform/desktop's X11 backends.
#include <X11/Xlib.h>

#include <mutex>

namespace sayloom {

// Windows come and go under us: a request about a window that has just been
// destroyed must give "no answer", not end the process through Xlib's
// default error handler. The handler is process-wide, so traps take turns.
class X11ErrorTrap {
 public:
  explicit X11ErrorTrap(Display* display) : display_(display), lock_(mutex()) {
    failed() = false;
    previous_ = XSetErrorHandler(&X11ErrorTrap::handler);
  }
  ~X11ErrorTrap() { finish(); }
  X11ErrorTrap(const X11ErrorTrap&) = delete;
  X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

  // Waits for the server's answers to everything sent so far; true when one
  // of them was an error.
  bool finish() {
    if (!done_) {
      XSync(display_, False);
      XSetErrorHandler(previous_);
      done_ = true;
    }
    return failed();
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static bool& failed() {
    static bool value = false;
    return value;
  }
  static int handler(Display*, XErrorEvent*) {
    failed() = true;
    return 0;
  }

  Display* display_;
  std::unique_lock<std::mutex> lock_;
  int (*previous_)(Display*, XErrorEvent*) = nullptr;
  bool done_ = false;
};

}  // namespace sayloom
