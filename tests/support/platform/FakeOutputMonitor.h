#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "platform/audio/OutputMonitor.h"

namespace sayloom {

// In-memory monitor for tests. deliver() hands a block to every running
// recording, on the caller's thread. holdStarts() makes start() wait (after
// counting itself as entered) until releaseStarts(), so a test can act while a
// start is under way; a set startError is thrown after that wait.
class FakeOutputMonitor : public OutputMonitor {
 public:
  FakeOutputMonitor();
  std::unique_ptr<Recording> start(const Format& format, OnBlock onBlock) override;

  void setStartError(std::optional<Error> error);
  void holdStarts();
  void releaseStarts();
  // False when no start() entered within `bound`.
  bool waitForStartEntered(std::chrono::milliseconds bound = std::chrono::milliseconds(10000));

  void deliver(std::span<const std::uint8_t> block);
  int startsEntered() const;
  int runningRecordings() const;
  int stops() const;
  std::optional<Format> lastFormat() const;

 private:
  // Shared with the recordings, which may outlive the monitor.
  struct State;
  class FakeRecording;
  std::shared_ptr<State> state_;
};

}  // namespace sayloom
