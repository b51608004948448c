#pragma once
// The global hotkey monitor: watches the keyboard and mouse of the whole
// session (GlobalInput) and turns what it sees into calls on one target.
//
// - Fn+Ctrl (Super+Ctrl here) with Shift, Option or Command held chooses the
//   mode: a press calls onHotkeyDown, a modifier added while held calls
//   onModeChange, the release (or the 120 s safety timer) onHotkeyUp;
// - Ctrl+Option+Space calls onHotkeyDown with dictate;
// - Ctrl+Option+V (a registered hot key) calls onPasteLast;
// - the user's own typing and clicks are routed to the session (Escape
//   cancels, edits after a paste are reported) and, while a send is pending,
//   every key-down to the auto-send countdown.
//
// It only listens. Its own fields live on one serial queue, where events are
// handled; every call on the target goes through the main queue, so a target
// method never runs inside event handling. The flag queries of the target are
// read on the monitor's queue and must be safe from any thread.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/HotkeyMode.h"
#include "platform/desktop/GlobalInput.h"
#include "platform/desktop/ModifierState.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/Timer.h"

namespace sayloom {

// What the monitor drives: the dictation session, the auto-send countdown and
// the shell's callbacks behind one interface. Every method has a do-nothing
// default, so an implementer overrides what it owns.
class HotkeyTarget {
 public:
  virtual ~HotkeyTarget() = default;

  // Read on the monitor's queue (any thread): lock-guarded mirrors.
  virtual int injectingFlag() const { return 0; }      // own keystrokes in flight
  virtual bool refiningFlag() const { return false; }  // a dictation is being finished
  virtual bool recordingFlag() const { return false; }
  virtual bool pendingFlag() const { return false; }         // an auto-send is pending
  virtual bool firingOwnEnterFlag() const { return false; }  // the auto-send's own Return

  // Called on the main queue.
  virtual void onHotkeyDown(HotkeyMode) {}
  virtual void onHotkeyUp() {}
  virtual void onModeChange(HotkeyMode) {}
  virtual void onPasteLast() {}
  virtual void cancel() {}
  virtual void userStartedEditing() {}
  virtual void returnKeyPressed() {}
  virtual void scheduleFieldSnapshot() {}
  virtual void markLastPasteTouched() {}
  // Every key-down while a send is pending, before the other calls of that
  // key; already on the main queue, so act at once (queueing again would
  // reorder it behind them).
  virtual void observeKeyDown(std::uint16_t /*keyCode*/, std::uint64_t /*flags*/) {}
};

class GlobalHotkey {
 public:
  static constexpr Duration maxHoldDuration{120.0};
  static constexpr Duration retryInterval{10.0};

  // The process-wide monitor, over the shared GlobalInput and ModifierState.
  static GlobalHotkey& shared();

  GlobalHotkey(std::shared_ptr<GlobalInput> input, std::shared_ptr<ModifierState> modifiers);
  ~GlobalHotkey();
  GlobalHotkey(const GlobalHotkey&) = delete;
  GlobalHotkey& operator=(const GlobalHotkey&) = delete;

  void setTarget(std::shared_ptr<HotkeyTarget> target);

  // Registers the paste-last hot key (once), then starts listening; while
  // the input cannot be watched (no display, no XInput 2.2) it retries every
  // 10 s. Returns at once; the work runs on the monitor's queue.
  void start();

  // Waits until everything the monitor received so far has been handled and
  // its calls are on the main queue (for tests).
  void waitUntilHandled();

 private:
  struct Gate;
  void handle(const GlobalInputEvent& event);
  void route(const GlobalInputEvent& event);
  void fnControl(const GlobalInputEvent& event);
  void release();
  void resync();
  void safetyTimerFired();
  bool listen();
  void registerPasteLastHotKey();
  void post(void (*call)(HotkeyTarget&));
  template <class F>
  void postCall(F call);
  std::shared_ptr<HotkeyTarget> target() const;

  std::shared_ptr<GlobalInput> input_;
  std::shared_ptr<ModifierState> modifiers_;
  std::shared_ptr<Gate> gate_;
  mutable std::mutex targetMutex_;
  std::shared_ptr<HotkeyTarget> target_;

  // On queue_ only.
  bool fnPressed_ = false;
  HotkeyMode heldMode_ = HotkeyMode::dictate;
  std::uint64_t heldModifiers_ = 0;
  bool optionControlSpacePressed_ = false;
  bool pasteLastRegistered_ = false;
  bool listening_ = false;
  bool stopping_ = false;
  Timer safetyTimer_;
  Timer retryTimer_;

  SerialQueue queue_{"com.sayloom.globalhotkey"};  // last: drained before the fields go
};

}  // namespace sayloom
