/*
 * Plays back scripted recognition results. startStream first runs installAssets, which throws when
 * assetsError is set, then records the transcriber and returns a stream that holds the recognizer
 * through shared_from_this. Each stream keeps its own position in the script, so every new stream
 * starts again at feedResults[0]. feed() counts samples under the recognizer's mutex even after
 * the script has run out or finish() was called.
 */
#include "support/platform/FakeSpeechRecognizer.h"

#include <filesystem>
#include <utility>

namespace sayloom {

// Fake.

class FakeSpeechRecognizer::FakeStream final : public SpeechRecognizer::Stream {
 public:
  explicit FakeStream(std::shared_ptr<FakeSpeechRecognizer> owner) : owner_(std::move(owner)) {}

  std::vector<Result> feed(std::span<const std::int16_t> samples) override {
    std::lock_guard lock(owner_->mutex_);
    owner_->samplesFed_ += static_cast<std::int64_t>(samples.size());
    if (finished_ || next_ >= owner_->feedResults.size()) return {};
    return owner_->feedResults[next_++];
  }

  std::vector<Result> finish() override {
    if (finished_) return {};
    finished_ = true;
    return owner_->finishResults;
  }

 private:
  std::shared_ptr<FakeSpeechRecognizer> owner_;
  size_t next_ = 0;
  bool finished_ = false;
};

void FakeSpeechRecognizer::installAssets(const Transcriber&) {
  if (assetsError) throw Error(*assetsError);
}

std::unique_ptr<SpeechRecognizer::Stream> FakeSpeechRecognizer::startStream(const Transcriber& transcriber) {
  installAssets(transcriber);
  std::lock_guard lock(mutex_);
  started_.push_back(transcriber);
  // shared_from_this throws std::bad_weak_ptr unless the recognizer is already owned by a
  // std::shared_ptr.
  return std::make_unique<FakeStream>(shared_from_this());
}

std::vector<SpeechRecognizer::Transcriber> FakeSpeechRecognizer::streamsStarted() const {
  std::lock_guard lock(mutex_);
  return started_;
}

std::int64_t FakeSpeechRecognizer::samplesFed() const {
  std::lock_guard lock(mutex_);
  return samplesFed_;
}

}  // namespace sayloom
