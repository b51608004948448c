#pragma once
// Turns audio buffers of one format into the PCM the recognizers and the
// upload take: 16 kHz, one channel, signed 16-bit. Channels are averaged (or
// only the first is taken, when asked) and
// the rate converted with libsamplerate, which keeps a little audio back
// between calls; flush() hands out the rest at the end of a stream. One
// instance per stream; not thread-safe.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/audio/AudioInput.h"
#include "platform/text/Bytes.h"

namespace sayloom {

class PcmConverter {
 public:
  static constexpr int kSampleRate = 16000;

  enum class Channels { average, firstOnly };

  // Throws AudioInput::Error for a format without rate or channels.
  explicit PcmConverter(const AudioInput::Format& from, Channels channels = Channels::average);
  ~PcmConverter();
  PcmConverter(const PcmConverter&) = delete;
  PcmConverter& operator=(const PcmConverter&) = delete;

  // A buffer of the format given at construction.
  std::vector<std::int16_t> convert(const AudioInput::Buffer& buffer);
  std::vector<std::int16_t> flush();

  // Whether buffers of `format` already are 16 kHz mono int16.
  static bool isTarget(const AudioInput::Format& format);
  // Little-endian bytes of the samples.
  static Bytes bytes(std::span<const std::int16_t> samples);
  // The samples of little-endian bytes; an odd last byte is left out.
  static std::vector<std::int16_t> samples(std::span<const std::uint8_t> bytes);

 private:
  std::vector<std::int16_t> resample(std::vector<float> mono, bool endOfInput);

  AudioInput::Format from_;
  Channels channels_;
  struct Resampler;
  std::unique_ptr<Resampler> resampler_;  // none when the rate is already right
};

}  // namespace sayloom
