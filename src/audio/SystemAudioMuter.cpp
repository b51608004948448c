/*
 * Mutes the default output device during a dictation and unmutes only a device it muted itself,
 * which it remembers behind a mutex. The background calls run in order on one serial queue. A
 * count of restores asked lets a mute queued before a later restore drop itself, so that mute
 * cannot run after the restore. finishQueued lets a caller wait, up to a bound, for the jobs
 * queued so far.
 */
#include "audio/SystemAudioMuter.h"

#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>

#include "platform/dispatch/Log.h"
#include "platform/dispatch/SerialQueue.h"

namespace sayloom {
namespace {

// Never destroyed: a restore may still be running on the muter's thread as
// the process exits.
const Logger& log() {
  static const Logger* logger = new Logger("SystemAudioMuter");
  return *logger;
}

// Never destroyed either, so jobs still queued at exit do not run on a destroyed queue.
SerialQueue& queue() {
  static SerialQueue* queue = new SerialQueue("SystemAudio");
  return *queue;
}

// Restores asked so far: a queued mute made before the latest one is void.
std::atomic<std::uint64_t> restoresAsked{0};

std::mutex rememberedMutex;
std::optional<SystemAudioMuter::DeviceId> rememberedDevice;

std::optional<SystemAudioMuter::DeviceId> remembered() {
  std::lock_guard lock(rememberedMutex);
  return rememberedDevice;
}

void remember(std::optional<SystemAudioMuter::DeviceId> device) {
  std::lock_guard lock(rememberedMutex);
  rememberedDevice = device;
}

// Takes the remembered device, forgetting it.
std::optional<SystemAudioMuter::DeviceId> takeRemembered() {
  std::lock_guard lock(rememberedMutex);
  auto device = rememberedDevice;
  rememberedDevice.reset();
  return device;
}

void muteUnlessAMeetingRecords(bool meeting) {
  // A remembered device means a mute of ours is in place, so the first device stays the one to
  // restore.
  if (remembered()) return;
  if (meeting) {
    log().info("A meeting records — output left on");
    return;
  }
  auto device = AudioMixer::shared()->defaultOutputDevice();
  if (!device) return;
  // Unknown (no switch) or already muted by someone else: never ours to unmute.
  auto muted = SystemAudioMuter::isMuted(*device);
  if (!muted || *muted) return;
  // The device is remembered only once the switch took, so restore never unmutes a device this
  // code failed to mute.
  if (!SystemAudioMuter::setMute(*device, true)) return;
  remember(*device);
  log().info("Muted output device {}", pub(*device));
}

}  // namespace

std::optional<std::string> SystemAudioMuter::appUsingMicrophone() {
  auto streams = AudioMixer::shared()->inputStreams();
  if (!streams || streams->empty()) return std::nullopt;
  // This program's own streams, and streams with no process id, are skipped below.
  const int self = static_cast<int>(getpid());
  for (const auto& stream : *streams) {
    if (!stream.running || !stream.processId || *stream.processId == self) continue;
    if (!stream.regularApplication) continue;
    if (stream.applicationName && !stream.applicationName->empty()) return *stream.applicationName;
    // A running regular application without a name still counts as using the microphone.
    return std::string("another app");
  }
  return std::nullopt;
}

void SystemAudioMuter::mute() { muteUnlessAMeetingRecords(meetingRecording().value_or(false)); }

void SystemAudioMuter::restore() {
  // Taking rather than reading makes a second restore do nothing, and the device is forgotten even
  // if unmuting fails.
  auto taken = takeRemembered();
  if (!taken) return;
  DeviceId device = *taken;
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

void SystemAudioMuter::muteInBackground() {
  const bool meeting = meetingRecording().value_or(false);
  // Read when queued: if restoreInBackground bumps the count before this job runs, the job returns
  // without muting.
  const std::uint64_t restores = restoresAsked.load();
  queue().async([meeting, restores] {
    if (restoresAsked.load() != restores) return;
    if (auto other = appUsingMicrophone()) {
      log().info("{} is using the microphone — system audio left on", pub(*other));
      return;
    }
    muteUnlessAMeetingRecords(meeting);
  });
}

void SystemAudioMuter::restoreInBackground() {
  // Bumped before queuing, so any mute already queued sees the changed count.
  ++restoresAsked;
  queue().async([] { restore(); });
}

bool SystemAudioMuter::finishQueued(Duration bound) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  // The serial queue runs this marker after every job queued before it, so ready means those
  // finished. On timeout the result is false, the jobs still run, and the shared promise outlives
  // this call.
  queue().async([done] { done->set_value(); });
  return finished.wait_for(bound) == std::future_status::ready;
}

}  // namespace sayloom
