/*
 * Records the default PulseAudio sink's monitor source. PulseOutputMonitor::start makes a
 * PulseRecording, and its open() connects, asks the server for the default sink, and looks up that
 * sink's monitor source. It then creates a FLOAT32LE stream at the caller's rate and channels,
 * connects it for recording, and waits until it is ready or has failed. After that, onRead runs on
 * the connection's loop and passes each fragment to OnBlock. stop() detaches the callbacks,
 * disconnects and releases the stream, then drops the connection. The process-wide monitor lives
 * in a SharedInstance that install() can replace.
 */
#include "platform/audio/OutputMonitor.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/audio/PulseConnection.h"
#include "platform/dispatch/SharedInstance.h"

namespace sayloom {
namespace {

using Kind = OutputMonitor::Error::Kind;

SharedInstance<OutputMonitor, PulseOutputMonitor>& sharedMonitor() {
  static SharedInstance<OutputMonitor, PulseOutputMonitor> instance;
  return instance;
}

class PulseRecording final : public OutputMonitor::Recording {
 public:
  explicit PulseRecording(OutputMonitor::OnBlock onBlock) : onBlock_(std::move(onBlock)) {}
  ~PulseRecording() override { stop(); }

  void open(const OutputMonitor::Format& format) {
    try {
      // A failed connection becomes a failed error; the loop lock is taken only after the
      // connection exists.
      connection_ = std::make_unique<PulseConnection>("Sayloom system audio");
    } catch (const PulseConnection::Error& error) {
      throw OutputMonitor::Error(Kind::failed, error.what());
    }
    PulseConnection::Locked lock(*connection_);
    pa_context* context = connection_->context();

    const auto defaults = connection_->serverDefaults();
    if (!defaults) {
      throw OutputMonitor::Error(Kind::failed, "the audio server did not name its default output: " +
                                                   connection_->lastErrorText());
    }
    // An empty default sink name means the server has none set.
    if (defaults->sink.empty()) {
      throw OutputMonitor::Error(Kind::noOutputDevice, "the audio server has no default output device");
    }

    std::optional<std::string> monitorSource;
    auto* sinkOp = pa_context_get_sink_info_by_name(
        context, defaults->sink.c_str(),
        [](pa_context*, const pa_sink_info* info, int, void* out) {
          if (info != nullptr && info->monitor_source_name != nullptr) {
            *static_cast<std::optional<std::string>*>(out) = info->monitor_source_name;
          }
        },
        &monitorSource);
    if (!connection_->finish(sinkOp)) {
      throw OutputMonitor::Error(Kind::failed, "the audio server did not describe its default output: " +
                                                   connection_->lastErrorText());
    }
    // monitorSource stays empty when the named sink was not found or has no monitor.
    if (!monitorSource) {
      throw OutputMonitor::Error(Kind::noOutputDevice, "the default output device has no monitor to record");
    }

    pa_sample_spec sampleFormat{};
    sampleFormat.format = PA_SAMPLE_FLOAT32LE;
    // Negative rates and channel counts become 0, and channel counts above 255 are clamped to 255,
    // so pa_sample_spec_valid rejects them instead of the casts wrapping around. For example,
    // channels -1 becomes 0, which is invalid.
    sampleFormat.rate = static_cast<uint32_t>(std::max(format.sampleRate, 0));
    sampleFormat.channels = static_cast<uint8_t>(std::clamp(format.channels, 0, 255));
    if (pa_sample_spec_valid(&sampleFormat) == 0) {
      throw OutputMonitor::Error(Kind::failed, "unsupported recording format");
    }
    stream_ = pa_stream_new(context, "System audio", &sampleFormat, nullptr);
    if (stream_ == nullptr) {
      throw OutputMonitor::Error(Kind::failed, "cannot create a recording: " + connection_->lastErrorText());
    }
    pa_stream_set_state_callback(
        stream_,
        [](pa_stream*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
        connection_->loop());
    pa_stream_set_read_callback(stream_, &PulseRecording::onRead, this);

    // The server's default fragment is long; ask for blocks of about 100 ms.
    pa_buffer_attr attributes{};
    // A value of -1 (all bits set) leaves that attribute to the server.
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.tlength = static_cast<uint32_t>(-1);
    attributes.prebuf = static_cast<uint32_t>(-1);
    attributes.minreq = static_cast<uint32_t>(-1);
    // At 16000 Hz mono float, 100 ms is 16000 × 0.1 × 4 = 6400 bytes. PA_STREAM_ADJUST_LATENCY
    // asks the server to fit its latency to this size.
    attributes.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(100 * PA_USEC_PER_MSEC, &sampleFormat));
    if (pa_stream_connect_record(stream_, monitorSource->c_str(), &attributes, PA_STREAM_ADJUST_LATENCY) < 0) {
      throw OutputMonitor::Error(Kind::failed, "cannot record the output: " + connection_->lastErrorText());
    }
    pa_stream* stream = stream_;
    bool settled = connection_->waitUntil([stream] {
      pa_stream_state_t state = pa_stream_get_state(stream);
      // Waiting ends on READY or on any failed or terminated state; the check after the wait tells
      // the two apart.
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (!settled) throw OutputMonitor::Error(Kind::failed, "the audio server did not start the recording in time");
    // If open() throws from here, the recording is destroyed and its destructor's stop() releases
    // the stream and connection made so far.
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
      throw OutputMonitor::Error(Kind::failed,
                                 "the audio server refused the recording: " + connection_->lastErrorText());
    }
  }

  void stop() override {
    // stopMutex_ makes a repeated stop a no-op; the destructor calls stop as well.
    std::lock_guard guard(stopMutex_);
    if (!connection_) return;
    {
      PulseConnection::Locked lock(*connection_);
      if (stream_ != nullptr) {
        // The callbacks are cleared under the loop lock before the disconnect, so onRead cannot
        // run once stop returns.
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
      }
    }
    connection_.reset();
  }

 private:
  // Drains every readable fragment in one call. Each peek is followed by a drop, and a failed peek
  // or a zero length stops the drain.
  static void onRead(pa_stream* stream, size_t, void* userdata) {
    auto* self = static_cast<PulseRecording*>(userdata);
    while (pa_stream_readable_size(stream) > 0) {
      const void* data = nullptr;
      size_t length = 0;
      if (pa_stream_peek(stream, &data, &length) < 0 || length == 0) return;
      // A hole (no data but a length) is dropped without a block.
      if (data != nullptr) self->onBlock_({static_cast<const std::uint8_t*>(data), length});
      pa_stream_drop(stream);
    }
  }

  OutputMonitor::OnBlock onBlock_;
  std::mutex stopMutex_;
  std::unique_ptr<PulseConnection> connection_;
  pa_stream* stream_ = nullptr;
};

}  // namespace

std::shared_ptr<OutputMonitor> OutputMonitor::shared() { return sharedMonitor().get(); }

void OutputMonitor::install(std::shared_ptr<OutputMonitor> monitor) { sharedMonitor().install(std::move(monitor)); }

std::unique_ptr<OutputMonitor::Recording> PulseOutputMonitor::start(const Format& format, OnBlock onBlock) {
  auto recording = std::make_unique<PulseRecording>(std::move(onBlock));
  recording->open(format);
  return recording;
}

}  // namespace sayloom
