/*
 * Implements the monitor's event path. Backend callbacks pass through a shared Gate, whose mutex
 * and owner pointer let them reach the monitor only while it exists, then hop onto queue_. There,
 * handle tracks the Ctrl+Option+Space press, fnControl tracks the modifier hold, and route turns
 * user key-downs and clicks into target calls. Each target call is posted to the main queue
 * holding a shared_ptr to the target read at posting time. start registers the paste-last hot key
 * and listens, retrying on a repeating timer until listening succeeds.
 */
#include "session/GlobalHotkey.h"

#include <utility>

#include "platform/desktop/KeyMap.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Log.h"

namespace sayloom {
namespace {

const Logger& log() {
  static const Logger logger("GlobalHotkey");
  return logger;
}

// A hold needs both of these flags set; a modifier change with either clear ends it.
constexpr std::uint64_t fnControlMask = 0x840000;
constexpr std::uint64_t modeMask = 0x1A0000;           // Shift, Option, Command
// The flags under controlOptionSpaceMask must equal controlOption exactly, so any extra modifier
// from that mask blocks the shortcut.
constexpr std::uint64_t controlOptionSpaceMask = 0x1E0000;
constexpr std::uint64_t controlOption = 0xC0000;

bool isModifierKeyCode(std::uint16_t key) {
  using namespace keymap;
  switch (key) {
    case keyFn: case keyControl: case keyRightControl: case keyShift: case keyRightShift:
    case keyOption: case keyRightOption: case keyCommand: case keyRightCommand:
      return true;
    default:
      return false;  // Caps Lock among them
  }
}

// Shift with Option beats the rest, and Command counts only without either. Example: Shift+Command
// gives command.
HotkeyMode modeFor(std::uint64_t modifiers) {
  bool shift = modifiers & keymap::shiftFlag, option = modifiers & keymap::optionFlag;
  if (shift && option) return HotkeyMode::amend;
  if (shift) return HotkeyMode::command;
  if (option) return HotkeyMode::translate;
  if (modifiers & keymap::commandFlag) return HotkeyMode::live;
  return HotkeyMode::dictate;
}

}  // namespace

// Lets the input's thread reach the monitor only while it exists.
struct GlobalHotkey::Gate {
  std::mutex mutex;
  GlobalHotkey* owner = nullptr;
};

GlobalHotkey& GlobalHotkey::shared() {
  static GlobalHotkey* monitor = new GlobalHotkey(GlobalInput::shared(), ModifierState::shared());  // lives until exit
  return *monitor;
}

GlobalHotkey::GlobalHotkey(std::shared_ptr<GlobalInput> input, std::shared_ptr<ModifierState> modifiers)
    : input_(std::move(input)), modifiers_(std::move(modifiers)), gate_(std::make_shared<Gate>()) {
  gate_->owner = this;
}

// Clearing the owner under the gate's lock makes a callback already inside finish first, and later
// callbacks drop their events. Tasks on queue_ that run after the sync see stopping_.
GlobalHotkey::~GlobalHotkey() {
  {
    std::lock_guard lock(gate_->mutex);
    gate_->owner = nullptr;
  }
  queue_.sync([this] {
    stopping_ = true;
    safetyTimer_.cancel();
    retryTimer_.cancel();
  });
}

void GlobalHotkey::setTarget(std::shared_ptr<HotkeyTarget> target) {
  std::lock_guard lock(targetMutex_);
  target_ = std::move(target);
}

std::shared_ptr<HotkeyTarget> GlobalHotkey::target() const {
  std::lock_guard lock(targetMutex_);
  return target_;
}

void GlobalHotkey::waitUntilHandled() {
  // An empty synchronous task returns only after every earlier task on queue_ has run.
  queue_.sync([] {});
}

template <class F>
void GlobalHotkey::postCall(F call) {
  // With no target the call is dropped; the captured shared_ptr keeps the target alive until the
  // main queue runs the call, even if setTarget replaces it.
  auto target = this->target();
  if (!target) return;
  MainQueue::shared().async([target, call = std::move(call)] { call(*target); });
}

void GlobalHotkey::post(void (*call)(HotkeyTarget&)) {
  postCall([call](HotkeyTarget& target) { call(target); });
}

void GlobalHotkey::start() {
  queue_.async([this] {
    if (stopping_) return;
    registerPasteLastHotKey();
    // Cancels any retry from an earlier start, so there is never more than one running.
    retryTimer_.cancel();
    if (listen()) {
      log().info("Installed global Fn key monitor");
      return;
    }
    // The wording is the monitor's own; the input backend has logged why.
    log().error("No Accessibility permission. Requesting...");
    retryTimer_ = Timer::repeating(queue_, retryInterval, [this] {
      if (stopping_) return;
      // A failed paste-last registration is retried on each tick as well, until listening
      // succeeds.
      if (!pasteLastRegistered_) registerPasteLastHotKey();
      if (listen()) {
        retryTimer_.cancel();
        log().info("Accessibility granted — installed global Fn key monitor");
      }
    });
  });
}

void GlobalHotkey::registerPasteLastHotKey() {
  if (pasteLastRegistered_) return;
  std::weak_ptr<Gate> gate = gate_;
  pasteLastRegistered_ = input_->registerPasteLastHotKey([gate] {
    auto alive = gate.lock();
    if (!alive) return;
    std::lock_guard lock(alive->mutex);
    if (alive->owner) alive->owner->post([](HotkeyTarget& target) { target.onPasteLast(); });
  });
}

bool GlobalHotkey::listen() {
  std::weak_ptr<Gate> gate = gate_;
  listening_ = input_->startListening([gate](const GlobalInputEvent& event) {
    auto alive = gate.lock();
    if (!alive) return;
    std::lock_guard lock(alive->mutex);
    // The event is copied into the task; the lock covers only the posting, and the handling runs
    // later on queue_.
    if (GlobalHotkey* owner = alive->owner) owner->queue_.async([owner, event] { owner->handle(event); });
  });
  return listening_;
}

void GlobalHotkey::handle(const GlobalInputEvent& event) {
  if (stopping_) return;
  using Type = GlobalInputEvent::Type;
  switch (event.type) {
    case Type::listeningInterrupted:
      log().info("Re-enabled event tap after system disabled it");
      resync();
      return;
    case Type::keyDown: {
      auto target = this->target();
      // Posted before any other call from this key, so the countdown hears the key first.
      if (target && target->pendingFlag()) {
        postCall([key = event.keyCode, flags = event.flags](HotkeyTarget& t) { t.observeKeyDown(key, flags); });
      }
      if (event.keyCode == keymap::keySpace && (event.flags & controlOptionSpaceMask) == controlOption &&
          !event.autorepeat && !optionControlSpacePressed_) {
        optionControlSpacePressed_ = true;
        postCall([](HotkeyTarget& t) { t.onHotkeyDown(HotkeyMode::dictate); });
        // Returning skips route, so this key-down is not treated as typing.
        return;
      }
      break;
    }
    case Type::flagsChanged:
      if (optionControlSpacePressed_ && (event.flags & controlOption) != controlOption) optionControlSpacePressed_ = false;
      break;
    case Type::keyUp:
      if (event.keyCode == keymap::keySpace) optionControlSpacePressed_ = false;
      break;
    case Type::leftMouseDown:
    case Type::rightMouseDown:
      break;
  }
  route(event);
}

void GlobalHotkey::route(const GlobalInputEvent& event) {
  using Type = GlobalInputEvent::Type;
  auto target = this->target();
  // Modifier changes go only to fnControl, even with no target set, so the hold state stays
  // current.
  if (event.type == Type::flagsChanged) {
    fnControl(event);
    return;
  }
  if (!target || event.type == Type::keyUp) return;
  bool own = target->injectingFlag() > 0;
  bool firing = target->firingOwnEnterFlag();
  bool pending = target->pendingFlag();
  bool busy = target->refiningFlag() || pending;
  bool mouse = event.type == Type::leftMouseDown || event.type == Type::rightMouseDown;

  // Every user key-down or click, except the program's own keystrokes and the auto-send's Return,
  // marks the last paste as touched.
  if (!own && !firing) post([](HotkeyTarget& t) { t.markLastPasteTouched(); });
  bool editing = busy && !own && !firing;
  if (mouse) {
    if (editing) post([](HotkeyTarget& t) { t.userStartedEditing(); });
    return;
  }
  // A key-down.
  std::uint16_t key = event.keyCode;
  // Escape while recording cancels before any editing logic runs.
  if (target->recordingFlag() && !own && key == keymap::keyEscape) {
    post([](HotkeyTarget& t) { t.cancel(); });
    return;
  }
  if (editing) {
    if (key == keymap::keyEscape || (key == keymap::keyPeriod && (event.flags & keymap::commandFlag))) {
      post([](HotkeyTarget& t) { t.cancel(); });
      return;
    }
    post([](HotkeyTarget& t) { t.userStartedEditing(); });
  }
  // While a send is pending, or the key is the program's own, neither Return nor a field snapshot
  // is posted.
  if (pending || firing || own) return;
  if (key == keymap::keyReturn) {
    post([](HotkeyTarget& t) { t.returnKeyPressed(); });
  } else {
    post([](HotkeyTarget& t) { t.scheduleFieldSnapshot(); });
  }
}

void GlobalHotkey::fnControl(const GlobalInputEvent& event) {
  if (!isModifierKeyCode(event.keyCode)) return;
  bool both = (event.flags & fnControlMask) == fnControlMask;
  if (!both) {
    if (fnPressed_) {
      fnPressed_ = false;
      release();
    }
    return;
  }
  // While held, modifier bits only accumulate. Example: hold with Shift gives command; adding
  // Option gives amend; releasing Shift keeps amend. A new hold starts from the current bits
  // alone.
  heldModifiers_ = (event.flags & modeMask) | (fnPressed_ ? heldModifiers_ : 0);
  HotkeyMode mode = modeFor(heldModifiers_);
  if (fnPressed_) {
    // A mode change is never sent for dictate, nor for the mode already held.
    if (mode == HotkeyMode::dictate || mode == heldMode_) return;
    heldMode_ = mode;
    postCall([mode](HotkeyTarget& t) { t.onModeChange(mode); });
    return;
  }
  fnPressed_ = true;
  heldMode_ = mode;
  postCall([mode](HotkeyTarget& t) { t.onHotkeyDown(mode); });
  // Assigning replaces any earlier timer, so only the latest hold can be auto-released.
  safetyTimer_ = Timer::oneShot(queue_, maxHoldDuration, [this] { safetyTimerFired(); });
}

// The hold ended: no safety release may follow, then the target hears it.
void GlobalHotkey::release() {
  safetyTimer_.cancel();
  post([](HotkeyTarget& t) { t.onHotkeyUp(); });
}

void GlobalHotkey::safetyTimerFired() {
  // A hold released before the timer fired makes this a no-op.
  if (stopping_ || !fnPressed_) return;
  log().error("Safety timer fired after {}s — auto-releasing", pub(std::to_string(maxHoldDuration.count())));
  // With fnPressed_ cleared, the real release later sends no second onHotkeyUp.
  fnPressed_ = false;
  post([](HotkeyTarget& t) { t.onHotkeyUp(); });
}

void GlobalHotkey::resync() {
  // Key-ups may have been missed while listening was interrupted, so current modifier flags are
  // read afresh and a hold that has ended is released.
  std::uint64_t flags = modifiers_->currentFlags();
  if (optionControlSpacePressed_ && (flags & controlOption) != controlOption) optionControlSpacePressed_ = false;
  if (fnPressed_ && (flags & fnControlMask) != fnControlMask) {
    fnPressed_ = false;
    log().info("Fn+Ctrl released while tap was disabled — resynced");
    release();
  }
}

}  // namespace sayloom
