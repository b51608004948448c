#include "platform/desktop/X11Workspace.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/desktop/WindowClasses.h"
#include "platform/desktop/X11ErrorTrap.h"
#include "platform/desktop/X11Properties.h"
#include "platform/dispatch/Log.h"

namespace sayloom {
namespace {

const Logger& log() {
  static const Logger logger("Workspace");
  return logger;
}

struct Atoms {
  Atom activeWindow = None;
  Atom wmPid = None;
  Atom clientList = None;

  explicit Atoms(Display* display) {
    activeWindow = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    wmPid = XInternAtom(display, "_NET_WM_PID", False);
    clientList = XInternAtom(display, "_NET_CLIENT_LIST", False);
  }
};

std::optional<RunningApplication> applicationOf(Display* display, const Atoms& atoms, Window window) {
  if (window == None) return std::nullopt;
  auto pid = x11Cardinals(display, window, atoms.wmPid, XA_CARDINAL);
  if (pid.empty() || pid[0] == 0 || pid[0] > 0x7fffffffUL) return std::nullopt;
  RunningApplication application;
  application.processIdentifier = static_cast<pid_t>(pid[0]);
  application.window = window;
  XClassHint hint{nullptr, nullptr};
  X11ErrorTrap trap(display);
  Status got = XGetClassHint(display, window, &hint);
  bool failed = trap.finish();
  if (got && !failed) {
    if (hint.res_class) application.bundleIdentifier = bundleIdentifierForWindowClass(hint.res_class);
    if (hint.res_name) application.localizedName = hint.res_name;
  }
  if (hint.res_class) XFree(hint.res_class);
  if (hint.res_name) XFree(hint.res_name);
  return application;
}

std::optional<RunningApplication> frontmost(Display* display, const Atoms& atoms) {
  auto active = x11Cardinals(display, DefaultRootWindow(display), atoms.activeWindow, XA_WINDOW);
  if (active.empty()) return std::nullopt;
  return applicationOf(display, atoms, static_cast<Window>(active[0]));
}

}  // namespace

struct X11Workspace::State {
  NotificationCenter center;
  std::mutex mutex;  // guards `display` (the requesting connection)
  Display* display = nullptr;
  std::optional<Atoms> atoms;
  std::thread watcher;
  int wakeFds[2] = {-1, -1};

  ~State() {
    if (watcher.joinable()) {
      char byte = 0;
      [[maybe_unused]] auto written = ::write(wakeFds[1], &byte, 1);
      watcher.join();
    }
    for (int fd : wakeFds) {
      if (fd >= 0) ::close(fd);
    }
    if (display) XCloseDisplay(display);
  }

  // Runs on its own thread and connection until woken through the pipe.
  // `events` already listens to the root window; `last` is what was in front then.
  void watch(Display* events, std::optional<RunningApplication> last) {
    Atoms eventAtoms(events);
    pollfd fds[2] = {{ConnectionNumber(events), POLLIN, 0}, {wakeFds[0], POLLIN, 0}};
    for (;;) {
      while (XPending(events) > 0) {
        XEvent event;
        XNextEvent(events, &event);
        if (event.type != PropertyNotify || event.xproperty.atom != eventAtoms.activeWindow) continue;
        auto now = frontmost(events, eventAtoms);
        bool changed = now && (!last || last->processIdentifier != now->processIdentifier);
        last = now;
        if (changed) center.post(didActivateApplicationNotification, userInfo(*now));
      }
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if (fds[1].revents) break;
      if (fds[0].revents & (POLLERR | POLLHUP)) {
        log().error("display connection lost; activations are no longer watched");
        break;
      }
    }
    XCloseDisplay(events);
  }
};

X11Workspace::X11Workspace() : state_(std::make_unique<State>()) {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return;
  state_->display = XOpenDisplay(nullptr);
  if (!state_->display) {
    log().notice("cannot open the display; no front application is known");
    return;
  }
  state_->atoms.emplace(state_->display);
  Display* events = XOpenDisplay(nullptr);
  if (!events || ::pipe2(state_->wakeFds, O_CLOEXEC) != 0) {
    if (events) XCloseDisplay(events);
    log().error("cannot watch activations");
    return;
  }
  // Listening starts before the constructor returns, so no change made after
  // it goes unseen.
  XSelectInput(events, DefaultRootWindow(events), PropertyChangeMask);
  XSync(events, False);
  auto last = frontmost(events, Atoms(events));
  State* state = state_.get();
  state_->watcher = std::thread([state, events, last] { state->watch(events, last); });
}

X11Workspace::~X11Workspace() = default;

bool X11Workspace::isConnected() const { return state_->display != nullptr; }

NotificationCenter& X11Workspace::notificationCenter() { return state_->center; }

std::optional<RunningApplication> X11Workspace::frontmostApplication() {
  std::lock_guard lock(state_->mutex);
  if (!state_->display) return std::nullopt;
  return frontmost(state_->display, *state_->atoms);
}

bool X11Workspace::activate(const RunningApplication& application) {
  std::lock_guard lock(state_->mutex);
  Display* display = state_->display;
  if (!display || application.processIdentifier <= 0) return false;
  const Atoms& atoms = *state_->atoms;
  Window root = DefaultRootWindow(display);
  // The window it was seen by, while it still belongs to that process; else
  // any window of the process the window manager lists.
  Window target = None;
  auto owns = [&](Window window) {
    auto app = applicationOf(display, atoms, window);
    return app && app->processIdentifier == application.processIdentifier;
  };
  if (application.window != 0 && owns(static_cast<Window>(application.window))) {
    target = static_cast<Window>(application.window);
  } else {
    for (unsigned long window : x11Cardinals(display, root, atoms.clientList, XA_WINDOW)) {
      if (owns(static_cast<Window>(window))) {
        target = static_cast<Window>(window);
        break;
      }
    }
  }
  if (target == None) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = target;
  event.xclient.message_type = atoms.activeWindow;
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // from a pager: window managers honour it without focus-stealing checks
  event.xclient.data.l[1] = CurrentTime;
  X11ErrorTrap trap(display);
  XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  return !trap.finish();
}

}  // namespace sayloom
