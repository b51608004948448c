#pragma once
// The sound server's mixer as far as the program needs it: the default output
// device, its mute switch, and the streams that record from an input. The
// backend talks to PulseAudio; every answer that cannot be had (no server, no
// such device, no answer in time) is "none", never an exception.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sayloom {

class PulseConnection;

class AudioMixer {
 public:
  using DeviceId = std::uint32_t;

  // One stream that records from an input device, in the server's order.
  struct InputStream {
    bool running = false;                    // recording now (not paused), from a real input, not a monitor
    std::optional<int> processId;            // the recording program's process, when known
    std::optional<std::string> applicationName;
    bool regularApplication = false;         // a program running on this machine, not a server-side module
  };

  virtual ~AudioMixer() = default;
  virtual std::optional<DeviceId> defaultOutputDevice() = 0;
  // none: no such device, no mute switch, or the read failed.
  virtual std::optional<bool> muteState(DeviceId device) = 0;
  // 0 on success, otherwise the server's error code.
  static constexpr int kNoSuchDevice = 5;  // the server's "no such entity"
  virtual int setMute(DeviceId device, bool muted) = 0;
  // none when the list cannot be read.
  virtual std::optional<std::vector<InputStream>> inputStreams() = 0;

  // The process-wide mixer (the PulseAudio backend unless a test installed a fake).
  static std::shared_ptr<AudioMixer> shared();
  static void install(std::shared_ptr<AudioMixer> mixer);
};

// PulseAudio backend on one lasting connection, made on first use and made
// again after the server went away; every request is bounded in time.
// Devices are sinks by index. Every sink has a mute switch (the server mutes in
// software where the hardware cannot). A stream counts as running while it is
// not corked and its source is not the monitor of a sink; its program is the
// client's "application.process.id" and "application.name", and it counts as
// a regular application when it has a client whose process is alive on this
// host. The error code of a request that got no answer is PA_ERR_TIMEOUT.
class PulseAudioMixer : public AudioMixer {
 public:
  PulseAudioMixer();
  ~PulseAudioMixer() override;

  std::optional<DeviceId> defaultOutputDevice() override;
  std::optional<bool> muteState(DeviceId device) override;
  int setMute(DeviceId device, bool muted) override;
  std::optional<std::vector<InputStream>> inputStreams() override;

 private:
  PulseConnection* connection();

  std::mutex mutex_;
  std::unique_ptr<PulseConnection> connection_;
};

}  // namespace sayloom
