/*
 * Keeps one audio engine in a shared State that the tap callback, the configuration observer and
 * the warm-up task reach through weak pointers, so each of them does nothing once that State is
 * gone. prepareEngine is the only place an engine is built or reused: it rebuilds when there is
 * none, when another voice-processing setting is asked for, or when the observer has flagged it
 * stale. start runs prepareEngine under `lock`, reads the input format, installs a fresh tap and
 * starts the engine; stop removes the tap but keeps the engine. The stale flag has its own mutex
 * because the observer sets it without `lock`.
 */
#include "audio/AudioCaptureSession.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "core/SharedTypes.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/GlobalQueue.h"
#include "platform/dispatch/Log.h"

namespace sayloom {
namespace {

const Logger& log() {
  static const Logger logger("AudioCapture");
  return logger;
}

}  // namespace

struct AudioCaptureSession::State {
  std::mutex lock;  // start, stop and the warm-up
  std::shared_ptr<AudioInput::Engine> engine;
  // The setting the engine was built with; prepareEngine compares it with the requested one to
  // decide on reuse.
  bool engineHasVoiceProcessing = false;
  // Every path that stops or replaces the engine checks this, so removeTap is called only when a
  // tap is there.
  bool tapInstalled = false;

  // The change observer runs on whatever thread the engine noticed the
  // change on, without `lock`.
  std::mutex staleLock;
  // Set by the observer and cleared by prepareEngine. It is guarded by staleLock alone, so the
  // observer never waits for a start or warm-up that holds `lock`.
  bool stale = false;

  struct Observer {
    // Held weakly: start's failure paths drop state.engine but leave the observer registered, and
    // the next prepareEngine or the destructor removes it through this pointer if that engine
    // still exists.
    std::weak_ptr<AudioInput::Engine> engine;
    AudioInput::Engine::ObserverId id = 0;
  };
  std::optional<Observer> configObserver;

  void setStale(bool value) {
    std::lock_guard guard(staleLock);
    stale = value;
  }
  bool isStale() {
    std::lock_guard guard(staleLock);
    return stale;
  }
};

AudioCaptureSession& AudioCaptureSession::shared() {
  // Never destroyed: the warm-up may still run on the global queue at exit.
  static auto* session = new AudioCaptureSession;
  return *session;
}

AudioCaptureSession::AudioCaptureSession() : state_(std::make_shared<State>()) {}

AudioCaptureSession::~AudioCaptureSession() {
  // Taken so the teardown cannot interleave with a warm-up or start. The observer is removed
  // first, then the tap, then the engine is stopped and released.
  std::lock_guard guard(state_->lock);
  if (state_->configObserver) {
    if (auto engine = state_->configObserver->engine.lock()) {
      engine->removeConfigurationObserver(state_->configObserver->id);
    }
    state_->configObserver.reset();
  }
  if (!state_->engine) return;
  if (state_->tapInstalled) state_->engine->removeTap();
  state_->tapInstalled = false;
  state_->engine->stop();
  state_->engine.reset();
}

void AudioCaptureSession::prewarm() {
  // The weak pointer makes a task that runs after the session is gone return at once. Voice
  // processing is true, as in Config's default, so a default start finds this engine and reuses
  // it.
  GlobalQueue::shared().async([weak = std::weak_ptr<State>(state_)] {
    auto state = weak.lock();
    if (!state) return;
    std::lock_guard guard(state->lock);
    prepareEngine(state, true)->prepare();
  });
}

std::shared_ptr<AudioInput::Engine> AudioCaptureSession::prepareEngine(const std::shared_ptr<State>& self,
                                                                       bool voiceProcessing) {
  State& state = *self;
  // Caller must hold state.lock. Example: a warm-up built with voice processing, then start with
  // voiceProcessing false, means a rebuild; the same setting and no reported change returns the
  // engine as is.
  if (state.engine && state.engineHasVoiceProcessing == voiceProcessing && !state.isStale()) return state.engine;

  // Cleared before the replacement is built, since the new engine starts from the current
  // configuration.
  state.setStale(false);
  if (state.configObserver) {
    if (auto old = state.configObserver->engine.lock()) old->removeConfigurationObserver(state.configObserver->id);
    state.configObserver.reset();
  }
  if (state.engine) {
    // The engine being replaced lets go of the microphone.
    if (state.tapInstalled) state.engine->removeTap();
    state.tapInstalled = false;
    state.engine->stop();
  }

  auto engine = AudioInput::shared()->makeEngine();
  if (voiceProcessing) {
    try {
      engine->setVoiceProcessingEnabled(true);
    } catch (const AudioInput::Error& error) {
      log().error("setVoiceProcessingEnabled failed: {}", pub(error.what()));
    }
  }
  // Only raises the flag; the rebuild waits for the next start or warm-up, which take `lock`.
  auto id = engine->addConfigurationObserver([weak = std::weak_ptr<State>(self)] {
    if (auto state = weak.lock()) state->setStale(true);
  });
  state.configObserver = State::Observer{engine, id};
  state.engine = engine;
  state.engineHasVoiceProcessing = voiceProcessing;
  return engine;
}

AudioInput::Format AudioCaptureSession::start(Config config) {
  State& state = *state_;
  std::lock_guard guard(state.lock);
  auto engine = prepareEngine(state_, config.voiceProcessing);
  AudioInput::Format format;
  try {
    format = engine->inputFormat();
  } catch (const AudioInput::Error&) {
    // Dropping the engine makes the next start build a new one.
    state.engine.reset();
    throw;
  }
  // A rate that is not positive means there is no usable input device.
  if (!(format.sampleRate > 0)) throw STTError::noInputDevice();

  // Removes a tap left by an earlier start without stop, so the engine never carries two.
  if (state.tapInstalled) {
    engine->removeTap();
    state.tapInstalled = false;
  }
  // Boxed in shared pointers so the tap and each posted level task copy a pointer, and a level
  // task still queued on the main queue keeps its callback alive after the tap is gone.
  auto onBuffer = std::make_shared<decltype(config.onBuffer)>(std::move(config.onBuffer));
  auto onLevel = std::make_shared<decltype(config.onLevel)>(std::move(config.onLevel));
  engine->installTap(config.bufferSize, format,
                     [weak = std::weak_ptr<State>(state_), onBuffer, onLevel, format](const AudioInput::Buffer& buffer) {
                       // Buffers that arrive after the State is destroyed are ignored.
                       if (weak.expired()) return;
                       const float level = inputLevel(buffer);
                       if (*onBuffer) (*onBuffer)(buffer, format);
                       // The level is computed on the engine's thread; each buffer posts one task
                       // to the main queue.
                       if (*onLevel) MainQueue::shared().async([onLevel, level] { (*onLevel)(level); });
                     });
  state.tapInstalled = true;

  try {
    engine->prepare();
    engine->start();
  } catch (...) {
    engine->removeTap();
    state.tapInstalled = false;
    state.engine.reset();
    throw;
  }
  log().info("Started capture, sampleRate={}", pub(std::to_string(format.sampleRate)));
  return format;
}

void AudioCaptureSession::stop() {
  State& state = *state_;
  std::lock_guard guard(state.lock);
  // Without an engine (never started, or dropped after a failure) there is nothing to stop.
  if (!state.engine) return;
  if (state.tapInstalled) {
    state.engine->removeTap();
    state.tapInstalled = false;
  }
  state.engine->stop();
  log().info("Stopped capture");
}

void AudioCaptureSession::markStale() { state_->setStale(true); }

bool AudioCaptureSession::inputEnded() const {
  std::lock_guard guard(state_->lock);
  // False when there is no engine.
  return state_->engine && state_->engine->inputEnded();
}

std::string AudioCaptureSession::inputProblem() const {
  std::lock_guard guard(state_->lock);
  return state_->engine ? state_->engine->inputProblem() : std::string();
}

float AudioCaptureSession::inputLevel(const AudioInput::Buffer& buffer) {
  // Only float32 samples are measured; other sample types, missing channels and empty buffers give
  // 0.
  if (buffer.format.sampleType != AudioInput::SampleType::float32 || buffer.floatChannelData.empty() ||
      buffer.frameLength <= 0) {
    return 0;
  }
  const auto& samples = buffer.floatChannelData.front();
  const auto frames = static_cast<size_t>(buffer.frameLength);
  // A buffer claiming more frames than the first channel holds gives 0 instead of reading past it.
  if (samples.size() < frames) return 0;
  double sum = 0;
  for (size_t i = 0; i < frames; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  const double rms = std::sqrt(sum / static_cast<double>(frames));
  // Example: every sample at 0.1 gives an rms of 0.1, hence 0.5; any rms of 0.2 or more gives 1.
  return static_cast<float>(std::min(rms * 5.0, 1.0));
}

}  // namespace sayloom
