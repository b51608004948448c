#pragma once
// A connection to the test display. Include it after every other header:
// Xlib's macros (None, Bool, Status ...) break headers that follow.
#include <X11/Xatom.h>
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

// Names the top-level window holding `inner` (an xterm's $WINDOWID is a child
// of it) the active one, as a window manager would; answers the top-level.
inline Window makeActive(Display* display, Window inner) {
  Window top = inner;
  for (;;) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, top, &root, &parent, &children, &count)) break;
    if (children) XFree(children);
    if (parent == root || parent == 0) break;
    top = parent;
  }
  XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False), XA_WINDOW,
                  32, PropModeReplace, reinterpret_cast<unsigned char*>(&top), 1);
  return top;
}

}  // namespace sayloom::test
