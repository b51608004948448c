#pragma once
// Internal to platform/desktop's X11 backends: one display connection, opened
// on first use (again on later uses while no display could be opened) and
// used by one thread at a time.
#include <X11/Xlib.h>

#include <cstdlib>
#include <mutex>

namespace sayloom {

class X11Connection {
 public:
  X11Connection() = default;
  ~X11Connection() {
    if (display_) XCloseDisplay(display_);
  }
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  // Holds the connection for one use; display() is nullptr without a display.
  class Use {
   public:
    explicit Use(X11Connection& connection) : lock_(connection.mutex_) {
      if (!connection.display_) {
        const char* name = std::getenv("DISPLAY");
        if (name && *name) connection.display_ = XOpenDisplay(nullptr);
      }
      display_ = connection.display_;
    }
    Display* display() const { return display_; }

   private:
    std::unique_lock<std::mutex> lock_;
    Display* display_ = nullptr;
  };

 private:
  std::mutex mutex_;
  Display* display_ = nullptr;
};

}  // namespace sayloom
