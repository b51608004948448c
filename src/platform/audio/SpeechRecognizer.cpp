#include "platform/audio/SpeechRecognizer.h"

#include <pocketsphinx.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <utility>

#include "platform/dispatch/Log.h"
#include "platform/dispatch/SharedInstance.h"
#include "platform/dispatch/SharedLibraries.h"

namespace sayloom {
namespace {

constexpr const char* kLocale = "en-US";
constexpr const char* kModelDir = "/usr/share/pocketsphinx/model/en-us";
// Decoders kept for reuse beyond those in use; each holds the whole model.
constexpr size_t kIdleDecoders = 2;

SharedInstance<SpeechRecognizer, PocketSphinxRecognizer>& sharedRecognizer() {
  static SharedInstance<SpeechRecognizer, PocketSphinxRecognizer> instance;
  return instance;
}

// pocketsphinx (with sphinxbase and the BLAS/LAPACK/Fortran libraries under
// it) is opened by the first recognition or preload rather than at launch.
#define SAYLOOM_SPHINX_FUNCTIONS(X) \
  X(cmd_ln_free_r)\
  X(cmd_ln_init)\
  X(ps_args)\
  X(ps_end_utt)\
  X(ps_free)\
  X(ps_get_hyp)\
  X(ps_get_in_speech)\
  X(ps_init)\
  X(ps_process_raw)\
  X(ps_start_utt)

struct Sphinx {
#define SAYLOOM_SPHINX_MEMBER(name) decltype(&::name) name = nullptr;
  SAYLOOM_SPHINX_FUNCTIONS(SAYLOOM_SPHINX_MEMBER)
#undef SAYLOOM_SPHINX_MEMBER
};

// Null (and logged) when the libraries or a function are missing.
const Sphinx* loadSphinx() {
  static const Sphinx* const loaded = [] () -> const Sphinx* {
    static const Logger log("SpeechRecognizer");
    SharedLibraries libraries(log);
    if (!libraries.open({"libsphinxbase.so.3", "libpocketsphinx.so.3"})) return nullptr;
    auto* sphinx = new Sphinx;
#define SAYLOOM_SPHINX_FIND(name) sphinx->name = reinterpret_cast<decltype(&::name)>(libraries.find(#name));
    SAYLOOM_SPHINX_FUNCTIONS(SAYLOOM_SPHINX_FIND)
#undef SAYLOOM_SPHINX_FIND
    if (libraries.complete()) return sphinx;  // kept for the life of the process
    delete sphinx;
    return nullptr;
  }();
  return loaded;
}

// Only once a decoder exists (loading one loads the libraries).
const Sphinx& sphinx() { return *loadSphinx(); }

// Calls into pocketsphinx go one at a time, even on separate decoders: with
// a dictation's preview and its final pass decoding at once, the final text
// came out garbled now and then under load, and never with one pass alone.
std::mutex& sphinxCalls() {
  static auto* calls = new std::mutex;
  return *calls;
}

std::filesystem::path modelPath(const char* name) { return std::filesystem::path(kModelDir) / name; }

bool modelInstalled() {
  std::error_code ignored;
  return std::filesystem::is_directory(modelPath("en-us"), ignored) &&
         std::filesystem::is_regular_file(modelPath("en-us.lm.bin"), ignored) &&
         std::filesystem::is_regular_file(modelPath("cmudict-en-us.dict"), ignored);
}

// Loaded decoders not in use. Never destroyed, so a stream finishing on a
// detached thread at exit still finds it.
class DecoderPool {
 public:
  static DecoderPool& shared() {
    static auto* pool = new DecoderPool;
    return *pool;
  }

  ps_decoder_t* acquire() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        ps_decoder_t* decoder = idle_.back();
        idle_.pop_back();
        return decoder;
      }
    }
    return load();
  }

  // Loads decoders until `count` (at most the pool's size) are idle.
  void preload(size_t count) {
    count = std::min(count, kIdleDecoders);
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (idle_.size() >= count) return;
      }
      release(load());
    }
  }

  void release(ps_decoder_t* decoder) {
    {
      std::lock_guard lock(mutex_);
      if (idle_.size() < kIdleDecoders) {
        idle_.push_back(decoder);
        return;
      }
    }
    std::lock_guard calls(sphinxCalls());
    sphinx().ps_free(decoder);
  }

 private:
  static ps_decoder_t* load() {
    if (loadSphinx() == nullptr) throw SpeechRecognizer::Error("the speech recognition library could not be loaded");
    const std::string hmm = modelPath("en-us").string();
    const std::string lm = modelPath("en-us.lm.bin").string();
    const std::string dict = modelPath("cmudict-en-us.dict").string();
    std::lock_guard calls(sphinxCalls());
    cmd_ln_t* config = sphinx().cmd_ln_init(nullptr, sphinx().ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(),
                                            "-dict", dict.c_str(), "-logfn", "/dev/null", nullptr);
    if (config == nullptr) throw SpeechRecognizer::Error("the speech model's settings were refused");
    ps_decoder_t* decoder = sphinx().ps_init(config);
    sphinx().cmd_ln_free_r(config);  // the decoder keeps its own reference
    if (decoder == nullptr) throw SpeechRecognizer::Error("the en-US speech model could not be loaded");
    return decoder;
  }

  std::mutex mutex_;
  std::vector<ps_decoder_t*> idle_;
};

class SphinxStream final : public SpeechRecognizer::Stream {
 public:
  explicit SphinxStream(bool volatileResults)
      : decoder_(DecoderPool::shared().acquire()), volatileResults_(volatileResults) {
    std::unique_lock calls(sphinxCalls());
    if (sphinx().ps_start_utt(decoder_) < 0) {
      calls.unlock();
      DecoderPool::shared().release(decoder_);
      throw SpeechRecognizer::Error("the recognizer did not start");
    }
  }

  ~SphinxStream() override {
    if (!finished_) {
      std::lock_guard calls(sphinxCalls());
      sphinx().ps_end_utt(decoder_);
    }
    DecoderPool::shared().release(decoder_);
  }

  std::vector<SpeechRecognizer::Result> feed(std::span<const std::int16_t> samples) override {
    std::vector<SpeechRecognizer::Result> results;
    if (finished_ || samples.empty()) return results;
    std::lock_guard calls(sphinxCalls());
    if (sphinx().ps_process_raw(decoder_, samples.data(), samples.size(), FALSE, FALSE) < 0) return results;
    const bool inSpeech = sphinx().ps_get_in_speech(decoder_) != 0;
    if (volatileResults_) {
      const char* hyp = sphinx().ps_get_hyp(decoder_, nullptr);
      std::string guess = hyp != nullptr ? hyp : "";
      if (!guess.empty() && guess != lastGuess_) results.push_back({spaced(guess), false});
      lastGuess_ = std::move(guess);
    }
    // The end of speech closes the utterance, so that its words are final.
    if (inSpeech_ && !inSpeech) {
      endUtterance(results);
      sphinx().ps_start_utt(decoder_);
    }
    inSpeech_ = inSpeech;
    return results;
  }

  std::vector<SpeechRecognizer::Result> finish() override {
    std::vector<SpeechRecognizer::Result> results;
    if (finished_) return results;
    std::lock_guard calls(sphinxCalls());
    endUtterance(results);
    finished_ = true;
    return results;
  }

 private:
  void endUtterance(std::vector<SpeechRecognizer::Result>& results) {
    sphinx().ps_end_utt(decoder_);
    const char* hyp = sphinx().ps_get_hyp(decoder_, nullptr);
    std::string text = hyp != nullptr ? hyp : "";
    if (!text.empty()) {
      results.push_back({spaced(text), true});
      anyFinal_ = true;
    }
    lastGuess_.clear();
  }

  std::string spaced(const std::string& text) const { return anyFinal_ ? " " + text : text; }

  ps_decoder_t* decoder_;
  bool volatileResults_;
  bool inSpeech_ = false;
  bool anyFinal_ = false;
  bool finished_ = false;
  std::string lastGuess_;
};

}  // namespace

std::shared_ptr<SpeechRecognizer> SpeechRecognizer::shared() { return sharedRecognizer().get(); }

void SpeechRecognizer::install(std::shared_ptr<SpeechRecognizer> recognizer) {
  sharedRecognizer().install(std::move(recognizer));
}

std::vector<std::string> PocketSphinxRecognizer::supportedLocales() { return {kLocale}; }

std::vector<std::string> PocketSphinxRecognizer::installedLocales() {
  if (modelInstalled()) return {kLocale};
  return {};
}

void PocketSphinxRecognizer::installAssets(const Transcriber& transcriber) {
  if (transcriber.locale != kLocale) throw Error("no speech model for " + transcriber.locale);
  // Nothing is downloaded: the model comes with the system's package.
  if (!modelInstalled()) {
    throw Error(std::string("the speech model is missing from ") + kModelDir +
                " (install the package pocketsphinx-en-us)");
  }
}

std::unique_ptr<SpeechRecognizer::Stream> PocketSphinxRecognizer::startStream(const Transcriber& transcriber) {
  installAssets(transcriber);
  return std::make_unique<SphinxStream>(transcriber.volatileResults);
}

void PocketSphinxRecognizer::preload(const Transcriber& transcriber, int streams) {
  installAssets(transcriber);
  DecoderPool::shared().preload(static_cast<size_t>(std::max(streams, 0)));
}

}  // namespace sayloom
