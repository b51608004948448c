#include "support/platform/FakeAudioEncoder.h"

#include <algorithm>
#include <fstream>
#include <string>
#include <system_error>

namespace sayloom {

namespace fs = std::filesystem;

bool FakeAudioEncoder::writeAacM4a(std::span<const std::int16_t>, int, int, const fs::path& path) {
  {
    std::lock_guard lock(mutex_);
    written_.push_back(path);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(fileContents.data()), static_cast<std::streamsize>(fileContents.size()));
  out.close();
  return !failWrites && static_cast<bool>(out);
}

std::optional<std::int64_t> FakeAudioEncoder::frameCount(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  return frames;
}

std::vector<fs::path> FakeAudioEncoder::writtenPaths() const {
  std::lock_guard lock(mutex_);
  return written_;
}

}  // namespace sayloom
