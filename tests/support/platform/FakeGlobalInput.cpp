/*
 * Stands in for system-wide input: startListening keeps one handler, and the key, click and
 * interrupt helpers build GlobalInputEvent values that feed() passes to it. A failure counter
 * makes a set number of listen attempts fail, and the paste-last hot key callback is stored and
 * fired by pressPasteLast. Callbacks run on the caller's thread after the lock is released.
 */
#include "support/platform/FakeGlobalInput.h"

#include <utility>

namespace sayloom {

bool FakeGlobalInput::startListening(Handler handler) {
  std::lock_guard lock(mutex_);
  // Counted before the failure check, so listenCalls includes failed attempts.
  ++listenCalls_;
  if (failuresLeft_ > 0) {
    --failuresLeft_;
    // A failed attempt keeps any handler stored earlier.
    return false;
  }
  handler_ = std::move(handler);
  return true;
}

bool FakeGlobalInput::registerPasteLastHotKey(std::function<void()> pressed) {
  std::lock_guard lock(mutex_);
  // Refused registrations are not counted and keep the previous callback.
  if (!hotKeyAvailable_) return false;
  ++registrations_;
  hotKey_ = std::move(pressed);
  return true;
}

void FakeGlobalInput::failListening(int count) {
  std::lock_guard lock(mutex_);
  failuresLeft_ = count;
}

void FakeGlobalInput::setHotKeyAvailable(bool available) {
  std::lock_guard lock(mutex_);
  hotKeyAvailable_ = available;
}

void FakeGlobalInput::feed(const GlobalInputEvent& event) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    // The handler is copied under the lock and called outside it, so it may call back into this
    // object without deadlock; with no handler the event is dropped.
    handler = handler_;
  }
  if (handler) handler(event);
}

void FakeGlobalInput::keyDown(std::uint16_t key, std::uint64_t flags, bool autorepeat) {
  feed({GlobalInputEvent::Type::keyDown, key, flags, autorepeat});
}

void FakeGlobalInput::keyUp(std::uint16_t key, std::uint64_t flags) {
  feed({GlobalInputEvent::Type::keyUp, key, flags, false});
}

void FakeGlobalInput::flagsChanged(std::uint16_t key, std::uint64_t flags) {
  feed({GlobalInputEvent::Type::flagsChanged, key, flags, false});
}

void FakeGlobalInput::click(bool right) {
  // Mouse events carry key 0 and flags 0.
  feed({right ? GlobalInputEvent::Type::rightMouseDown : GlobalInputEvent::Type::leftMouseDown, 0, 0, false});
}

void FakeGlobalInput::interrupt() { feed({GlobalInputEvent::Type::listeningInterrupted, 0, 0, false}); }

void FakeGlobalInput::pressPasteLast() {
  std::function<void()> pressed;
  {
    std::lock_guard lock(mutex_);
    pressed = hotKey_;
  }
  if (pressed) pressed();
}

int FakeGlobalInput::listenCalls() const {
  std::lock_guard lock(mutex_);
  return listenCalls_;
}

int FakeGlobalInput::hotKeyRegistrations() const {
  std::lock_guard lock(mutex_);
  return registrations_;
}

bool FakeGlobalInput::isListening() const {
  std::lock_guard lock(mutex_);
  // False until a startListening call succeeds with a non-empty handler.
  return static_cast<bool>(handler_);
}

}  // namespace sayloom
