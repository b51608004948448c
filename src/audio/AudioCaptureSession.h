#pragma once
// Microphone capture for dictation and meetings. The session keeps one audio
// engine between recordings and builds a new one only when the engine has
// reported a configuration change or another voice-processing setting is
// asked for. Every captured buffer goes to the client at once on the engine's
// thread, in the input's own format; its level (0 to 1) follows on the main
// queue. Conversion to 16 kHz PCM is the client's business.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/audio/AudioInput.h"

namespace sayloom {

class AudioCaptureSession {
 public:
  struct Config {
    // On the engine's thread; must not call start() or stop().
    std::function<void(const AudioInput::Buffer&, const AudioInput::Format&)> onBuffer;
    // On the main queue.
    std::function<void(float)> onLevel;
    std::uint32_t bufferSize = 4096;
    bool voiceProcessing = true;
  };

  // The dictation engine's session, made on first use and kept for good.
  static AudioCaptureSession& shared();

  AudioCaptureSession();
  // Stops a capture still running.
  ~AudioCaptureSession();
  AudioCaptureSession(const AudioCaptureSession&) = delete;
  AudioCaptureSession& operator=(const AudioCaptureSession&) = delete;

  // Builds and prepares the engine (with voice processing) on the global
  // queue, so that the first recording finds it ready.
  void prewarm();
  // Returns the format the buffers will have. Throws STTError::noInputDevice
  // when there is no input, and the engine's AudioInput::Error unchanged when
  // its input cannot be used or it does not start (the engine is then dropped).
  AudioInput::Format start(Config config);
  // Removes the tap and stops the engine, which is kept for the next start.
  // Waits for a buffer under way, so never call it holding a lock that
  // onBuffer takes.
  void stop();
  // The configuration-change observer's action: the next start builds anew.
  void markStale();
  // True once a finite input (a file) has delivered everything.
  bool inputEnded() const;
  // Why a finite input ended early; empty when it did not.
  std::string inputProblem() const;

  // min(rms of the first channel's float samples × 5, 1); 0 without float
  // samples or frames.
  static float inputLevel(const AudioInput::Buffer& buffer);

 private:
  // Shared with the tap, the observer and the warm-up, which may outlive the
  // session by a little.
  struct State;
  static std::shared_ptr<AudioInput::Engine> prepareEngine(const std::shared_ptr<State>& self, bool voiceProcessing);

  std::shared_ptr<State> state_;
};

}  // namespace sayloom
