#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/audio/SpeechRecognizer.h"

namespace sayloom {

// Scripted recognizer for tests: the n-th feed() of a stream returns
// feedResults[n] (nothing once the script runs out), finish() returns
// finishResults. Samples fed are counted. Make it with make_shared: its
// streams keep it alive.
class FakeSpeechRecognizer : public SpeechRecognizer, public std::enable_shared_from_this<FakeSpeechRecognizer> {
 public:
  std::vector<std::string> supported{"en-US"};
  std::vector<std::string> installed{"en-US"};
  std::optional<std::string> assetsError;
  std::vector<std::vector<Result>> feedResults;
  std::vector<Result> finishResults;

  std::vector<std::string> supportedLocales() override { return supported; }
  std::vector<std::string> installedLocales() override { return installed; }
  void installAssets(const Transcriber& transcriber) override;
  std::unique_ptr<Stream> startStream(const Transcriber& transcriber) override;

  std::vector<Transcriber> streamsStarted() const;
  std::int64_t samplesFed() const;

 private:
  class FakeStream;
  mutable std::mutex mutex_;
  std::vector<Transcriber> started_;
  std::int64_t samplesFed_ = 0;
};

}  // namespace sayloom
