#pragma once
// In-memory microphone for tests. Every engine it makes is kept and can be
// inspected: how often a tap was installed and removed, whether it runs,
// whether voice processing was asked for. deliver() hands a buffer to the
// installed tap on the caller's thread; postChange() plays a configuration
// change. Settings on the input apply to the engines made after them.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/AudioInput.h"

namespace sayloom {

class FakeAudioInput : public AudioInput {
 public:
  class FakeEngine final : public Engine {
   public:
    FakeEngine(Format format, std::optional<std::string> startError, std::optional<std::string> voiceProcessingError);

    void setVoiceProcessingEnabled(bool enabled) override;
    Format inputFormat() override;
    void installTap(std::uint32_t bufferSize, const Format& format, Tap tap) override;
    void removeTap() override;
    void prepare() override;
    void start() override;
    void stop() override;

    // False when no tap is installed.
    bool deliver(const Buffer& buffer);
    void postChange() { postConfigurationChange(); }

    bool voiceProcessing() const;
    bool tapInstalled() const;
    bool running() const;
    int tapInstalls() const;
    int tapRemovals() const;
    // Installs made while a tap was still installed (should never happen).
    int tapOverwrites() const;
    int prepares() const;
    int starts() const;
    int stops() const;
    std::uint32_t lastBufferSize() const;

   private:
    mutable std::mutex mutex_;
    Format format_;
    std::optional<std::string> startError_;
    std::optional<std::string> voiceProcessingError_;
    bool voiceProcessing_ = false;
    Tap tap_;
    bool running_ = false;
    int installs_ = 0, removals_ = 0, overwrites_ = 0, prepares_ = 0, starts_ = 0, stops_ = 0;
    std::uint32_t bufferSize_ = 0;
  };

  std::shared_ptr<Engine> makeEngine() override;

  void setFormat(Format format);
  // Each start of later engines throws AudioInput::Error with this text.
  void setStartError(std::optional<std::string> message);
  // Later engines refuse voice processing with this text.
  void setVoiceProcessingError(std::optional<std::string> message);

  std::vector<std::shared_ptr<FakeEngine>> engines() const;
  // The engine made last; null before the first.
  std::shared_ptr<FakeEngine> lastEngine() const;

 private:
  mutable std::mutex mutex_;
  Format format_{48000, 1, SampleType::float32};
  std::optional<std::string> startError_;
  std::optional<std::string> voiceProcessingError_;
  std::vector<std::shared_ptr<FakeEngine>> engines_;
};

}  // namespace sayloom
