/*
 * Makes audio engines that record what is done to them, with counters and flags behind each
 * engine's own mutex. Each engine takes a copy of the input's format and error settings when it is
 * made, so later settings reach only later engines. deliver() hands a buffer straight to the
 * installed tap. The input keeps every engine it made, so they stay alive for inspection.
 */
#include "support/platform/FakeAudioInput.h"

#include <utility>

namespace sayloom {

FakeAudioInput::FakeEngine::FakeEngine(Format format, std::optional<std::string> startError,
                                       std::optional<std::string> voiceProcessingError)
    : format_(format), startError_(std::move(startError)), voiceProcessingError_(std::move(voiceProcessingError)) {}

void FakeAudioInput::FakeEngine::setVoiceProcessingEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  // Throws before changing anything, so a refused enable leaves the previous setting; disabling
  // always succeeds.
  if (enabled && voiceProcessingError_) throw Error(*voiceProcessingError_);
  voiceProcessing_ = enabled;
}

AudioInput::Format FakeAudioInput::FakeEngine::inputFormat() {
  std::lock_guard lock(mutex_);
  Format format = format_;
  // With voice processing on, a multichannel format is reported as mono: 2 channels read as 1,
  // while 1 stays 1.
  if (voiceProcessing_ && format.channels > 1) format.channels = 1;
  return format;
}

// The format passed in is ignored; only the buffer size is kept.
void FakeAudioInput::FakeEngine::installTap(std::uint32_t bufferSize, const Format&, Tap tap) {
  std::lock_guard lock(mutex_);
  // Counts an install made while a tap was still in place; removeTap() clears the tap, so install
  // after remove is not counted.
  if (tap_) ++overwrites_;
  tap_ = std::move(tap);
  ++installs_;
  bufferSize_ = bufferSize;
}

void FakeAudioInput::FakeEngine::removeTap() {
  std::lock_guard lock(mutex_);
  tap_ = nullptr;
  ++removals_;
}

void FakeAudioInput::FakeEngine::prepare() {
  std::lock_guard lock(mutex_);
  ++prepares_;
}

void FakeAudioInput::FakeEngine::start() {
  std::lock_guard lock(mutex_);
  // Counted before the error is thrown, so a failed start still shows in starts() while running
  // stays false.
  ++starts_;
  if (startError_) throw Error(*startError_);
  running_ = true;
}

void FakeAudioInput::FakeEngine::stop() {
  std::lock_guard lock(mutex_);
  // Counted even when the engine was not running.
  ++stops_;
  running_ = false;
}

bool FakeAudioInput::FakeEngine::deliver(const Buffer& buffer) {
  Tap tap;
  {
    std::lock_guard lock(mutex_);
    tap = tap_;
  }
  // The tap is copied under the lock and called without it, so it may call back into the engine,
  // for example removeTap(), without deadlocking. A tap removed meanwhile still gets this one
  // buffer.
  if (!tap) return false;
  tap(buffer);
  return true;
}

bool FakeAudioInput::FakeEngine::voiceProcessing() const {
  std::lock_guard lock(mutex_);
  return voiceProcessing_;
}
bool FakeAudioInput::FakeEngine::tapInstalled() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(tap_);
}
bool FakeAudioInput::FakeEngine::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}
int FakeAudioInput::FakeEngine::tapInstalls() const {
  std::lock_guard lock(mutex_);
  return installs_;
}
int FakeAudioInput::FakeEngine::tapRemovals() const {
  std::lock_guard lock(mutex_);
  return removals_;
}
int FakeAudioInput::FakeEngine::tapOverwrites() const {
  std::lock_guard lock(mutex_);
  return overwrites_;
}
int FakeAudioInput::FakeEngine::prepares() const {
  std::lock_guard lock(mutex_);
  return prepares_;
}
int FakeAudioInput::FakeEngine::starts() const {
  std::lock_guard lock(mutex_);
  return starts_;
}
int FakeAudioInput::FakeEngine::stops() const {
  std::lock_guard lock(mutex_);
  return stops_;
}
std::uint32_t FakeAudioInput::FakeEngine::lastBufferSize() const {
  std::lock_guard lock(mutex_);
  return bufferSize_;
}

std::shared_ptr<AudioInput::Engine> FakeAudioInput::makeEngine() {
  std::lock_guard lock(mutex_);
  // The engine gets copies of the current settings.
  auto engine = std::make_shared<FakeEngine>(format_, startError_, voiceProcessingError_);
  engines_.push_back(engine);
  return engine;
}

void FakeAudioInput::setFormat(Format format) {
  std::lock_guard lock(mutex_);
  format_ = format;
}

void FakeAudioInput::setStartError(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  startError_ = std::move(message);
}

void FakeAudioInput::setVoiceProcessingError(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  voiceProcessingError_ = std::move(message);
}

std::vector<std::shared_ptr<FakeAudioInput::FakeEngine>> FakeAudioInput::engines() const {
  std::lock_guard lock(mutex_);
  return engines_;
}

std::shared_ptr<FakeAudioInput::FakeEngine> FakeAudioInput::lastEngine() const {
  std::lock_guard lock(mutex_);
  return engines_.empty() ? nullptr : engines_.back();
}

}  // namespace sayloom
