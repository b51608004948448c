/*
 * Keeps mixer devices in a map keyed by device id, plus a default device and an optional list of
 * input streams, all set directly and read under one mutex. Every setMute call is recorded in
 * order, whether or not it succeeds.
 */
#include "support/platform/FakeAudioMixer.h"

#include <cerrno>
#include <charconv>
#include <set>
#include <string_view>

namespace sayloom {

// Fake.

std::optional<AudioMixer::DeviceId> FakeAudioMixer::defaultOutputDevice() {
  std::lock_guard lock(mutex_);
  return defaultDevice_;
}

std::optional<bool> FakeAudioMixer::muteState(DeviceId device) {
  std::lock_guard lock(mutex_);
  auto it = devices_.find(device);
  // Answers none for an unknown device, one without a mute control, or one whose reads are set to
  // fail.
  if (it == devices_.end() || !it->second.hasMuteControl || it->second.readFails) return std::nullopt;
  return it->second.muted;
}

int FakeAudioMixer::setMute(DeviceId device, bool muted) {
  std::lock_guard lock(mutex_);
  // Recorded before the lookup, so calls for unknown devices and failing calls appear too.
  setMuteCalls_.emplace_back(device, muted);
  auto it = devices_.find(device);
  // readFails does not affect setting; only a missing device or control gives kNoSuchDevice.
  if (it == devices_.end() || !it->second.hasMuteControl) return kNoSuchDevice;
  if (it->second.setMuteStatus != 0) return it->second.setMuteStatus;
  it->second.muted = muted;
  return 0;
}

std::optional<std::vector<AudioMixer::InputStream>> FakeAudioMixer::inputStreams() {
  std::lock_guard lock(mutex_);
  // Starts as an empty list; setInputStreams(std::nullopt) makes this answer none.
  return streams_;
}

void FakeAudioMixer::setDefaultDevice(std::optional<DeviceId> device) {
  std::lock_guard lock(mutex_);
  defaultDevice_ = device;
}

void FakeAudioMixer::setDevice(DeviceId id, Device device) {
  std::lock_guard lock(mutex_);
  // Replaces the whole device record, muted state included.
  devices_[id] = device;
}

std::optional<FakeAudioMixer::Device> FakeAudioMixer::device(DeviceId id) const {
  std::lock_guard lock(mutex_);
  auto it = devices_.find(id);
  if (it == devices_.end()) return std::nullopt;
  return it->second;
}

void FakeAudioMixer::setInputStreams(std::optional<std::vector<InputStream>> streams) {
  std::lock_guard lock(mutex_);
  streams_ = std::move(streams);
}

std::vector<std::pair<AudioMixer::DeviceId, bool>> FakeAudioMixer::setMuteCalls() const {
  std::lock_guard lock(mutex_);
  return setMuteCalls_;
}

}  // namespace sayloom
