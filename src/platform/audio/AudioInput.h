#pragma once
// Microphone input in the shape the capture session expects: an engine that
// is built once and reused, reports its input format, feeds one tap with
// buffers on the engine's own thread, can run voice processing, and tells its
// observers when its configuration changed (the default input device went
// away or changed its format), after which it should be rebuilt.
//
// The default backend records the default PulseAudio source (PipeWire's
// PulseAudio server serves too). SAYLOOM_AUDIO_INPUT=<file.wav> plays that
// file instead, at its real pace, or as fast as it can be read when
// SAYLOOM_AUDIO_INPUT_FAST=1; the variables are read each time an engine is
// made. Tests install a FakeAudioInput.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace sayloom {

class AudioInput {
 public:
  enum class SampleType { float32, int16 };

  struct Format {
    double sampleRate = 0;  // 0 when there is no input device
    int channels = 0;
    SampleType sampleType = SampleType::float32;
    bool operator==(const Format&) const = default;
  };

  // A block of frames with one vector per channel (not interleaved): the
  // samples sit in floatChannelData for a float32 format and in
  // int16ChannelData for an int16 one; the other stays empty.
  struct Buffer {
    Format format;
    std::int64_t frameLength = 0;
    std::vector<std::vector<float>> floatChannelData;
    std::vector<std::vector<std::int16_t>> int16ChannelData;
  };

  struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
  };

  using Tap = std::function<void(const Buffer&)>;

  // The tap of a real engine. Delivery holds the slot, so once remove()
  // returns the removed tap is never called again.
  class TapSlot {
   public:
    void install(std::uint32_t bufferSize, Tap tap);
    void remove();
    std::uint32_t bufferSize() const;
    // Calls the tap, if one is installed and `when` (if given) still holds.
    void deliver(const Buffer& buffer, const std::function<bool()>& when = {});
    // Returns once a delivery under way has finished.
    void fence() const;

   private:
    mutable std::mutex mutex_;
    Tap tap_;
    std::uint32_t bufferSize_ = 4096;
  };

  class Engine {
   public:
    using ObserverId = std::uint64_t;

    virtual ~Engine() = default;

    // With voice processing the tap gets one channel, mixed down and
    // denoised. Throws Error when it cannot be switched on; the engine then
    // goes on without it.
    virtual void setVoiceProcessingEnabled(bool enabled) = 0;
    // The format the tap will receive; sampleRate 0 when there is no input.
    // Throws Error when the input is there but cannot be used (a file that
    // cannot be played), with the reason.
    virtual Format inputFormat() = 0;
    // One tap at a time. After removeTap() returns the tap is not called
    // again. Neither may be called from the tap itself.
    virtual void installTap(std::uint32_t bufferSize, const Format& format, Tap tap) = 0;
    virtual void removeTap() = 0;
    virtual void prepare() = 0;
    // Starting a running engine does nothing. Throws Error.
    virtual void start() = 0;
    // Returns once the engine's thread no longer delivers. Not from the tap.
    virtual void stop() = 0;
    // True once a finite input (a file) has delivered everything it holds.
    virtual bool inputEnded() const { return false; }
    // Why a finite input ended before all it holds was delivered (a read
    // error, a file shorter than its header says); empty otherwise.
    virtual std::string inputProblem() const { return {}; }

    // Observers of configuration changes, called on whatever thread noticed
    // the change; after removal returns an observer is not called again. An
    // observer must not add or remove observers.
    ObserverId addConfigurationObserver(std::function<void()> onChange);
    void removeConfigurationObserver(ObserverId id);

   protected:
    void postConfigurationChange();

   private:
    std::mutex observersMutex_;
    std::map<ObserverId, std::function<void()>> observers_;
    ObserverId nextObserver_ = 1;
  };

  virtual ~AudioInput() = default;
  virtual std::shared_ptr<Engine> makeEngine() = 0;

  // The process-wide input (SystemAudioInput unless a test installed a fake).
  static std::shared_ptr<AudioInput> shared();
  static void install(std::shared_ptr<AudioInput> input);
};

// Chooses per engine: the file in SAYLOOM_AUDIO_INPUT when set, else PulseAudio.
class SystemAudioInput : public AudioInput {
 public:
  std::shared_ptr<Engine> makeEngine() override;
};

}  // namespace sayloom
