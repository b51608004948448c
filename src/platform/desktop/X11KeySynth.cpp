#include "platform/desktop/X11KeySynth.h"

#include <X11/extensions/XTest.h>

#include "platform/desktop/KeyMap.h"
#include "platform/desktop/WindowClasses.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/X11Connection.h"
#include "platform/dispatch/Log.h"

namespace sayloom {
namespace {

const Logger& log() {
  static const Logger logger("KeySynth");
  return logger;
}

std::string sharedFrontClass() {
  auto front = Workspace::shared()->frontmostApplication();
  return front ? front->bundleIdentifier : std::string();
}

}  // namespace

X11KeySynth::X11KeySynth(FrontClass frontClass)
    : frontClass_(frontClass ? std::move(frontClass) : FrontClass(sharedFrontClass)),
      connection_(std::make_unique<X11Connection>()) {}

X11KeySynth::~X11KeySynth() = default;

std::vector<std::uint16_t> X11KeySynth::chord(std::uint16_t keyCode, std::uint64_t flags,
                                               const std::string& frontClass) {
  using namespace keymap;
  std::vector<std::uint16_t> keys;
  // Command is Control on this desktop; terminals keep Ctrl+V and Ctrl+C for
  // the program inside them and paste or copy with Shift added, but for the
  // xterm family, whose paste is Shift+Insert.
  const TerminalPaste terminal = (flags & commandFlag) ? terminalPasteKey(frontClass) : TerminalPaste::none;
  if (keyCode == keyV && terminal == TerminalPaste::shiftInsert) return {keyShift, keyInsert};
  bool control = (flags & (commandFlag | controlFlag)) != 0;
  bool shift = (flags & shiftFlag) != 0;
  if ((keyCode == keyV || keyCode == keyC) && terminal != TerminalPaste::none) shift = true;
  if (control) keys.push_back(keyControl);
  if (shift) keys.push_back(keyShift);
  if (flags & optionFlag) keys.push_back(keyOption);
  keys.push_back(keyCode);
  return keys;
}

bool X11KeySynth::post(std::uint16_t keyCode, bool keyDown, std::uint64_t flags) {
  std::string front;
  if ((flags & keymap::commandFlag) && keyDown) front = frontClass_();
  X11Connection::Use use(*connection_);
  Display* display = use.display();
  if (!display) return false;
  int eventBase, errorBase, major, minor;
  if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
    log().error("the display has no XTest extension; keys cannot be typed");
    return false;
  }
  auto code = [&](std::uint16_t key) -> KeyCode {
    unsigned long sym = keymap::keysymForKey(key);
    return sym ? XKeysymToKeycode(display, sym) : 0;
  };
  if (keyDown) {
    auto keys = chord(keyCode, flags, front);
    KeyCode main = code(keys.back());
    if (main == 0) return false;
    keys.pop_back();
    for (auto modifier : keys) {
      if (KeyCode c = code(modifier)) XTestFakeKeyEvent(display, c, True, CurrentTime);
    }
    XTestFakeKeyEvent(display, main, True, CurrentTime);
    pressed_[keyCode] = Pressed{main, std::move(keys)};
  } else if (auto it = pressed_.find(keyCode); it != pressed_.end()) {
    // The key that went down for it (Insert for a V in xterm), then its modifiers.
    XTestFakeKeyEvent(display, it->second.key, False, CurrentTime);
    for (auto modifier = it->second.modifiers.rbegin(); modifier != it->second.modifiers.rend(); ++modifier) {
      if (KeyCode c = code(*modifier)) XTestFakeKeyEvent(display, c, False, CurrentTime);
    }
    pressed_.erase(it);
  } else {
    KeyCode main = code(keyCode);
    if (main == 0) return false;
    XTestFakeKeyEvent(display, main, False, CurrentTime);
  }
  XSync(display, False);
  return true;
}

}  // namespace sayloom
