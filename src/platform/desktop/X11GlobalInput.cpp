#include "platform/desktop/X11GlobalInput.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/desktop/KeyMap.h"
#include "platform/desktop/X11ErrorTrap.h"
#include "platform/dispatch/Log.h"

namespace sayloom {
namespace {

const Logger& log() {
  static const Logger logger("GlobalInput");
  return logger;
}

}  // namespace

// Everything that touches the display runs on the event thread once it has
// started (Xlib connections are not shared between threads here): callers
// hand it commands through a queue and wait for the answer.
struct X11GlobalInput::State {
  std::mutex mutex;  // guards the fields up to `stopping`
  std::deque<std::function<void()>> commands;
  Handler handler;
  std::function<void()> hotKeyPressed;
  bool stopping = false;
  std::mutex callMutex;  // one caller of the public operations at a time

  // Event thread only (or before it starts).
  Display* display = nullptr;
  int wakeFds[2] = {-1, -1};
  std::thread thread;
  int xiOpcode = -1;
  bool listening = false;
  std::vector<unsigned> grabbedModifiers;
  KeyCode grabbedKey = 0;
  std::array<std::uint16_t, 256> keys{};  // X key code -> session key
  std::array<bool, 256> down{};
  bool capsLocked = false;
  bool lost = false;  // the connection broke: Xlib must not touch it again

  ~State() {
    if (thread.joinable()) {
      run([this] {
        if (lost) return;
        for (unsigned modifiers : grabbedModifiers) XUngrabKey(display, grabbedKey, modifiers, DefaultRootWindow(display));
        XSync(display, False);
      });
      {
        std::lock_guard lock(mutex);
        stopping = true;
      }
      wake();
      thread.join();
    }
    for (int fd : wakeFds)
      if (fd >= 0) ::close(fd);
    if (display) XCloseDisplay(display);
  }

  void wake() {
    char byte = 0;
    [[maybe_unused]] auto written = ::write(wakeFds[1], &byte, 1);
  }

  // Opens the connection and starts the thread on first need; false without
  // a display. Called with `mutex` not held, from one caller at a time
  // (callMutex).
  bool connect() {
    if (display) return true;
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return false;
    display = XOpenDisplay(nullptr);
    if (!display) return false;
    if (::pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
      XCloseDisplay(display);
      display = nullptr;
      return false;
    }
    thread = std::thread([this] { loop(); });
    return true;
  }

  // Runs `work` on the event thread and waits for it.
  template <class F>
  auto run(F work) -> decltype(work()) {
    using R = decltype(work());
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(work));
    auto result = task->get_future();
    {
      std::lock_guard lock(mutex);
      commands.push_back([task] { (*task)(); });
    }
    wake();
    return result.get();
  }

  void rebuildKeys() {
    for (int code = 0; code < 256; ++code) {
      KeySym sym = code >= 8 ? XkbKeycodeToKeysym(display, static_cast<KeyCode>(code), 0, 0) : NoSymbol;
      auto key = keymap::keyForKeysym(sym);
      keys[static_cast<std::size_t>(code)] =
          key ? *key : static_cast<std::uint16_t>(keymap::unnamedKeyBase | static_cast<unsigned>(code));
    }
  }

  std::uint64_t flags() const {
    std::vector<std::uint16_t> held;
    for (std::size_t code = 0; code < 256; ++code)
      if (down[code] && keymap::isModifierKey(keys[code])) held.push_back(keys[code]);
    return keymap::flagsForHeldKeys(held, capsLocked);
  }

  // On the event thread.
  bool listen() {
    if (listening) return true;
    if (lost) return false;
    int event = 0, error = 0;
    if (!XQueryExtension(display, "XInputExtension", &xiOpcode, &event, &error)) {
      log().error("the display has no XInput extension; global keys are not watched");
      return false;
    }
    int major = 2, minor = 2;
    if (XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2)) {
      log().error("the display's XInput is older than 2.2; global keys are not watched");
      return false;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XISetMask(bits, XI_RawButtonPress);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    X11ErrorTrap trap(display);
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    if (trap.finish()) {
      log().error("cannot select raw input events; global keys are not watched");
      return false;
    }
    rebuildKeys();
    // Keys already held count from the start.
    char held[32] = {};
    XQueryKeymap(display, held);
    for (int code = 0; code < 256; ++code) down[static_cast<std::size_t>(code)] = held[code / 8] & (1 << (code % 8));
    XkbStateRec state{};
    capsLocked = XkbGetState(display, XkbUseCoreKbd, &state) == Success && (state.locked_mods & LockMask);
    listening = true;
    return true;
  }

  // On the event thread.
  bool grab() {
    if (!grabbedModifiers.empty()) return true;
    if (lost) return false;
    KeyCode v = XKeysymToKeycode(display, XK_v);
    if (v == 0) return false;
    unsigned numLock = XkbKeysymToModifiers(display, XK_Num_Lock);
    unsigned base = ControlMask | Mod1Mask;
    std::vector<unsigned> variants{base, base | LockMask};
    if (numLock && numLock != LockMask) {
      variants.push_back(base | numLock);
      variants.push_back(base | numLock | LockMask);
    }
    Window root = DefaultRootWindow(display);
    bool refused;
    {
      X11ErrorTrap trap(display);
      for (unsigned modifiers : variants) XGrabKey(display, v, modifiers, root, False, GrabModeAsync, GrabModeAsync);
      refused = trap.finish();
    }
    if (refused) {
      // Taken by another program (BadAccess): leave none of ours behind.
      X11ErrorTrap undo(display);
      for (unsigned modifiers : variants) XUngrabKey(display, v, modifiers, root);
      undo.finish();
      return false;
    }
    grabbedKey = v;
    grabbedModifiers = variants;
    return true;
  }

  void deliver(const GlobalInputEvent& event) {
    Handler h;
    {
      std::lock_guard lock(mutex);
      h = handler;
    }
    if (h) h(event);
  }

  void rawKey(int code, bool press) {
    if (code < 0 || code > 255) return;
    auto index = static_cast<std::size_t>(code);
    std::uint16_t key = keys[index];
    bool wasDown = down[index];
    down[index] = press;
    using Type = GlobalInputEvent::Type;
    if (keymap::isModifierKey(key)) {
      if (press == wasDown) return;  // a held modifier repeating changes nothing
      if (key == keymap::keyCapsLock) {
        if (!press) return;  // the lock changes on the press
        capsLocked = !capsLocked;
      }
      deliver({Type::flagsChanged, key, flags(), false});
      return;
    }
    deliver({press ? Type::keyDown : Type::keyUp, key, flags(), press && wasDown});
  }

  void handle(XEvent& event) {
    if (event.type == GenericEvent && event.xcookie.extension == xiOpcode && XGetEventData(display, &event.xcookie)) {
      auto* raw = static_cast<XIRawEvent*>(event.xcookie.data);
      switch (event.xcookie.evtype) {
        case XI_RawKeyPress: rawKey(raw->detail, true); break;
        case XI_RawKeyRelease: rawKey(raw->detail, false); break;
        case XI_RawButtonPress:
          if (raw->detail == 1) deliver({GlobalInputEvent::Type::leftMouseDown, 0, flags(), false});
          if (raw->detail == 3) deliver({GlobalInputEvent::Type::rightMouseDown, 0, flags(), false});
          break;
        default: break;
      }
      XFreeEventData(display, &event.xcookie);
      return;
    }
    if (event.type == KeyPress && event.xkey.keycode == grabbedKey && !grabbedModifiers.empty()) {
      std::function<void()> pressed;
      {
        std::lock_guard lock(mutex);
        pressed = hotKeyPressed;
      }
      if (pressed) pressed();
      return;
    }
    if (event.type == MappingNotify) {
      XRefreshKeyboardMapping(&event.xmapping);
      if (listening) rebuildKeys();
    }
  }

  void loop() {
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wakeFds[0], POLLIN, 0}};
    for (;;) {
      std::deque<std::function<void()>> work;
      {
        std::lock_guard lock(mutex);
        if (stopping) return;
        work.swap(commands);
      }
      for (auto& command : work) command();
      while (!lost && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        handle(event);
      }
      if (::poll(fds, 2, -1) < 0) continue;  // EINTR; the loop must keep serving commands
      if (fds[1].revents) {
        char buffer[64];
        while (::read(wakeFds[0], buffer, sizeof buffer) > 0) {
        }
      }
      if (fds[0].revents & (POLLERR | POLLHUP)) {
        log().error("display connection lost; global keys are no longer watched");
        // Keep serving commands so callers never wait forever.
        lost = true;
        fds[0].fd = -1;
      }
    }
  }
};

X11GlobalInput::X11GlobalInput() : state_(std::make_unique<State>()) {}

X11GlobalInput::~X11GlobalInput() = default;

bool X11GlobalInput::startListening(Handler handler) {
  std::lock_guard call(state_->callMutex);
  if (!state_->connect()) {
    log().error("no X display; global keys are not watched");
    return false;
  }
  {
    std::lock_guard lock(state_->mutex);
    state_->handler = std::move(handler);
  }
  return state_->run([s = state_.get()] { return s->listen(); });
}

bool X11GlobalInput::registerPasteLastHotKey(std::function<void()> pressed) {
  std::lock_guard call(state_->callMutex);
  if (!state_->connect()) return false;
  {
    std::lock_guard lock(state_->mutex);
    state_->hotKeyPressed = std::move(pressed);
  }
  bool grabbed = state_->run([s = state_.get()] { return s->grab(); });
  if (!grabbed) log().error("Ctrl+Alt+V is held by another program; paste-last has no hot key");
  return grabbed;
}

}  // namespace sayloom
