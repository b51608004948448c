#include "audio/SystemAudioCapture.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <span>
#include <utility>

#include "core/SharedTypes.h"
#include "platform/dispatch/GlobalQueue.h"
#include "platform/dispatch/Log.h"

namespace sayloom {
namespace {

const Logger& log() {
  static const Logger logger("SystemAudio");
  return logger;
}

// Full scale is 32,767 both ways, so -1.0 gives -32,767, never -32,768.
std::int16_t sampleFromFloat(float x) {
  if (std::isnan(x) || x >= 1.0f) return 32767;
  return static_cast<std::int16_t>(std::trunc(static_cast<double>(std::max(x, -1.0f)) * 32767.0));
}

// Float32 little-endian in, int16 little-endian out; a trailing partial
// sample is not read.
Bytes pcmFromFloatBlock(std::span<const std::uint8_t> block) {
  const size_t count = block.size() / 4;
  Bytes pcm(count * 2);
  for (size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = block.data() + i * 4;
    auto bits = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    auto sample = static_cast<std::uint16_t>(sampleFromFloat(std::bit_cast<float>(bits)));
    pcm[i * 2] = static_cast<std::uint8_t>(sample & 0xff);
    pcm[i * 2 + 1] = static_cast<std::uint8_t>(sample >> 8);
  }
  return pcm;
}

}  // namespace

// Closed by the destructor: a recording whose stop() still runs on a worker
// thread must not reach onPCM once the owner may have dropped what it uses.
struct SystemAudioCapture::Receiver {
  std::mutex mutex;  // held while onPCM runs, so closing waits for a call under way
  OnPCM onPCM;
  bool open = true;
};

SystemAudioCapture::SystemAudioCapture(OnPCM onPCM) : receiver_(std::make_shared<Receiver>()) {
  receiver_->onPCM = std::move(onPCM);
}

SystemAudioCapture::~SystemAudioCapture() {
  std::unique_ptr<OutputMonitor::Recording> stream;
  {
    std::lock_guard guard(lock_);
    stopped_ = true;
    stream = std::move(stream_);
  }
  if (stream) stream->stop();
  std::lock_guard guard(receiver_->mutex);
  receiver_->open = false;
  receiver_->onPCM = nullptr;
}

void SystemAudioCapture::start() {
  OutputMonitor::Format format;
  format.sampleRate = 16000;
  format.channels = 1;
  // The block handler holds the receiver, not this object, so a recording
  // still stopping on a worker thread may outlive the capture.
  auto handler = [receiver = receiver_](std::span<const std::uint8_t> block) {
    if (block.size() < 4) return;
    Bytes pcm = pcmFromFloatBlock(block);
    std::lock_guard guard(receiver->mutex);
    if (receiver->open && receiver->onPCM) receiver->onPCM(pcm);
  };

  std::unique_ptr<OutputMonitor::Recording> stream;
  try {
    stream = OutputMonitor::shared()->start(format, std::move(handler));
  } catch (const OutputMonitor::Error& error) {
    if (error.kind == OutputMonitor::Error::Kind::noOutputDevice) throw STTError::noInputDevice();
    throw;
  }

  std::unique_lock guard(lock_);
  if (stopped_) {
    guard.unlock();
    stream->stop();
    return;
  }
  stream_ = std::move(stream);
  guard.unlock();
  log().info("System audio capture started");
}

void SystemAudioCapture::stop() {
  std::shared_ptr<OutputMonitor::Recording> stream;
  {
    std::lock_guard guard(lock_);
    stopped_ = true;
    stream = std::move(stream_);
  }
  if (stream) {
    GlobalQueue::shared().async([stream] { stream->stop(); });
  }
}

}  // namespace sayloom
