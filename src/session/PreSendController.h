#pragma once
// The pending automatic send after a paste: after a countdown, Return (or
// Ctrl+Return) goes to the window that received the paste, only while that
// window is still the active one. Any key the user presses meanwhile cancels
// it; a Return counts as the user sending the message themselves.
// Main thread, except the two flags the key monitor reads.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/SharedTypes.h"
#include "platform/dispatch/Timer.h"

namespace sayloom {

class PreSendController {
 public:
  // What the dictation session does when a Return goes out or is typed.
  struct Session {
    std::function<void()> returnKeyPressed;
    std::function<void()> endAfterPasteWatch;
  };

  static constexpr double ownEnterWindow = 0.15;

  // The shared dictation session's controller.
  static PreSendController& shared();

  explicit PreSendController(Session session);
  ~PreSendController();
  PreSendController(const PreSendController&) = delete;
  PreSendController& operator=(const PreSendController&) = delete;

  void schedule(SendKeyType key, const std::optional<std::string>& bundleID, double delay);
  void cancel();
  // Each key-down while a send is pending; the key monitor hands it over on
  // the main queue before the other calls for that key.
  void observeKeyDown(std::uint64_t keyCode, std::uint64_t flags);

  bool isPending() const { return pendingFlag_.load(); }
  bool isFiringOwnEnter() const { return firingOwnEnterFlag_.load(); }

 private:
  struct Alive {};
  void reset();
  void fire();

  Session session_;
  std::shared_ptr<Alive> alive_ = std::make_shared<Alive>();
  Timer timer_;
  SendKeyType pendingSendKey_ = SendKeyType::enter;
  std::optional<std::string> pendingBundleID_;
  // The window that was active when the send was scheduled (0: unknown).
  std::uint64_t pendingWindow_ = 0;
  std::atomic<bool> pendingFlag_{false};
  std::atomic<bool> firingOwnEnterFlag_{false};
};

}  // namespace sayloom
