#include "platform/audio/FileAudioInput.h"

#include <sndfile.h>

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "platform/dispatch/Log.h"
#include "platform/audio/VoiceProcessor.h"

namespace sayloom {
namespace {

const Logger& log() {
  static const Logger logger("AudioCapture");
  return logger;
}

struct SndFileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndFile = std::unique_ptr<SNDFILE, SndFileCloser>;

SndFile openFile(const std::filesystem::path& path, SF_INFO& info) {
  info = SF_INFO{};
  return SndFile(sf_open(path.c_str(), SFM_READ, &info));
}

}  // namespace

FileAudioEngine::FileAudioEngine(std::filesystem::path path, bool realPace)
    : path_(std::move(path)), realPace_(realPace) {}

FileAudioEngine::~FileAudioEngine() { stop(); }

void FileAudioEngine::setVoiceProcessingEnabled(bool enabled) { voiceProcessing_ = enabled; }

AudioInput::Format FileAudioEngine::inputFormat() {
  SF_INFO info;
  SndFile file = openFile(path_, info);
  if (!file || info.samplerate <= 0 || info.channels <= 0) {
    log().error("Cannot read the audio input file {}: {}", pub(path_), pub(sf_strerror(nullptr)));
    return {};
  }
  return {static_cast<double>(info.samplerate), voiceProcessing_ ? 1 : info.channels,
          AudioInput::SampleType::float32};
}

void FileAudioEngine::installTap(std::uint32_t bufferSize, const AudioInput::Format&, AudioInput::Tap tap) {
  tap_.install(bufferSize, std::move(tap));
}

void FileAudioEngine::removeTap() { tap_.remove(); }

void FileAudioEngine::prepare() {}

void FileAudioEngine::start() {
  std::lock_guard run(runMutex_);
  if (running_) return;
  SF_INFO info;
  SndFile file = openFile(path_, info);
  if (!file || info.samplerate <= 0 || info.channels <= 0) {
    throw AudioInput::Error("cannot read the audio input file " + path_.string() + ": " + sf_strerror(nullptr));
  }
  const std::uint32_t bufferSize = tap_.bufferSize();
  {
    std::lock_guard lock(waitMutex_);
    stopping_ = false;
  }
  ended_ = false;
  running_ = true;
  player_ = std::thread([this, raw = file.release(), rate = info.samplerate, channels = info.channels, bufferSize] {
    play(raw, rate, channels, bufferSize);
  });
}

void FileAudioEngine::stop() {
  std::lock_guard run(runMutex_);
  if (!running_) return;
  {
    std::lock_guard lock(waitMutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (player_.joinable()) player_.join();
  running_ = false;
}

bool FileAudioEngine::inputEnded() const { return ended_; }

void FileAudioEngine::play(void* raw, int rate, int channels, std::uint32_t bufferSize) {
  SndFile file(static_cast<SNDFILE*>(raw));
  std::unique_ptr<VoiceProcessor> processor;
  if (voiceProcessing_) {
    try {
      processor = std::make_unique<VoiceProcessor>(rate);
    } catch (const AudioInput::Error& error) {
      log().error("Voice processing unavailable: {}", pub(error.what()));
    }
  }
  const auto started = std::chrono::steady_clock::now();
  std::vector<float> interleaved(static_cast<size_t>(bufferSize) * static_cast<size_t>(channels));
  std::int64_t framesRead = 0;
  while (true) {
    sf_count_t n = sf_readf_float(file.get(), interleaved.data(), bufferSize);
    if (n <= 0) break;
    framesRead += n;
    if (realPace_) {
      // The buffer is handed over when its last frame would have been spoken.
      auto due = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(static_cast<double>(framesRead) / rate));
      std::unique_lock lock(waitMutex_);
      if (wake_.wait_until(lock, due, [this] { return stopping_; })) return;
    } else {
      std::lock_guard lock(waitMutex_);
      if (stopping_) return;
    }
    AudioInput::Buffer buffer;
    std::vector<std::vector<float>> planes(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(n)));
    for (sf_count_t i = 0; i < n; ++i) {
      for (int c = 0; c < channels; ++c) {
        planes[static_cast<size_t>(c)][static_cast<size_t>(i)] =
            interleaved[static_cast<size_t>(i) * static_cast<size_t>(channels) + static_cast<size_t>(c)];
      }
    }
    if (processor) {
      auto mono = processor->process(planes, n);
      if (mono.empty()) continue;
      buffer.format = {static_cast<double>(rate), 1, AudioInput::SampleType::float32};
      buffer.frameLength = static_cast<std::int64_t>(mono.size());
      buffer.floatChannelData.push_back(std::move(mono));
    } else {
      buffer.format = {static_cast<double>(rate), channels, AudioInput::SampleType::float32};
      buffer.frameLength = n;
      buffer.floatChannelData = std::move(planes);
    }
    deliver(buffer);
  }
  ended_ = true;
}

void FileAudioEngine::deliver(const AudioInput::Buffer& buffer) {
  tap_.deliver(buffer);
}

}  // namespace sayloom
