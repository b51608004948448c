#pragma once
// Compressed audio files for upload and keeping: 16-bit mono PCM to AAC in an
// MPEG-4 container (.m4a), and the length of an audio file in sample frames.
// The backend uses libavcodec/libavformat; tests can install a fake to force
// the callers' fallbacks.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "platform/text/Bytes.h"

namespace sayloom {

class AudioEncoder {
 public:
  virtual ~AudioEncoder() = default;

  // Writes `samples` (one channel at `sampleRate`) as AAC-LC at about
  // `bitRate` bits a second into a new .m4a file at `path`, replacing what is
  // there. False when nothing usable was written; a partial file may remain,
  // the caller removes it.
  virtual bool writeAacM4a(std::span<const std::int16_t> samples, int sampleRate, int bitRate,
                           const std::filesystem::path& path) = 0;
  // Length of the first audio stream in sample frames at its own rate;
  // nullopt when the file cannot be opened as audio.
  virtual std::optional<std::int64_t> frameCount(const std::filesystem::path& path) = 0;

  // The process-wide encoder (libav unless a test installed a fake).
  static std::shared_ptr<AudioEncoder> shared();
  static void install(std::shared_ptr<AudioEncoder> encoder);
};

class LibavAudioEncoder : public AudioEncoder {
 public:
  bool writeAacM4a(std::span<const std::int16_t> samples, int sampleRate, int bitRate,
                   const std::filesystem::path& path) override;
  std::optional<std::int64_t> frameCount(const std::filesystem::path& path) override;
};

}  // namespace sayloom
