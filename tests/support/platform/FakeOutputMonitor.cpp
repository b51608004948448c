/*
 * Keeps all monitor state in one shared State so recordings can outlive the monitor. start()
 * counts itself, records the format, may block while starts are held, then throws any set error or
 * registers an entry holding the block callback. The returned recording removes that entry when
 * stopped or destroyed. deliver() passes a block to a snapshot of the running entries. One
 * condition variable wakes both held starts and waitForStartEntered.
 */
#include "support/platform/FakeOutputMonitor.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace sayloom {

// Fake.

struct FakeOutputMonitor::State {
  // Found in stop() by pointer identity, so two recordings with equal callbacks stay distinct.
  struct Entry {
    OnBlock onBlock;
  };

  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Error> startError;
  bool holding = false;
  int startsEntered = 0;
  int stops = 0;
  std::optional<Format> lastFormat;
  std::vector<std::shared_ptr<Entry>> running;
};

class FakeOutputMonitor::FakeRecording final : public Recording {
 public:
  FakeRecording(std::shared_ptr<State> state, std::shared_ptr<State::Entry> entry)
      : state_(std::move(state)), entry_(std::move(entry)) {}
  ~FakeRecording() override { stop(); }

  // A second stop, or the destructor after stop, finds no entry and leaves stops unchanged.
  void stop() override {
    std::lock_guard lock(state_->mutex);
    auto& running = state_->running;
    auto it = std::find(running.begin(), running.end(), entry_);
    if (it == running.end()) return;
    running.erase(it);
    ++state_->stops;
    state_->changed.notify_all();
  }

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<State::Entry> entry_;
};

FakeOutputMonitor::FakeOutputMonitor() : state_(std::make_shared<State>()) {}

std::unique_ptr<OutputMonitor::Recording> FakeOutputMonitor::start(const Format& format, OnBlock onBlock) {
  std::unique_lock lock(state_->mutex);
  ++state_->startsEntered;
  state_->lastFormat = format;
  // Notifies before waiting, so waitForStartEntered sees this start even while it is held.
  state_->changed.notify_all();
  // Waits with the lock released until releaseStarts clears holding; the error check comes after,
  // so a held start still throws once released.
  state_->changed.wait(lock, [this] { return !state_->holding; });
  if (state_->startError) throw *state_->startError;
  // The entry is made only after the error check, so a failed start leaves nothing running.
  auto entry = std::make_shared<State::Entry>(State::Entry{std::move(onBlock)});
  state_->running.push_back(entry);
  return std::make_unique<FakeRecording>(state_, entry);
}

void FakeOutputMonitor::setStartError(std::optional<Error> error) {
  std::lock_guard lock(state_->mutex);
  state_->startError = std::move(error);
}

void FakeOutputMonitor::holdStarts() {
  std::lock_guard lock(state_->mutex);
  state_->holding = true;
}

void FakeOutputMonitor::releaseStarts() {
  std::lock_guard lock(state_->mutex);
  state_->holding = false;
  state_->changed.notify_all();
}

bool FakeOutputMonitor::waitForStartEntered(std::chrono::milliseconds bound) {
  std::unique_lock lock(state_->mutex);
  // Gives false once bound runs out; it counts any start ever entered, not only those since this
  // call.
  return state_->changed.wait_for(lock, bound, [this] { return state_->startsEntered > 0; });
}

void FakeOutputMonitor::deliver(std::span<const std::uint8_t> block) {
  std::vector<std::shared_ptr<State::Entry>> running;
  {
    std::lock_guard lock(state_->mutex);
    // Copies the pointers so callbacks run unlocked and may stop their own recording; an entry
    // removed during delivery still gets this block.
    running = state_->running;
  }
  for (const auto& entry : running) entry->onBlock(block);
}

int FakeOutputMonitor::startsEntered() const {
  std::lock_guard lock(state_->mutex);
  return state_->startsEntered;
}

int FakeOutputMonitor::runningRecordings() const {
  std::lock_guard lock(state_->mutex);
  return static_cast<int>(state_->running.size());
}

int FakeOutputMonitor::stops() const {
  std::lock_guard lock(state_->mutex);
  return state_->stops;
}

std::optional<OutputMonitor::Format> FakeOutputMonitor::lastFormat() const {
  std::lock_guard lock(state_->mutex);
  return state_->lastFormat;
}

}  // namespace sayloom
