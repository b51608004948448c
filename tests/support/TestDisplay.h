#pragma once
// A connection to the test display. Include it after every other header:
// Xlib's macros (None, Bool, Status ...) break headers that follow.
#include <X11/Xlib.h>

#include <chrono>
#include <thread>

namespace sayloom::test {

// Under a full parallel run the server now and then refuses a connection:
// try again for a few seconds; nullptr without a display.
inline Display* openTestDisplay(std::chrono::seconds bound = std::chrono::seconds(5)) {
  auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (Display* display = XOpenDisplay(nullptr)) return display;
    if (std::chrono::steady_clock::now() > until) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace sayloom::test
