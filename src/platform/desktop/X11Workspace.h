#pragma once
// Backend of platform/desktop: include it only from that room (and tests).
// The workspace on an X11 desktop with an EWMH window manager: the front
// application is the owner (_NET_WM_PID) of the root window's
// _NET_ACTIVE_WINDOW; activating asks the window manager through a
// _NET_ACTIVE_WINDOW client message; a thread with its own connection watches
// the root window and posts the activation notification when the owner of the
// active window changes. Without a display (or DISPLAY unset) nothing is in
// front, activation fails and nothing is posted.
#include <memory>

#include "platform/desktop/Workspace.h"

namespace sayloom {

class X11Workspace final : public Workspace {
 public:
  X11Workspace();
  ~X11Workspace() override;  // stops the watching thread
  X11Workspace(const X11Workspace&) = delete;
  X11Workspace& operator=(const X11Workspace&) = delete;

  std::optional<RunningApplication> frontmostApplication() override;
  bool activate(const RunningApplication& application) override;
  NotificationCenter& notificationCenter() override;

  // Whether a display could be opened.
  bool isConnected() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace sayloom
