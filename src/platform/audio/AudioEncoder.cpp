#include "platform/audio/AudioEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/audio/LibavLog.h"
#include "platform/dispatch/Log.h"
#include "platform/dispatch/SharedInstance.h"

namespace sayloom {
namespace fs = std::filesystem;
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
  av_strerror(code, buffer, sizeof buffer);
  return buffer;
}

struct OutputDeleter {
  void operator()(AVFormatContext* context) const {
    if (context->pb != nullptr) avio_closep(&context->pb);
    avformat_free_context(context);
  }
};
struct InputDeleter {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecDeleter {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// Moves every packet the encoder has ready into the muxer.
int drain(AVCodecContext* codec, AVFormatContext* format, AVStream* stream, AVPacket* packet) {
  for (;;) {
    int rc = avcodec_receive_packet(codec, packet);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return 0;
    if (rc < 0) return rc;
    av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
    packet->stream_index = stream->index;
    rc = av_interleaved_write_frame(format, packet);  // takes the packet's data
    if (rc < 0) return rc;
  }
}

}  // namespace

std::shared_ptr<AudioEncoder> AudioEncoder::shared() { return sharedEncoder().get(); }
void AudioEncoder::install(std::shared_ptr<AudioEncoder> encoder) { sharedEncoder().install(std::move(encoder)); }

bool LibavAudioEncoder::writeAacM4a(std::span<const std::int16_t> samples, int sampleRate, int bitRate,
                                    const fs::path& path) {
  quietLibav();
  auto fail = [&](const char* step, int code) {
    log().error("AAC encoding failed at {}: {}", pub(step), pub(averror(code)));
    return false;
  };
  if (samples.empty() || sampleRate <= 0) return false;

  const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (aac == nullptr) return fail("find encoder", AVERROR_ENCODER_NOT_FOUND);

  AVFormatContext* rawFormat = nullptr;
  // The "ipod" muxer is MPEG-4 with the .m4a brand.
  int rc = avformat_alloc_output_context2(&rawFormat, nullptr, "ipod", path.c_str());
  if (rc < 0 || rawFormat == nullptr) return fail("open muxer", rc);
  std::unique_ptr<AVFormatContext, OutputDeleter> format(rawFormat);

  std::unique_ptr<AVCodecContext, CodecDeleter> codec(avcodec_alloc_context3(aac));
  if (!codec) return fail("allocate encoder", AVERROR(ENOMEM));
  codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
  codec->sample_rate = sampleRate;
  av_channel_layout_default(&codec->ch_layout, 1);
  codec->bit_rate = bitRate;
  codec->time_base = AVRational{1, sampleRate};
  if (format->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // The "fast" coder is several times quicker than the default two-loop
  // search and sounds the same for speech at this rate.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "aac_coder", "fast", 0);
  rc = avcodec_open2(codec.get(), aac, &options);
  av_dict_free(&options);
  if (rc < 0) return fail("open encoder", rc);

  AVStream* stream = avformat_new_stream(format.get(), nullptr);
  if (stream == nullptr) return fail("add stream", AVERROR(ENOMEM));
  if ((rc = avcodec_parameters_from_context(stream->codecpar, codec.get())) < 0) return fail("stream parameters", rc);
  stream->time_base = codec->time_base;

  if ((rc = avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0) return fail("create file", rc);
  if ((rc = avformat_write_header(format.get(), nullptr)) < 0) return fail("write header", rc);

  std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
  if (!frame || !packet) return fail("allocate frame", AVERROR(ENOMEM));
  const int frameSize = codec->frame_size > 0 ? codec->frame_size : 1024;
  const bool shortLastFrame = (aac->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;

  std::int64_t pts = 0;
  for (std::size_t offset = 0; offset < samples.size(); offset += static_cast<std::size_t>(frameSize)) {
    const auto count = static_cast<int>(std::min<std::size_t>(frameSize, samples.size() - offset));
    frame->nb_samples = shortLastFrame ? count : frameSize;
    frame->format = codec->sample_fmt;
    frame->sample_rate = sampleRate;
    if ((rc = av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout)) < 0) return fail("frame layout", rc);
    if ((rc = av_frame_get_buffer(frame.get(), 0)) < 0) return fail("frame buffer", rc);
    auto* out = reinterpret_cast<float*>(frame->data[0]);
    for (int i = 0; i < count; ++i) out[i] = static_cast<float>(samples[offset + static_cast<std::size_t>(i)]) / 32768.0f;
    std::fill(out + count, out + frame->nb_samples, 0.0f);
    frame->pts = pts;
    pts += count;
    if ((rc = avcodec_send_frame(codec.get(), frame.get())) < 0) return fail("encode", rc);
    av_frame_unref(frame.get());
    if ((rc = drain(codec.get(), format.get(), stream, packet.get())) < 0) return fail("write audio", rc);
  }
  if ((rc = avcodec_send_frame(codec.get(), nullptr)) < 0) return fail("flush", rc);
  if ((rc = drain(codec.get(), format.get(), stream, packet.get())) < 0) return fail("write audio", rc);
  if ((rc = av_write_trailer(format.get())) < 0) return fail("write trailer", rc);
  if ((rc = avio_closep(&format->pb)) < 0) return fail("close file", rc);
  return true;
}

std::optional<std::int64_t> LibavAudioEncoder::frameCount(const fs::path& path) {
  quietLibav();
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return std::nullopt;
  std::unique_ptr<AVFormatContext, InputDeleter> input(raw);
  int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (index < 0 || input->streams[index]->duration == AV_NOPTS_VALUE ||
      input->streams[index]->codecpar->sample_rate <= 0) {
    // Containers without a duration in their header need a look at the data.
    if (avformat_find_stream_info(input.get(), nullptr) < 0) return std::nullopt;
    index = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) return std::nullopt;
  }
  const AVStream* stream = input->streams[index];
  const int rate = stream->codecpar->sample_rate;
  if (rate <= 0) return std::nullopt;
  if (stream->duration != AV_NOPTS_VALUE) return av_rescale_q(stream->duration, stream->time_base, AVRational{1, rate});
  if (input->duration != AV_NOPTS_VALUE) return av_rescale_q(input->duration, AV_TIME_BASE_Q, AVRational{1, rate});
  return 0;
}

}  // namespace sayloom
