#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "platform/audio/AudioEncoder.h"

namespace sayloom {

// In-memory stand-in: "encoding" writes `fileContents` to the path (so the
// caller's file handling is real) and succeeds unless `failWrites`;
// `frames` is what frameCount reports for any file that exists.
class FakeAudioEncoder : public AudioEncoder {
 public:
  bool failWrites = false;
  std::optional<std::int64_t> frames = 1;
  Bytes fileContents = bytesOf("fake-m4a");

  bool writeAacM4a(std::span<const std::int16_t> samples, int sampleRate, int bitRate,
                   const std::filesystem::path& path) override;
  std::optional<std::int64_t> frameCount(const std::filesystem::path& path) override;

  // Paths passed to writeAacM4a, in call order.
  std::vector<std::filesystem::path> writtenPaths() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> written_;
};

}  // namespace sayloom
