#pragma once
// The keyboard and mouse of the whole login session, watched without
// consuming anything, and one system-wide hot key. Key codes and flags are
// the session's (platform/desktop/KeyMap.h): modifier keys arrive as flag
// changes, other keys as key-downs and key-ups. Tests install a fake feed.
#include <cstdint>
#include <functional>
#include <memory>

namespace sayloom {

struct GlobalInputEvent {
  enum class Type {
    leftMouseDown,
    rightMouseDown,
    keyDown,
    keyUp,
    flagsChanged,
    // The system stopped delivering for a while and resumed; keys may have
    // been released unseen (listeners read the modifier state afresh).
    listeningInterrupted,
  };
  Type type = Type::keyDown;
  std::uint16_t keyCode = 0;
  std::uint64_t flags = 0;   // modifier keys held (after the change, for flag changes)
  bool autorepeat = false;   // a key-down of a key already down

  bool operator==(const GlobalInputEvent&) const = default;
};

class GlobalInput {
 public:
  using Handler = std::function<void(const GlobalInputEvent&)>;

  virtual ~GlobalInput() = default;

  // Starts delivering every event to `handler`, in order, on the backend's own
  // thread. False when the input cannot be watched now (no display, no
  // XInput 2.2): the caller tries again later. Once listening, later calls
  // replace the handler and answer true.
  virtual bool startListening(Handler handler) = 0;
  // Registers the system-wide Ctrl+Option+V; `pressed` runs on the backend's
  // thread at each press. False when it could not be registered (no display,
  // or another program holds the combination).
  virtual bool registerPasteLastHotKey(std::function<void()> pressed) = 0;

  // The process-wide input (X11 unless a test installed a fake).
  static std::shared_ptr<GlobalInput> shared();
  static void install(std::shared_ptr<GlobalInput> input);
};

}  // namespace sayloom
