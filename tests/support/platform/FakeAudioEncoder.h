#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "platform/audio/AudioEncoder.h"

namespace sayloom {

// In-memory stand-in: a stream's file is `fileContents`; it fails to start
// when `failStarts`, and fails at the end when `failWrites`.
class FakeAudioEncoder : public AudioEncoder {
 public:
  bool failStarts = false;
  bool failWrites = false;
  Bytes fileContents = bytesOf("fake-m4a");

  std::unique_ptr<Stream> startAacM4a(int sampleRate, int bitRate) override;

  // Streams started so far.
  int streamsStarted() const;

 private:
  class FakeStream;
  mutable std::mutex mutex_;
  int started_ = 0;
};

}  // namespace sayloom
