#pragma once
// Reads a whole sound file as 16 kHz mono signed 16-bit samples, for the
// on-device recognizer: WAV, FLAC and what else libsndfile knows directly,
// AAC in MPEG-4 (.m4a) and other compressed formats through libavformat.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace sayloom::AudioFileReader {

struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws Error when the file cannot be opened or decoded as audio.
std::vector<std::int16_t> readMono16k(const std::filesystem::path& path);

}  // namespace sayloom::AudioFileReader
