#pragma once
// The machine's own speech recognizer: pocketsphinx with the US English model
// of the Debian package pocketsphinx-en-us. A stream takes 16 kHz mono
// signed 16-bit samples and answers with results: volatile guesses at the
// utterance under way (when asked for) and the final text of each utterance,
// an utterance ending at a pause or at finish(). The texts of one stream are
// meant to be concatenated: every result after the first final one starts
// with a space. Loading the model takes a while, so decoders are kept and
// reused; each stream holds one for its life.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace sayloom {

class SpeechRecognizer {
 public:
  static constexpr int kSampleRate = 16000;

  struct Result {
    std::string text;
    bool isFinal = false;
    bool operator==(const Result&) const = default;
  };

  // What a stream recognizes: a locale from supportedLocales(), and whether
  // it reports volatile guesses.
  struct Transcriber {
    std::string locale;
    bool volatileResults = false;
    bool operator==(const Transcriber&) const = default;
  };

  struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
  };

  // Used from one thread at a time.
  class Stream {
   public:
    virtual ~Stream() = default;
    virtual std::vector<Result> feed(std::span<const std::int16_t> samples) = 0;
    // Ends the last utterance; the stream takes nothing more afterwards.
    virtual std::vector<Result> finish() = 0;
  };

  virtual ~SpeechRecognizer() = default;
  // BCP 47 identifiers, in order of preference.
  virtual std::vector<std::string> supportedLocales() = 0;
  // Those whose model is on this machine.
  virtual std::vector<std::string> installedLocales() = 0;
  // Throws Error when the locale's model is missing and cannot be installed.
  virtual void installAssets(const Transcriber& transcriber) = 0;
  // Throws Error when the model cannot be loaded.
  virtual std::unique_ptr<Stream> startStream(const Transcriber& transcriber) = 0;
  // Loads up to `streams` models ahead, so that as many streams start at
  // once; takes as long as loading does. Throws Error like startStream.
  virtual void preload(const Transcriber& /*transcriber*/, int /*streams*/) {}

  // The process-wide recognizer (pocketsphinx unless a test installed a fake).
  static std::shared_ptr<SpeechRecognizer> shared();
  static void install(std::shared_ptr<SpeechRecognizer> recognizer);
};

class PocketSphinxRecognizer : public SpeechRecognizer {
 public:
  std::vector<std::string> supportedLocales() override;
  std::vector<std::string> installedLocales() override;
  void installAssets(const Transcriber& transcriber) override;
  std::unique_ptr<Stream> startStream(const Transcriber& transcriber) override;
  void preload(const Transcriber& transcriber, int streams) override;
};

}  // namespace sayloom
