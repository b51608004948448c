#pragma once
// Backend of platform/audio: include it only from that room (and tests).
// Microphone engine on PulseAudio: records the server's default source with
// the simple API (float samples in the source's own rate and channels) on a
// thread of its own. The engine keeps one connection to the server to learn
// of changes: another default source, or its format or its removal, is
// posted as a configuration change. A read error ends the recording and is
// posted as one as well.
//
// Stopping does not wait for the reader: a read blocks until its chunk is
// filled, so the reader is told to end and to free its stream itself, and it
// is joined later (by the next start, or when the engine goes).
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/AudioInput.h"

struct pa_context;
struct pa_simple;

namespace sayloom {

class PulseConnection;

class PulseAudioEngine final : public AudioInput::Engine {
 public:
  PulseAudioEngine();
  ~PulseAudioEngine() override;

  void setVoiceProcessingEnabled(bool enabled) override;
  AudioInput::Format inputFormat() override;
  void installTap(std::uint32_t bufferSize, const AudioInput::Format& format, AudioInput::Tap tap) override;
  void removeTap() override;
  void prepare() override;
  void start() override;
  void stop() override;

 private:
  struct Source {
    std::string name;
    std::uint32_t index = 0;
    std::uint32_t rate = 0;
    int channels = 0;
  };

  // One recording's thread; `running` is its own, so that a reader still
  // finishing its last read never delivers into the next recording.
  struct Reader {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> running;
    std::shared_ptr<std::atomic<bool>> done;
  };

  std::optional<Source> discover();
  void readLoop(pa_simple* stream, Source source, std::uint32_t bufferSize, std::shared_ptr<std::atomic<bool>> running,
                std::shared_ptr<std::atomic<bool>> done);
  // Joins the readers that have ended (all of them with `all`, waiting).
  void joinFinished(bool all);
  // These run on the connection's loop thread.
  void sourceChanged(pa_context* context, std::uint32_t index, bool removed);
  void serverChanged(pa_context* context);

  std::unique_ptr<PulseConnection> connection_;
  bool closing_ = false;  // under the loop lock: callbacks leave the engine alone
  std::mutex sourceMutex_;  // guards source_ (read by the server's callbacks)
  std::optional<Source> source_;
  bool voiceProcessing_ = false;

  AudioInput::TapSlot tap_;

  std::mutex runMutex_;  // start and stop
  std::optional<Reader> reader_;
  std::vector<Reader> finishing_;  // told to stop, maybe still in their last read
};

}  // namespace sayloom
