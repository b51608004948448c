#include "platform/audio/AudioEncoder.h"


#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/audio/Libav.h"
#include "platform/dispatch/Log.h"
#include "platform/dispatch/SharedInstance.h"

namespace sayloom {
namespace {

SharedInstance<AudioEncoder, LibavAudioEncoder>& sharedEncoder() {
  static SharedInstance<AudioEncoder, LibavAudioEncoder> instance;
  return instance;
}

const Logger& log() {
  static const Logger logger("AudioEncoder");
  return logger;
}

std::string averror(int code) {
  char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
  av().av_strerror(code, buffer, sizeof buffer);
  return buffer;
}

struct OutputDeleter {
  void operator()(AVFormatContext* context) const { av().avformat_free_context(context); }
};
struct IoDeleter {
  void operator()(AVIOContext* io) const {
    av().av_freep(&io->buffer);
    av().avio_context_free(&io);
  }
};
struct CodecDeleter {
  void operator()(AVCodecContext* context) const { av().avcodec_free_context(&context); }
};
struct FrameDeleter {
  void operator()(AVFrame* frame) const { av().av_frame_free(&frame); }
};
struct PacketDeleter {
  void operator()(AVPacket* packet) const { av().av_packet_free(&packet); }
};

// Moves every packet the encoder has ready into the muxer.
int drain(AVCodecContext* codec, AVFormatContext* format, AVStream* stream, AVPacket* packet) {
  for (;;) {
    int rc = av().avcodec_receive_packet(codec, packet);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return 0;
    if (rc < 0) return rc;
    av().av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
    packet->stream_index = stream->index;
    rc = av().av_interleaved_write_frame(format, packet);  // takes the packet's data
    if (rc < 0) return rc;
  }
}


// The file in memory; the muxer seeks back to fill in sizes and the index.
struct MemoryFile {
  Bytes data;
  std::size_t position = 0;

#if LIBAVFORMAT_VERSION_MAJOR >= 61
  static int write(void* opaque, const std::uint8_t* buffer, int size) {
#else
  static int write(void* opaque, std::uint8_t* buffer, int size) {
#endif
    auto& file = *static_cast<MemoryFile*>(opaque);
    if (size <= 0) return 0;
    const auto end = file.position + static_cast<std::size_t>(size);
    if (end > file.data.size()) file.data.resize(end);
    std::memcpy(file.data.data() + file.position, buffer, static_cast<std::size_t>(size));
    file.position = end;
    return size;
  }

  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto& file = *static_cast<MemoryFile*>(opaque);
    const auto size = static_cast<std::int64_t>(file.data.size());
    std::int64_t target = 0;
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE:
        return size;
      case SEEK_SET:
        target = offset;
        break;
      case SEEK_CUR:
        target = static_cast<std::int64_t>(file.position) + offset;
        break;
      case SEEK_END:
        target = size + offset;
        break;
      default:
        return AVERROR(EINVAL);
    }
    if (target < 0) return AVERROR(EINVAL);
    file.position = static_cast<std::size_t>(target);
    return target;
  }
};

class LibavStream final : public AudioEncoder::Stream {
 public:
  // False when any step of setting up fails (logged).
  bool open(int sampleRate, int bitRate) {
    if (loadLibav() == nullptr) {  // logged
      failed_ = true;
      return false;
    }
    const AVCodec* aac = av().avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (aac == nullptr) return fail("find encoder", AVERROR_ENCODER_NOT_FOUND);
    shortLastFrame_ = (aac->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;

    AVFormatContext* rawFormat = nullptr;
    // The "ipod" muxer is MPEG-4 with the .m4a brand.
    int rc = av().avformat_alloc_output_context2(&rawFormat, nullptr, "ipod", nullptr);
    if (rc < 0 || rawFormat == nullptr) return fail("open muxer", rc);
    format_.reset(rawFormat);

    codec_.reset(av().avcodec_alloc_context3(aac));
    if (!codec_) return fail("allocate encoder", AVERROR(ENOMEM));
    codec_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    codec_->sample_rate = sampleRate;
    av().av_channel_layout_default(&codec_->ch_layout, 1);
    codec_->bit_rate = bitRate;
    codec_->time_base = AVRational{1, sampleRate};
    if (format_->oformat->flags & AVFMT_GLOBALHEADER) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // The "fast" coder is several times quicker than the default two-loop
    // search and sounds the same for speech at this rate.
    AVDictionary* options = nullptr;
    av().av_dict_set(&options, "aac_coder", "fast", 0);
    rc = av().avcodec_open2(codec_.get(), aac, &options);
    av().av_dict_free(&options);
    if (rc < 0) return fail("open encoder", rc);
    frameSize_ = codec_->frame_size > 0 ? codec_->frame_size : 1024;

    stream_ = av().avformat_new_stream(format_.get(), nullptr);
    if (stream_ == nullptr) return fail("add stream", AVERROR(ENOMEM));
    if ((rc = av().avcodec_parameters_from_context(stream_->codecpar, codec_.get())) < 0) {
      return fail("stream parameters", rc);
    }
    stream_->time_base = codec_->time_base;

    constexpr int kIoBufferSize = 32 * 1024;
    auto* buffer = static_cast<unsigned char*>(av().av_malloc(kIoBufferSize));
    if (buffer == nullptr) return fail("allocate output", AVERROR(ENOMEM));
    io_.reset(av().avio_alloc_context(buffer, kIoBufferSize, 1, &file_, nullptr, &MemoryFile::write, &MemoryFile::seek));
    if (!io_) {
      av().av_free(buffer);
      return fail("allocate output", AVERROR(ENOMEM));
    }
    format_->pb = io_.get();
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    if ((rc = av().avformat_write_header(format_.get(), nullptr)) < 0) return fail("write header", rc);

    frame_.reset(av().av_frame_alloc());
    packet_.reset(av().av_packet_alloc());
    if (!frame_ || !packet_) return fail("allocate frame", AVERROR(ENOMEM));
    pending_.reserve(static_cast<std::size_t>(frameSize_));
    return true;
  }

  bool feed(std::span<const std::int16_t> samples) override {
    if (failed_ || finished_) return false;
    fed_ += static_cast<std::int64_t>(samples.size());
    for (const std::int16_t sample : samples) {
      pending_.push_back(static_cast<float>(sample) / 32768.0f);
      if (pending_.size() == static_cast<std::size_t>(frameSize_) && !sendPending()) return false;
    }
    return true;
  }

  std::optional<Bytes> finish() override {
    if (failed_ || finished_) return std::nullopt;
    finished_ = true;
    if (fed_ == 0) return std::nullopt;
    if (!pending_.empty() && !sendPending()) return std::nullopt;
    int rc = av().avcodec_send_frame(codec_.get(), nullptr);
    if (rc < 0) return failed("flush", rc);
    if ((rc = drain(codec_.get(), format_.get(), stream_, packet_.get())) < 0) return failed("write audio", rc);
    if ((rc = av().av_write_trailer(format_.get())) < 0) return failed("write trailer", rc);
    av().avio_flush(io_.get());
    if (io_->error < 0) return failed("write file", io_->error);
    return std::move(file_.data);
  }

  std::int64_t framesFed() const override { return fed_; }

 private:
  bool fail(const char* step, int code) {
    log().error("AAC encoding failed at {}: {}", pub(step), pub(averror(code)));
    failed_ = true;
    return false;
  }
  std::optional<Bytes> failed(const char* step, int code) {
    fail(step, code);
    return std::nullopt;
  }

  // Encodes the samples waiting as one frame (a short one only at the end).
  bool sendPending() {
    const auto count = static_cast<int>(pending_.size());
    AVFrame* frame = frame_.get();
    frame->nb_samples = shortLastFrame_ ? count : frameSize_;
    frame->format = codec_->sample_fmt;
    frame->sample_rate = codec_->sample_rate;
    int rc = av().av_channel_layout_copy(&frame->ch_layout, &codec_->ch_layout);
    if (rc < 0) return fail("frame layout", rc);
    if ((rc = av().av_frame_get_buffer(frame, 0)) < 0) return fail("frame buffer", rc);
    auto* out = reinterpret_cast<float*>(frame->data[0]);
    std::copy(pending_.begin(), pending_.end(), out);
    std::fill(out + count, out + frame->nb_samples, 0.0f);
    frame->pts = pts_;
    pts_ += count;
    pending_.clear();
    rc = av().avcodec_send_frame(codec_.get(), frame);
    av().av_frame_unref(frame);
    if (rc < 0) return fail("encode", rc);
    if ((rc = drain(codec_.get(), format_.get(), stream_, packet_.get())) < 0) return fail("write audio", rc);
    return true;
  }

  // Declared before the contexts that write into it.
  MemoryFile file_;
  std::unique_ptr<AVIOContext, IoDeleter> io_;
  std::unique_ptr<AVFormatContext, OutputDeleter> format_;
  std::unique_ptr<AVCodecContext, CodecDeleter> codec_;
  std::unique_ptr<AVFrame, FrameDeleter> frame_;
  std::unique_ptr<AVPacket, PacketDeleter> packet_;
  AVStream* stream_ = nullptr;
  std::vector<float> pending_;
  int frameSize_ = 1024;
  bool shortLastFrame_ = false;
  std::int64_t pts_ = 0;
  std::int64_t fed_ = 0;
  bool failed_ = false;
  bool finished_ = false;
};

}  // namespace

std::shared_ptr<AudioEncoder> AudioEncoder::shared() { return sharedEncoder().get(); }
void AudioEncoder::install(std::shared_ptr<AudioEncoder> encoder) { sharedEncoder().install(std::move(encoder)); }
bool AudioEncoder::loadLibrary() { return loadLibav() != nullptr; }

std::optional<Bytes> AudioEncoder::encodeAacM4a(std::span<const std::int16_t> samples, int sampleRate, int bitRate) {
  if (samples.empty()) return std::nullopt;
  auto stream = startAacM4a(sampleRate, bitRate);
  if (!stream || !stream->feed(samples)) return std::nullopt;
  return stream->finish();
}

std::unique_ptr<AudioEncoder::Stream> LibavAudioEncoder::startAacM4a(int sampleRate, int bitRate) {
  if (sampleRate <= 0) return nullptr;
  auto stream = std::make_unique<LibavStream>();
  if (!stream->open(sampleRate, bitRate)) return nullptr;
  return stream;
}

}  // namespace sayloom
