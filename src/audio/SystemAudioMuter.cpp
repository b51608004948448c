#include "audio/SystemAudioMuter.h"

#include <unistd.h>

#include "platform/dispatch/Log.h"

namespace sayloom {
namespace {

const Logger& log() {
  static const Logger logger("SystemAudioMuter");
  return logger;
}

// Touched from the main thread only, hence no lock.
std::optional<SystemAudioMuter::DeviceId>& remembered() {
  static std::optional<SystemAudioMuter::DeviceId> device;
  return device;
}

}  // namespace

std::optional<std::string> SystemAudioMuter::appUsingMicrophone() {
  auto streams = AudioMixer::shared()->inputStreams();
  if (!streams || streams->empty()) return std::nullopt;
  const int self = static_cast<int>(getpid());
  for (const auto& stream : *streams) {
    if (!stream.running || !stream.processId || *stream.processId == self) continue;
    if (!stream.regularApplication) continue;
    if (stream.applicationName && !stream.applicationName->empty()) return *stream.applicationName;
    return std::string("another app");
  }
  return std::nullopt;
}

void SystemAudioMuter::mute() {
  if (remembered()) return;
  if (meetingRecording().value_or(false)) {
    log().info("A meeting records — output left on");
    return;
  }
  auto device = AudioMixer::shared()->defaultOutputDevice();
  if (!device) return;
  // Unknown (no switch) or already muted by someone else: never ours to unmute.
  auto muted = isMuted(*device);
  if (!muted || *muted) return;
  if (!setMute(*device, true)) return;
  remembered() = *device;
  log().info("Muted output device {}", pub(*device));
}

void SystemAudioMuter::restore() {
  if (!remembered()) return;
  DeviceId device = *remembered();
  remembered().reset();
  setMute(device, false);
  log().info("Restored output device {}", pub(device));
}

std::optional<bool> SystemAudioMuter::isMuted(DeviceId device) { return AudioMixer::shared()->muteState(device); }

bool SystemAudioMuter::setMute(DeviceId device, bool muted) {
  int status = AudioMixer::shared()->setMute(device, muted);
  if (status != 0) log().error("Set mute={} failed: {}", pub(muted), pub(status));
  return status == 0;
}

std::optional<SystemAudioMuter::DeviceId> SystemAudioMuter::mutedDevice() { return remembered(); }

}  // namespace sayloom
