#pragma once
// Backend of platform/audio: include it only from that room (and tests).
// Microphone engine that plays a sound file (anything libsndfile reads) as
// if it were spoken into the microphone: float samples in the file's own rate
// and channels, at the file's real pace or as fast as it can be read. Each
// start plays the file from its beginning; after its last frame the engine
// delivers nothing more and inputEnded() turns true. A file that cannot be
// used (missing, empty, not audio, no channels, a sample rate outside
// 8,000-384,000 Hz) makes inputFormat() and start() throw an error naming the
// file and the reason; a read error or a file shorter than its header says
// is logged and kept as inputProblem().
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "platform/audio/AudioInput.h"

namespace sayloom {

class FileAudioEngine final : public AudioInput::Engine {
 public:
  FileAudioEngine(std::filesystem::path path, bool realPace);
  ~FileAudioEngine() override;

  void setVoiceProcessingEnabled(bool enabled) override;
  AudioInput::Format inputFormat() override;
  void installTap(std::uint32_t bufferSize, const AudioInput::Format& format, AudioInput::Tap tap) override;
  void removeTap() override;
  void prepare() override;
  void start() override;
  void stop() override;
  bool inputEnded() const override;
  std::string inputProblem() const override;

  static constexpr int kMinimumSampleRate = 8000;
  static constexpr int kMaximumSampleRate = 384000;

 private:
  void play(void* file, int rate, int channels, std::int64_t frames, std::uint32_t bufferSize);
  void deliver(const AudioInput::Buffer& buffer);
  void setProblem(std::string problem);

  std::filesystem::path path_;
  bool realPace_;
  bool voiceProcessing_ = false;

  AudioInput::TapSlot tap_;

  std::mutex runMutex_;  // start and stop
  std::mutex waitMutex_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by waitMutex_
  bool running_ = false;   // guarded by runMutex_
  std::atomic<bool> ended_{false};
  mutable std::mutex problemMutex_;
  std::string problem_;  // guarded by problemMutex_
  std::thread player_;
};

}  // namespace sayloom
