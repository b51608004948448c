/*
 * Turns AudioInput buffers into mono signed 16-bit samples at kSampleRate. convert() mixes the
 * channels (all of them, or only the first) into a float mono signal. resample() then either
 * scales that signal straight to int16 or feeds it through a libsamplerate state that lasts across
 * calls, so consecutive buffers form one continuous stream. flush() drains what the resampler held
 * back and resets it for the next stream. bytes() and samples() convert between int16 samples and
 * little-endian byte pairs.
 */
#include "platform/audio/PcmConverter.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace sayloom {

// libsamplerate's state, kept out of the header.
struct PcmConverter::Resampler {
  // The converter owns this state, which is freed with it.
  SRC_STATE* state = nullptr;
  ~Resampler() {
    if (state != nullptr) src_delete(state);
  }
};

namespace {

std::int16_t toInt16(float x) {
  // 0.5 gives 16384, 1.0 gives 32768 clamped to 32767, and -1.0 gives -32768.
  return static_cast<std::int16_t>(std::lround(std::clamp(x * 32768.0f, -32768.0f, 32767.0f)));
}

}  // namespace

PcmConverter::PcmConverter(const AudioInput::Format& from, Channels channels) : from_(from), channels_(channels) {
  // Written as !(x > 0), the test also rejects a NaN rate.
  if (!(from.sampleRate > 0) || from.channels <= 0) throw AudioInput::Error("cannot convert audio without a format");
  if (from.sampleRate != kSampleRate) {
    int error = 0;
    resampler_ = std::make_unique<Resampler>();
    // The resampler exists only when the rates differ, and has one channel because its input is
    // already mono.
    resampler_->state = src_new(SRC_SINC_FASTEST, 1, &error);
    if (resampler_->state == nullptr) throw AudioInput::Error(std::string("cannot resample: ") + src_strerror(error));
  }
}

PcmConverter::~PcmConverter() = default;

bool PcmConverter::isTarget(const AudioInput::Format& format) {
  return format.sampleRate == kSampleRate && format.channels == 1 &&
         format.sampleType == AudioInput::SampleType::int16;
}

Bytes PcmConverter::bytes(std::span<const std::int16_t> samples) {
  Bytes out(samples.size() * 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    // Little-endian: -2 (0xFFFE) becomes the bytes 0xFE then 0xFF.
    auto v = static_cast<std::uint16_t>(samples[i]);
    out[i * 2] = static_cast<std::uint8_t>(v & 0xff);
    out[i * 2 + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  return out;
}

std::vector<std::int16_t> PcmConverter::samples(std::span<const std::uint8_t> bytes) {
  // An odd trailing byte is ignored.
  std::vector<std::int16_t> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
  }
  return out;
}

std::vector<std::int16_t> PcmConverter::convert(const AudioInput::Buffer& buffer) {
  // A negative frameLength is treated as 0.
  const auto frames = static_cast<size_t>(std::max<std::int64_t>(buffer.frameLength, 0));
  if (frames == 0) return {};
  const bool isFloat = buffer.format.sampleType == AudioInput::SampleType::float32;
  const size_t present = isFloat ? buffer.floatChannelData.size() : buffer.int16ChannelData.size();
  if (present == 0) return {};
  // firstOnly uses channel 0 alone; otherwise every present channel is mixed.
  const size_t channels = channels_ == Channels::firstOnly ? 1 : present;
  // For int16 at the target rate with one channel, the samples are copied as they are, up to the
  // shorter of frameLength and the data.
  if (!resampler_ && channels == 1 && !isFloat) {
    const auto& only = buffer.int16ChannelData[0];
    return {only.begin(), only.begin() + static_cast<std::ptrdiff_t>(std::min(frames, only.size()))};
  }
  std::vector<float> mono(frames, 0.0f);
  // The channels are averaged: stereo samples 0.4 and 0.2 give 0.3. A channel shorter than
  // frameLength adds nothing past its end.
  const float scale = 1.0f / static_cast<float>(channels);
  for (size_t c = 0; c < channels; ++c) {
    if (isFloat) {
      const auto& data = buffer.floatChannelData[c];
      for (size_t i = 0; i < std::min(frames, data.size()); ++i) mono[i] += data[i] * scale;
    } else {
      const auto& data = buffer.int16ChannelData[c];
      for (size_t i = 0; i < std::min(frames, data.size()); ++i) mono[i] += data[i] / 32768.0f * scale;
    }
  }
  return resample(std::move(mono), false);
}

// Passing empty input marked as end of input drains the resampler's tail.
std::vector<std::int16_t> PcmConverter::flush() { return resample({}, true); }

std::vector<std::int16_t> PcmConverter::resample(std::vector<float> mono, bool endOfInput) {
  std::vector<std::int16_t> out;
  if (!resampler_) {
    out.reserve(mono.size());
    for (float x : mono) out.push_back(toInt16(x));
    return out;
  }
  // Input at three times kSampleRate gives a ratio of 1/3, so 3000 frames get room for 1000 + 64
  // output frames.
  const double ratio = kSampleRate / from_.sampleRate;
  std::vector<float> converted(static_cast<size_t>(std::ceil(static_cast<double>(mono.size()) * ratio)) + 64);
  SRC_DATA data{};
  data.data_in = mono.data();
  data.input_frames = static_cast<long>(mono.size());
  data.src_ratio = ratio;
  data.end_of_input = endOfInput ? 1 : 0;
  // The resampler may hand out less than it could per call (and at the end
  // drain what it kept back): call until it has nothing more.
  while (true) {
    data.data_out = converted.data();
    data.output_frames = static_cast<long>(converted.size());
    // A libsamplerate error ends the loop, and the samples made so far are still returned.
    if (src_process(resampler_->state, &data) != 0) break;
    for (long i = 0; i < data.output_frames_gen; ++i) out.push_back(toInt16(converted[static_cast<size_t>(i)]));
    data.data_in += data.input_frames_used;
    data.input_frames -= data.input_frames_used;
    // The loop stops once a call produces nothing and either all input is used or none was taken.
    if (data.output_frames_gen == 0 && (data.input_frames == 0 || data.input_frames_used == 0)) break;
  }
  // The reset makes the next stream start without the previous one's history.
  if (endOfInput) src_reset(resampler_->state);
  return out;
}

}  // namespace sayloom
