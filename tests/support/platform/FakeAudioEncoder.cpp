/*
 * Starts encoder streams that count the samples fed to them and give back the configured bytes as
 * the finished file. Failure settings are copied into each stream when it starts, and starts are
 * counted under the mutex.
 */
#include "support/platform/FakeAudioEncoder.h"

#include <optional>
#include <utility>

namespace sayloom {

class FakeAudioEncoder::FakeStream final : public AudioEncoder::Stream {
 public:
  FakeStream(Bytes contents, bool failWrites) : contents_(std::move(contents)), failWrites_(failWrites) {}

  bool feed(std::span<const std::int16_t> samples) override {
    if (finished_) return false;
    fed_ += static_cast<std::int64_t>(samples.size());
    return true;
  }
  std::optional<Bytes> finish() override {
    // Fails after a first finish, when writes are set to fail, or when no samples were fed,
    // including when only empty spans were fed.
    if (finished_ || failWrites_ || fed_ == 0) return std::nullopt;
    finished_ = true;
    return contents_;
  }
  std::int64_t framesFed() const override { return fed_; }

 private:
  Bytes contents_;
  bool failWrites_;
  bool finished_ = false;
  std::int64_t fed_ = 0;
};

// Sample rate and bit rate are ignored; a refused start is not counted.
std::unique_ptr<AudioEncoder::Stream> FakeAudioEncoder::startAacM4a(int, int) {
  std::lock_guard lock(mutex_);
  if (failStarts) return nullptr;
  ++started_;
  return std::make_unique<FakeStream>(fileContents, failWrites);
}

int FakeAudioEncoder::streamsStarted() const {
  std::lock_guard lock(mutex_);
  return started_;
}

}  // namespace sayloom
