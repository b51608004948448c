/*
 * Decodes a whole sound file into 16 kHz mono 16-bit samples, trying libsndfile first and falling
 * back to libav. The sndfile path reads float frames in chunks, splits them into per-channel
 * AudioInput buffers and has PcmConverter produce the output, then takes its remainder with
 * flush(). The libav path opens the container, picks the best audio stream, decodes its packets
 * and passes every decoded frame through a swresample context set to mono S16 at the same rate,
 * then drains the decoder and the resampler. Only the libav path throws Error; the sndfile path
 * reports failure by returning nullopt.
 */
#include "platform/audio/AudioFileReader.h"

#include <sndfile.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/audio/AudioInput.h"
#include "platform/audio/Libav.h"
#include "platform/audio/PcmConverter.h"

namespace sayloom::AudioFileReader {
namespace {

constexpr int kRate = PcmConverter::kSampleRate;

std::optional<std::vector<std::int16_t>> readWithSndfile(const std::filesystem::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return std::nullopt;
  std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> closer(file, sf_close);
  // A file that sndfile opens but describes with no rate or no channels goes to libav instead; the
  // closer already owns the handle, so this return still closes it.
  if (info.samplerate <= 0 || info.channels <= 0) return std::nullopt;
  AudioInput::Format format{static_cast<double>(info.samplerate), info.channels, AudioInput::SampleType::float32};
  PcmConverter converter(format);
  const auto channels = static_cast<size_t>(info.channels);
  constexpr sf_count_t kChunk = 16384;
  // One interleaved buffer holds up to kChunk frames, e.g. 32768 floats for stereo; the last read
  // may return fewer frames, n.
  std::vector<float> interleaved(static_cast<size_t>(kChunk) * channels);
  std::vector<std::int16_t> out;
  while (true) {
    sf_count_t n = sf_readf_float(file, interleaved.data(), kChunk);
    if (n <= 0) break;
    AudioInput::Buffer buffer;
    buffer.format = format;
    buffer.frameLength = n;
    buffer.floatChannelData.assign(channels, std::vector<float>(static_cast<size_t>(n)));
    for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
      // Splits the interleaved frames into one vector per channel: frame i of channel c sits at i
      // * channels + c, so in stereo index 5 is frame 2, channel 1.
      for (size_t c = 0; c < channels; ++c) buffer.floatChannelData[c][i] = interleaved[i * channels + c];
    }
    auto part = converter.convert(buffer);
    out.insert(out.end(), part.begin(), part.end());
  }
  // flush() hands over what the converter still holds after the last convert() call; without it
  // the end of the file would be missing.
  auto rest = converter.flush();
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

std::string averror(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av().av_strerror(code, text, sizeof text);
  return text;
}

std::vector<std::int16_t> readWithLibav(const std::filesystem::path& path) {
  // Unlike the sndfile path, every failure here throws, because no further reader is tried after
  // this one.
  if (loadLibav() == nullptr) throw Error("cannot read " + path.filename().string() + ": libav could not be loaded");
  AVFormatContext* rawFormat = nullptr;
  int rc = av().avformat_open_input(&rawFormat, path.c_str(), nullptr, nullptr);
  if (rc < 0) throw Error("cannot open " + path.filename().string() + " as audio: " + averror(rc));
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> format(
      rawFormat, [](AVFormatContext* f) { av().avformat_close_input(&f); });
  if ((rc = av().avformat_find_stream_info(format.get(), nullptr)) < 0) throw Error("cannot read audio: " + averror(rc));
  const AVCodec* codec = nullptr;
  // Lets libav choose among the audio streams and also return a decoder for it; a negative index
  // or a null decoder means there is nothing to decode.
  int streamIndex = av().av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (streamIndex < 0 || codec == nullptr) throw Error("the file holds no audio");
  AVStream* stream = format->streams[streamIndex];

  std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> decoder(
      av().avcodec_alloc_context3(codec), [](AVCodecContext* c) { av().avcodec_free_context(&c); });
  if (!decoder) throw Error("out of memory");
  if ((rc = av().avcodec_parameters_to_context(decoder.get(), stream->codecpar)) < 0 ||
      (rc = av().avcodec_open2(decoder.get(), codec, nullptr)) < 0) {
    throw Error("cannot decode the audio: " + averror(rc));
  }

  AVChannelLayout mono;
  av().av_channel_layout_default(&mono, 1);
  SwrContext* rawSwr = nullptr;
  // The resampler converts from the decoder's own layout, sample format and rate to mono signed
  // 16-bit at kRate, so any channel count is mixed down here.
  rc = av().swr_alloc_set_opts2(&rawSwr, &mono, AV_SAMPLE_FMT_S16, kRate, &decoder->ch_layout, decoder->sample_fmt,
                           decoder->sample_rate, 0, nullptr);
  std::unique_ptr<SwrContext, void (*)(SwrContext*)> swr(rawSwr, [](SwrContext* s) { av().swr_free(&s); });
  // swr_init runs only when the allocation succeeded, so rc names whichever of the two steps
  // failed; swr already owns the context either way.
  if (rc < 0 || (rc = av().swr_init(swr.get())) < 0) throw Error("cannot convert the audio: " + averror(rc));

  std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av().av_packet_alloc(), [](AVPacket* p) { av().av_packet_free(&p); });
  std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av().av_frame_alloc(), [](AVFrame* f) { av().av_frame_free(&f); });
  if (!packet || !frame) throw Error("out of memory");

  std::vector<std::int16_t> out;
  auto convert = [&](const AVFrame* in) {
    // Upper bound on the output for this input plus whatever the resampler has buffered; with a
    // null frame it asks only for the buffered remainder.
    int capacity = av().swr_get_out_samples(swr.get(), in != nullptr ? in->nb_samples : 0);
    if (capacity <= 0) return;
    std::vector<std::int16_t> chunk(static_cast<size_t>(capacity));
    auto* dst = reinterpret_cast<std::uint8_t*>(chunk.data());
    int got = av().swr_convert(swr.get(), &dst, capacity, in != nullptr ? const_cast<const std::uint8_t**>(in->extended_data) : nullptr,
                          in != nullptr ? in->nb_samples : 0);
    // The chunk is sized to the bound, so only the got samples actually produced are kept.
    if (got > 0) out.insert(out.end(), chunk.begin(), chunk.begin() + got);
  };
  auto drain = [&] {
    // Takes every frame the decoder has ready; the loop ends the same way whether the decoder
    // needs more input, has reached the end or failed.
    while (av().avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
      convert(frame.get());
      av().av_frame_unref(frame.get());
    }
  };
  while (av().av_read_frame(format.get(), packet.get()) >= 0) {
    // Packets of other streams are skipped, and a packet the decoder refuses is dropped without
    // stopping the read; each packet is unreferenced before the next read reuses it.
    if (packet->stream_index == streamIndex && av().avcodec_send_packet(decoder.get(), packet.get()) == 0) drain();
    av().av_packet_unref(packet.get());
  }
  // A null packet starts the decoder's drain, so the next drain() gets the frames it held back;
  // convert(nullptr) then empties the resampler.
  av().avcodec_send_packet(decoder.get(), nullptr);
  drain();
  convert(nullptr);
  return out;
}

}  // namespace

std::vector<std::int16_t> readMono16k(const std::filesystem::path& path) {
  // When sndfile cannot open or describe the file, libav gets it, and its Error reaches the
  // caller.
  if (auto samples = readWithSndfile(path)) return *samples;
  return readWithLibav(path);
}

}  // namespace sayloom::AudioFileReader
