/*
 * Implements the locking parts of AudioInput: a tap slot whose one mutex covers installing,
 * removing and delivering, and a map of configuration observers on Engine. The process-wide input
 * is a SharedInstance, and SystemAudioInput picks a backend for each engine from the environment
 * as it stands when makeEngine is called.
 */
#include "platform/audio/AudioInput.h"

#include <cstdlib>
#include <string_view>
#include <utility>

#include "platform/audio/FileAudioInput.h"
#include "platform/audio/PulseAudioInput.h"
#include "platform/dispatch/SharedInstance.h"

namespace sayloom {
namespace {

SharedInstance<AudioInput, SystemAudioInput>& sharedInput() {
  static SharedInstance<AudioInput, SystemAudioInput> instance;
  return instance;
}

}  // namespace

void AudioInput::TapSlot::install(std::uint32_t bufferSize, Tap tap) {
  std::lock_guard lock(mutex_);
  tap_ = std::move(tap);
  // A size of zero falls back to 4096 frames, the same as the field's default.
  bufferSize_ = bufferSize > 0 ? bufferSize : 4096;
}

void AudioInput::TapSlot::remove() {
  std::lock_guard lock(mutex_);
  tap_ = nullptr;
}

std::uint32_t AudioInput::TapSlot::bufferSize() const {
  std::lock_guard lock(mutex_);
  return bufferSize_;
}

// Taking and releasing the mutex waits for any deliver() that holds it, which is all a fence
// needs.
void AudioInput::TapSlot::fence() const { std::lock_guard lock(mutex_); }

void AudioInput::TapSlot::deliver(const Buffer& buffer, const std::function<bool()>& when) {
  std::lock_guard lock(mutex_);
  // The tap and the condition are checked under the same lock as remove(), so a tap removed before
  // this point is not called; `when` lets the caller drop a buffer whose moment has passed.
  if (tap_ && (!when || when())) tap_(buffer);
}

AudioInput::Engine::ObserverId AudioInput::Engine::addConfigurationObserver(std::function<void()> onChange) {
  std::lock_guard lock(observersMutex_);
  // Ids start at 1 and only grow, so the id of a removed observer is not handed out again.
  ObserverId id = nextObserver_++;
  observers_.emplace(id, std::move(onChange));
  return id;
}

void AudioInput::Engine::removeConfigurationObserver(ObserverId id) {
  std::lock_guard lock(observersMutex_);
  observers_.erase(id);
}

void AudioInput::Engine::postConfigurationChange() {
  // Under the lock, so that a removal returns only after a call under way.
  std::lock_guard lock(observersMutex_);
  for (const auto& [id, onChange] : observers_) {
    if (onChange) onChange();
  }
}

std::shared_ptr<AudioInput> AudioInput::shared() { return sharedInput().get(); }

void AudioInput::install(std::shared_ptr<AudioInput> input) { sharedInput().install(std::move(input)); }

std::shared_ptr<AudioInput::Engine> SystemAudioInput::makeEngine() {
  const char* file = std::getenv("SAYLOOM_AUDIO_INPUT");
  if (file != nullptr && *file != '\0') {
    const char* fast = std::getenv("SAYLOOM_AUDIO_INPUT_FAST");
    // Any value other than exactly "1" keeps the file at its real pace.
    bool realPace = fast == nullptr || std::string_view(fast) != "1";
    return std::make_shared<FileAudioEngine>(file, realPace);
  }
  return std::make_shared<PulseAudioEngine>();
}

}  // namespace sayloom
