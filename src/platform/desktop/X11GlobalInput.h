#pragma once
// Backend of platform/desktop: include it only from that room (and tests).
// Global input on X11: a thread with its own display connection selects
// XInput 2.2 raw key and button events on the root window (they arrive
// whoever has the focus, and XTest presses too), tracks the keys held to
// tell the two Alt keys apart and to mark a press of a key already down as
// an autorepeat, and grabs Ctrl+Alt+V (with the NumLock and CapsLock
// variants) as the paste-last hot key. Key codes and typed text are never
// logged.
#include <memory>

#include "platform/desktop/GlobalInput.h"

namespace sayloom {

class X11GlobalInput final : public GlobalInput {
 public:
  X11GlobalInput();
  ~X11GlobalInput() override;  // ungrabs and stops the thread
  X11GlobalInput(const X11GlobalInput&) = delete;
  X11GlobalInput& operator=(const X11GlobalInput&) = delete;

  bool startListening(Handler handler) override;
  bool registerPasteLastHotKey(std::function<void()> pressed) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace sayloom
