#pragma once
// Compressed audio for upload and keeping: 16-bit mono PCM to AAC in an
// MPEG-4 container (.m4a), written into memory. A stream takes the samples
// as they arrive, so only the encoder's flush and the container's end are
// left when the audio ends; fed the same samples in any pieces it writes the
// same bytes. The backend uses libavcodec/libavformat; tests can install a
// fake to force the callers' fallbacks.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "platform/text/Bytes.h"

namespace sayloom {

class AudioEncoder {
 public:
  // One AAC-LC file being written. Not thread-safe: one caller at a time.
  class Stream {
   public:
    virtual ~Stream() = default;
    // False once anything failed; later samples are ignored.
    virtual bool feed(std::span<const std::int16_t> samples) = 0;
    // Ends the file and hands it over: nullopt after a failure or when no
    // sample was fed. Once only; feeding afterwards fails.
    virtual std::optional<Bytes> finish() = 0;
    // Samples taken so far (one channel).
    virtual std::int64_t framesFed() const = 0;
  };

  virtual ~AudioEncoder() = default;

  // A stream of one channel at `sampleRate`, about `bitRate` bits a second;
  // null when the encoder cannot start.
  virtual std::unique_ptr<Stream> startAacM4a(int sampleRate, int bitRate) = 0;
  // The whole file for `samples` at once; nullopt when nothing usable came out.
  std::optional<Bytes> encodeAacM4a(std::span<const std::int16_t> samples, int sampleRate, int bitRate);

  // The process-wide encoder (libav unless a test installed a fake).
  static std::shared_ptr<AudioEncoder> shared();
  static void install(std::shared_ptr<AudioEncoder> encoder);
  // libav is loaded by the first stream; this loads it ahead (on a worker:
  // it takes a while). False when it cannot be loaded.
  static bool loadLibrary();
};

class LibavAudioEncoder : public AudioEncoder {
 public:
  std::unique_ptr<Stream> startAacM4a(int sampleRate, int bitRate) override;
};

}  // namespace sayloom
