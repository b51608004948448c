#pragma once
// Internal to platform/desktop's X11 backends.
#include <X11/Xlib.h>

#include <vector>

#include "platform/desktop/X11ErrorTrap.h"

namespace sayloom {

// The 32-bit items of a window property (Xlib hands them back as longs);
// empty when the window is gone or the property has another type.
inline std::vector<unsigned long> x11Cardinals(Display* display, Window window, Atom property, Atom type,
                                               long maxItems = 65536) {
  std::vector<unsigned long> values;
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  X11ErrorTrap trap(display);
  int status = XGetWindowProperty(display, window, property, 0, maxItems, False, type, &actualType, &format, &count,
                                  &after, &data);
  bool failed = trap.finish();
  if (status == Success && !failed && data && actualType == type && format == 32) {
    auto* items = reinterpret_cast<unsigned long*>(data);
    values.assign(items, items + count);
  }
  if (data) XFree(data);
  return values;
}

}  // namespace sayloom
