#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio/AudioMixer.h"

namespace sayloom {

// In-memory mixer for tests: devices, the default one and the input streams
// are set directly. setMute changes known devices with a mute switch, answers
// a non-zero code for any other device and `setMuteStatus` when that is set;
// every call is recorded.
class FakeAudioMixer : public AudioMixer {
 public:
  struct Device {
    bool hasMuteControl = true;
    bool muted = false;
    bool readFails = false;
    int setMuteStatus = 0;  // non-zero: setMute fails with it and changes nothing
  };

  std::optional<DeviceId> defaultOutputDevice() override;
  std::optional<bool> muteState(DeviceId device) override;
  int setMute(DeviceId device, bool muted) override;
  std::optional<std::vector<InputStream>> inputStreams() override;

  void setDefaultDevice(std::optional<DeviceId> device);
  void setDevice(DeviceId id, Device device);
  std::optional<Device> device(DeviceId id) const;
  void setInputStreams(std::optional<std::vector<InputStream>> streams);
  std::vector<std::pair<DeviceId, bool>> setMuteCalls() const;

 private:
  mutable std::mutex mutex_;
  std::optional<DeviceId> defaultDevice_;
  std::map<DeviceId, Device> devices_;
  std::optional<std::vector<InputStream>> streams_ = std::vector<InputStream>{};
  std::vector<std::pair<DeviceId, bool>> setMuteCalls_;
};

}  // namespace sayloom
