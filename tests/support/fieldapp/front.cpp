// The root window's _NET_ACTIVE_WINDOW, set as a window manager would.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

bool claimActiveWindow(unsigned long window) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False), XA_WINDOW,
                  32, PropModeReplace, reinterpret_cast<unsigned char*>(&window), 1);
  XCloseDisplay(display);
  return true;
}
