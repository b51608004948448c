#pragma once
// A synthetic feed of global input: the test plays keys, clicks and the
// paste-last hot key; listening can be made to fail for a number of tries
// (no display yet) and the hot key to be taken. Events go to the handler on
// the feeding thread. Thread-safe.
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/desktop/GlobalInput.h"

namespace sayloom {

class FakeGlobalInput final : public GlobalInput {
 public:
  bool startListening(Handler handler) override;
  bool registerPasteLastHotKey(std::function<void()> pressed) override;

  // The next `count` startListening calls fail.
  void failListening(int count);
  // Whether registering the hot key works (default true).
  void setHotKeyAvailable(bool available);

  // Feeds one event (dropped while nobody listens).
  void feed(const GlobalInputEvent& event);
  void keyDown(std::uint16_t key, std::uint64_t flags, bool autorepeat = false);
  void keyUp(std::uint16_t key, std::uint64_t flags);
  void flagsChanged(std::uint16_t key, std::uint64_t flags);
  void click(bool right = false);
  void interrupt();  // the system stopped delivering for a while
  void pressPasteLast();

  int listenCalls() const;
  int hotKeyRegistrations() const;  // successful ones
  bool isListening() const;

 private:
  mutable std::mutex mutex_;
  Handler handler_;
  std::function<void()> hotKey_;
  int failuresLeft_ = 0;
  bool hotKeyAvailable_ = true;
  int listenCalls_ = 0;
  int registrations_ = 0;
};

}  // namespace sayloom
