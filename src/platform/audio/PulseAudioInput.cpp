/*
 * Implements the PulseAudio microphone engine. discover() opens a PulseConnection on first use,
 * asks the server for its default source, and caches that source's name, index, rate and channels
 * in source_. It then subscribes to server and source events, so a new default, a changed format
 * or a removed source posts a configuration change. start() opens a simple-API record stream for
 * the cached source and gives it to a reader thread running readLoop, which deinterleaves each
 * chunk, optionally passes it through a VoiceProcessor, and delivers it to the tap. stop() only
 * clears the reader's flag; the thread is parked in finishing_ and joined later, under runMutex_.
 */
#include "platform/audio/PulseAudioInput.h"

#include <pulse/pulseaudio.h>
#include <pulse/simple.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/dispatch/Log.h"
#include "platform/audio/PulseConnection.h"
#include "platform/audio/VoiceProcessor.h"

namespace sayloom {
namespace {

const Logger& log() {
  static const Logger logger("AudioCapture");
  return logger;
}

}  // namespace

PulseAudioEngine::PulseAudioEngine() = default;

// Reader threads call into this engine (tap_, voiceProcessing_, postConfigurationChange), so every
// parked reader is joined here, waiting even for one still in its last read, before any member
// goes.
PulseAudioEngine::~PulseAudioEngine() {
  stop();
  {
    std::lock_guard run(runMutex_);
    joinFinished(true);
  }
  // The connection goes first: its callbacks use this engine.
  if (connection_) {
    // closing_ is set under the loop lock, so every subscription or info callback that runs after
    // this sees it and returns, including answers to queries still pending.
    PulseConnection::Locked locked(*connection_);
    closing_ = true;
    pa_context_set_subscribe_callback(connection_->context(), nullptr, nullptr);
  }
  connection_.reset();
}

void PulseAudioEngine::setVoiceProcessingEnabled(bool enabled) { voiceProcessing_ = enabled; }

// After the first success, the cached source is returned without touching the server. A failed
// attempt leaves source_ empty so the next call tries again, keeping the connection if one was
// made.
std::optional<PulseAudioEngine::Source> PulseAudioEngine::discover() {
  {
    std::lock_guard lock(sourceMutex_);
    if (source_) return source_;
  }
  if (!connection_) {
    try {
      connection_ = std::make_unique<PulseConnection>("Sayloom microphone");
    } catch (const PulseConnection::Error& error) {
      log().error("No audio server for the microphone: {}", pub(error.what()));
      return std::nullopt;
    }
  }
  PulseConnection::Locked locked(*connection_);
  pa_context* context = connection_->context();

  const auto defaults = connection_->serverDefaults();
  if (!defaults || defaults->source.empty()) return std::nullopt;

  std::optional<Source> found;
  // finish() cancels the query when it times out, so this callback cannot write into `found` after
  // discover returns.
  auto* sourceOp = pa_context_get_source_info_by_name(
      context, defaults->source.c_str(),
      [](pa_context*, const pa_source_info* info, int, void* out) {
        if (info == nullptr || info->name == nullptr) return;
        Source source;
        source.name = info->name;
        source.index = info->index;
        source.rate = info->sample_spec.rate;
        source.channels = info->sample_spec.channels;
        *static_cast<std::optional<Source>*>(out) = source;
      },
      &found);
  // A source reporting zero rate or channels counts as absent, since start() sizes its stream and
  // reads from them.
  if (!connection_->finish(sourceOp) || !found || found->rate == 0 || found->channels == 0) return std::nullopt;

  // Server events (such as another default source) go to serverChanged. Changes and removals of
  // sources go to sourceChanged. New sources are ignored, since only the cached source matters.
  pa_context_set_subscribe_callback(
      context,
      [](pa_context* context, pa_subscription_event_type_t event, uint32_t index, void* self) {
        auto* engine = static_cast<PulseAudioEngine*>(self);
        if (engine->closing_) return;
        auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        auto type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_SERVER) engine->serverChanged(context);
        if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && type != PA_SUBSCRIPTION_EVENT_NEW) {
          engine->sourceChanged(context, index, type == PA_SUBSCRIPTION_EVENT_REMOVE);
        }
      },
      this);
  // The subscription is not waited for; its operation is released at once and its outcome ignored.
  if (auto* op = pa_context_subscribe(
          context, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE),
          nullptr, nullptr)) {
    pa_operation_unref(op);
  }
  // source_ is set only now, under sourceMutex_, so the loop thread's callbacks see either no
  // source or a complete one.
  std::lock_guard lock(sourceMutex_);
  source_ = found;
  return source_;
}

// Runs on the connection's loop thread.
void PulseAudioEngine::serverChanged(pa_context* context) {
  // Asks for the server info again and compares its default source name with the cached one; for
  // example, cached "a" and now "b" posts a change. While no source is cached, nothing is posted.
  auto* op = pa_context_get_server_info(
      context,
      [](pa_context*, const pa_server_info* info, void* self) {
        auto* engine = static_cast<PulseAudioEngine*>(self);
        if (info == nullptr || engine->closing_) return;
        std::string now = info->default_source_name != nullptr ? info->default_source_name : "";
        bool changed;
        {
          std::lock_guard lock(engine->sourceMutex_);
          changed = engine->source_ && engine->source_->name != now;
        }
        if (changed) engine->postConfigurationChange();
      },
      this);
  if (op != nullptr) pa_operation_unref(op);
}

// Runs on the connection's loop thread.
void PulseAudioEngine::sourceChanged(pa_context* context, std::uint32_t index, bool removed) {
  {
    // Events for any other source index are dropped here.
    std::lock_guard lock(sourceMutex_);
    if (!source_ || source_->index != index) return;
  }
  if (removed) {
    postConfigurationChange();
    return;
  }
  // Re-reads the source and posts a change only when the rate or channel count differs from the
  // cached one, e.g. 48000 Hz cached and 44100 Hz now. Other changes to the source post nothing.
  auto* op = pa_context_get_source_info_by_index(
      context, index,
      [](pa_context*, const pa_source_info* info, int, void* self) {
        auto* engine = static_cast<PulseAudioEngine*>(self);
        if (info == nullptr || engine->closing_) return;
        bool changed;
        {
          std::lock_guard lock(engine->sourceMutex_);
          changed = engine->source_ && (engine->source_->rate != info->sample_spec.rate ||
                                        engine->source_->channels != info->sample_spec.channels);
        }
        if (changed) engine->postConfigurationChange();
      },
      this);
  if (op != nullptr) pa_operation_unref(op);
}

// Without a source this gives an empty Format. With voice processing enabled it reports one
// channel, whatever the source has.
AudioInput::Format PulseAudioEngine::inputFormat() {
  auto source = discover();
  if (!source) return {};
  return {static_cast<double>(source->rate), voiceProcessing_ ? 1 : source->channels, AudioInput::SampleType::float32};
}

// The format argument is not used; each delivered buffer carries its own format.
void PulseAudioEngine::installTap(std::uint32_t bufferSize, const AudioInput::Format&, AudioInput::Tap tap) {
  tap_.install(bufferSize, std::move(tap));
}

void PulseAudioEngine::removeTap() { tap_.remove(); }

// Discovering early lets start() find the source already cached.
void PulseAudioEngine::prepare() { discover(); }

void PulseAudioEngine::start() {
  std::lock_guard run(runMutex_);
  if (reader_) {
    // A current reader whose flag is still set is a recording in progress, so this call does
    // nothing. A cleared flag here means readLoop ended it on a read error.
    if (*reader_->running) return;
    // The last recording ended on a read error.
    finishing_.push_back(std::move(*reader_));
    reader_.reset();
  }
  // Joins only readers that have set done, so start never blocks on one still stuck in a read.
  joinFinished(false);
  auto source = discover();
  if (!source) throw AudioInput::Error("there is no input device");
  // Reads of a fiftieth of a second: the first samples arrive soon after the
  // start, and little is still unread when the recording stops.
  const std::uint32_t bufferSize = std::min(tap_.bufferSize(), std::max<std::uint32_t>(source->rate / 50, 1));
  pa_sample_spec sampleFormat{};
  sampleFormat.format = PA_SAMPLE_FLOAT32LE;
  sampleFormat.rate = source->rate;
  sampleFormat.channels = static_cast<uint8_t>(source->channels);
  pa_buffer_attr attributes{};
  // -1 leaves these to the server; only fragsize, the record fragment, is chosen.
  attributes.maxlength = static_cast<uint32_t>(-1);
  attributes.tlength = static_cast<uint32_t>(-1);
  attributes.prebuf = static_cast<uint32_t>(-1);
  attributes.minreq = static_cast<uint32_t>(-1);
  // Example: 48000 Hz stereo with a large tap gives 960 frames of 8 bytes each, a 7680-byte
  // fragment.
  attributes.fragsize = static_cast<uint32_t>(pa_frame_size(&sampleFormat) * bufferSize);
  int error = 0;
  // This stream is a connection of its own, separate from connection_, opened on the cached source
  // by name.
  pa_simple* stream = pa_simple_new(nullptr, "Sayloom", PA_STREAM_RECORD, source->name.c_str(), "Microphone", &sampleFormat,
                                    nullptr, &attributes, &error);
  if (stream == nullptr) throw AudioInput::Error(std::string("cannot record the microphone: ") + pa_strerror(error));
  // Fresh flags for each recording: the thread holds its own shared copies, so they outlive
  // reader_ being moved into finishing_.
  Reader reader{{}, std::make_shared<std::atomic<bool>>(true), std::make_shared<std::atomic<bool>>(false)};
  reader.thread = std::thread([this, stream, source = *source, bufferSize, running = reader.running,
                               done = reader.done] { readLoop(stream, source, bufferSize, running, done); });
  reader_ = std::move(reader);
}

void PulseAudioEngine::stop() {
  std::lock_guard run(runMutex_);
  if (!reader_) return;
  *reader_->running = false;
  // A delivery under way finishes before this returns; later ones see the flag.
  tap_.fence();
  // The reader is parked with its thread still joinable; joinFinished collects it once done is
  // set.
  finishing_.push_back(std::move(*reader_));
  reader_.reset();
}

// Every caller shown holds runMutex_ around this.
void PulseAudioEngine::joinFinished(bool all) {
  for (auto it = finishing_.begin(); it != finishing_.end();) {
    if (all || *it->done) {
      if (it->thread.joinable()) it->thread.join();
      it = finishing_.erase(it);
    } else {
      ++it;
    }
  }
}

void PulseAudioEngine::readLoop(pa_simple* stream, Source source, std::uint32_t bufferSize,
                                std::shared_ptr<std::atomic<bool>> running, std::shared_ptr<std::atomic<bool>> done) {
  std::unique_ptr<VoiceProcessor> processor;
  if (voiceProcessing_) {
    try {
      // Built on the reader thread for each recording, at the source rate; if it fails, recording
      // goes on with the raw channels.
      processor = std::make_unique<VoiceProcessor>(static_cast<int>(source.rate));
    } catch (const AudioInput::Error& error) {
      log().error("Voice processing unavailable: {}", pub(error.what()));
    }
  }
  const auto channels = static_cast<size_t>(source.channels);
  std::vector<float> interleaved(static_cast<size_t>(bufferSize) * channels);
  bool first = true;
  while (*running) {
    int error = 0;
    if (pa_simple_read(stream, interleaved.data(), interleaved.size() * sizeof(float), &error) < 0) {
      // exchange makes only the first clearing of the flag log and post. A read failing after
      // stop() already cleared it stays silent. Otherwise the reader stays in reader_ with its
      // flag cleared, for start() to park.
      if (running->exchange(false)) {
        log().error("Microphone read failed: {}", pub(pa_strerror(error)));
        postConfigurationChange();
      }
      break;
    }
    if (first) {
      log().info("First samples read");
      first = false;
    }
    // Deinterleaving: channel c of frame i sits at i*channels+c, so the right channel of stereo
    // frame 3 is element 7.
    std::vector<std::vector<float>> planes(channels, std::vector<float>(bufferSize));
    for (size_t i = 0; i < bufferSize; ++i) {
      for (size_t c = 0; c < channels; ++c) planes[c][i] = interleaved[i * channels + c];
    }
    AudioInput::Buffer buffer;
    if (processor) {
      auto mono = processor->process(planes, bufferSize);
      // When the processor returns no samples, nothing is delivered for this chunk.
      if (mono.empty()) continue;
      buffer.format = {static_cast<double>(source.rate), 1, AudioInput::SampleType::float32};
      buffer.frameLength = static_cast<std::int64_t>(mono.size());
      buffer.floatChannelData.push_back(std::move(mono));
    } else {
      buffer.format = {static_cast<double>(source.rate), source.channels, AudioInput::SampleType::float32};
      buffer.frameLength = bufferSize;
      buffer.floatChannelData = std::move(planes);
    }
    // The predicate lets the tap see whether this recording was stopped meanwhile.
    tap_.deliver(buffer, [&running] { return running->load(); });
  }
  // The stream is freed here rather than by stop(), which cannot interrupt a blocked read. done is
  // set last, so a join never races the free.
  pa_simple_free(stream);
  *done = true;
}

}  // namespace sayloom
