/*
 * Runs speech recognition on the device through the shared SpeechRecognizer. An encoded upload is
 * written to a private temporary file, decoded to 16 kHz mono samples and fed to a recognition
 * stream in 4096-sample chunks, and only final results make up the transcript. A language tag is
 * mapped to a locale, then matched to a supported locale exactly or by its language code. The live
 * Preview runs a detached thread that drains sample batches queued by feed and reports partial
 * text; its state lives in a Shared object held by both the thread and the Preview, and stop()
 * raises a flag and waits for a report under way.
 */
#include "audio/OnDeviceTranscriber.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/audio/AudioFileReader.h"
#include "platform/store/Paths.h"
#include "platform/audio/PcmConverter.h"
#include "platform/dispatch/Log.h"

namespace sayloom {
namespace {

const Logger& log() {
  static const Logger logger("OnDeviceTranscriber");
  return logger;
}

// Samples handed to the recognizer at a time when reading a file.
constexpr size_t kChunk = 4096;

std::optional<std::string> languageCode(const std::string& identifier) {
  // Example: "en-US" and "zh_Hans" give "en" and "zh"; a tag without a separator stays whole; one
  // that starts with a separator gives nullopt.
  std::string code = identifier.substr(0, identifier.find_first_of("-_"));
  if (code.empty()) return std::nullopt;
  return code;
}

std::string trimmed(const std::string& text, const char* blanks) {
  const auto first = text.find_first_not_of(blanks);
  // Text made only of blanks gives an empty string.
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// Removes the temporary file on every way out.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(std::filesystem::path path) : path_(std::move(path)) {}
  // Errors are ignored: a file already gone, or never filled, does not throw out of the
  // destructor.
  ~RemoveOnExit() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;

 private:
  std::filesystem::path path_;
};

}  // namespace

const char* OnDeviceTranscriber::Failure::what() const noexcept {
  switch (kind_) {
    case Kind::unsupportedLanguage:
      return "This language isn't available for on-device recognition";
    case Kind::unavailable:
      return "On-device speech recognition is unavailable";
    case Kind::permission:
      return "Speech recognition permission denied";
  }
  return "";
}

std::string OnDeviceTranscriber::transcribe(const TranscriptionRequest::Audio& audio, const std::string& language) {
  // The extension becomes part of a file name: one that could leave the
  // folder or confuse the name is left off (the reader looks at the contents).
  const std::string suffix =
      TranscriptionRequest::isSafeFileExtension(audio.fileExtension) ? "." + audio.fileExtension : std::string();
  // Made owner-only before a byte of the recording goes in.
  const auto made = Paths::privateTempFile("ondevice-", suffix);
  // errno is read straight after the failed call, before anything else can change it.
  if (!made) throw std::system_error(errno, std::generic_category(), "cannot make a temporary file");
  const auto& path = *made;
  // From here on every exit, including the throws below and a failure in analyze, removes the
  // file.
  RemoveOnExit removal(path);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) {
      out.write(reinterpret_cast<const char*>(audio.data.data()), static_cast<std::streamsize>(audio.data.size()));
      out.close();
    }
    // The stream is checked after close, so a failed write or a failed close both throw.
    if (!out) throw std::system_error(errno, std::generic_category(), "cannot write " + path.string());
  }
  return analyze(path, locale(language));
}

std::string OnDeviceTranscriber::transcribe(std::span<const std::int16_t> samples, const std::string& language) {
  return analyze(samples, locale(language));
}

std::string OnDeviceTranscriber::locale(const std::string& language) {
  // Example: "mixed" and the Chinese tags become "zh-CN", "en" becomes "en-US", and any other tag
  // such as "fr-FR" passes through to be matched later.
  if (language == "mixed" || language == "zh" || language == "zh-CN" || language == "zh-Hans") return "zh-CN";
  if (language == "en") return "en-US";
  return language;
}

bool OnDeviceTranscriber::preload(const std::string& language, int streams) {
  const std::string mapped = locale(language);
  auto chosen = transcriber(mapped, false);
  // False without loading anything when the language is unsupported, when no installed model
  // shares its language code, or when loading throws.
  if (!chosen) return false;
  const auto installed = SpeechRecognizer::shared()->installedLocales();
  const auto code = languageCode(mapped);
  if (std::none_of(installed.begin(), installed.end(),
                   [&](const std::string& candidate) { return languageCode(candidate) == code; })) {
    return false;
  }
  try {
    SpeechRecognizer::shared()->preload(*chosen, streams);
  } catch (const std::exception& error) {
    log().error("On-device model not loaded ahead: {}", pub(error.what()));
    return false;
  }
  return true;
}

std::optional<SpeechRecognizer::Transcriber> OnDeviceTranscriber::transcriber(const std::string& locale,
                                                                              bool volatileResults) {
  const auto supported = SpeechRecognizer::shared()->supportedLocales();
  // An exact match wins; otherwise the first supported locale with the same language code is
  // taken, so "en-GB" can resolve to "en-US" and the order of the supported list decides.
  auto chosen = std::find(supported.begin(), supported.end(), locale);
  if (chosen == supported.end()) {
    const auto code = languageCode(locale);
    chosen = std::find_if(supported.begin(), supported.end(),
                          [&](const std::string& candidate) { return languageCode(candidate) == code; });
  }
  if (chosen == supported.end()) return std::nullopt;
  return SpeechRecognizer::Transcriber{*chosen, volatileResults};
}

void OnDeviceTranscriber::installAssets(const SpeechRecognizer::Transcriber& transcriber) {
  SpeechRecognizer::shared()->installAssets(transcriber);
}

std::string OnDeviceTranscriber::analyze(const std::filesystem::path& file, const std::string& locale) {
  // The language is checked before the file is read.
  if (!transcriber(locale, false)) throw Failure::unsupportedLanguage();
  return analyze(AudioFileReader::readMono16k(file), locale);
}

std::string OnDeviceTranscriber::analyze(std::span<const std::int16_t> samples, const std::string& locale) {
  auto chosen = transcriber(locale, false);
  if (!chosen) throw Failure::unsupportedLanguage();
  // Installs the model's assets through the recognizer before the stream starts; the preview never
  // does this.
  installAssets(*chosen);
  auto stream = SpeechRecognizer::shared()->startStream(*chosen);

  std::string text;
  auto collect = [&text](const std::vector<SpeechRecognizer::Result>& results) {
    for (const auto& result : results) {
      if (result.isFinal) text += result.text;
    }
  };
  // Example: 10,000 samples go in as 4096, 4096 and 1808.
  for (size_t at = 0; at < samples.size(); at += kChunk) {
    collect(stream->feed(samples.subspan(at, std::min(kChunk, samples.size() - at))));
  }
  // finish() delivers the final results still held by the stream.
  collect(stream->finish());
  return trimmed(text, " \t\n\r\v\f");
}

// Preview.

struct OnDeviceTranscriber::Preview::Shared {
  OnPartial onPartial;
  std::mutex mutex;
  std::condition_variable wake;
  // Batches from feed waiting for the thread; the thread swaps the whole vector out at once.
  std::vector<std::vector<std::int16_t>> queue;  // guarded by mutex
  // Atomic because feed and the thread's loop read it without the mutex.
  std::atomic<bool> stopped{false};
  // Held while a report runs, so that stop() can wait for one under way.
  // Recursive: the callback itself may stop the preview.
  std::recursive_mutex reporting;

  void report(const std::string& text) {
    std::lock_guard lock(reporting);
    // Checked while holding `reporting`: stop() sets the flag before it takes this lock, so once
    // stop() has returned no report reaches onPartial.
    if (stopped) return;
    onPartial(trimmed(text, " \t"));
  }

  // The recognition thread: reports each result, ends after stop().
  void run(std::unique_ptr<SpeechRecognizer::Stream> stream) {
    // The final results so far; each partial report is this text plus the latest volatile result.
    std::string finalized;
    while (true) {
      std::vector<std::vector<std::int16_t>> batch;
      {
        std::unique_lock lock(mutex);
        // Wakes on stop or new samples. The batch is taken out so feed can keep queuing while the
        // stream recognizes without the mutex.
        wake.wait(lock, [this] { return stopped || !queue.empty(); });
        if (stopped) return;
        batch.swap(queue);
      }
      for (const auto& samples : batch) {
        // A backlog left at stop() is not worth recognizing: nobody hears it.
        if (stopped) return;
        for (const auto& result : stream->feed(samples)) {
          if (result.isFinal) {
            finalized += result.text;
            report(finalized);
          } else {
            report(finalized + result.text);
          }
        }
      }
    }
  }
};

OnDeviceTranscriber::Preview::Preview(std::shared_ptr<Shared> shared, std::unique_ptr<PcmConverter> converter)
    : shared_(std::move(shared)), converter_(std::move(converter)) {}

// The detached thread holds its own reference to Shared, so after this it ends on its own once it
// sees the flag.
OnDeviceTranscriber::Preview::~Preview() { stop(); }

std::shared_ptr<OnDeviceTranscriber::Preview> OnDeviceTranscriber::Preview::start(const std::string& language,
                                                                                  const AudioInput::Format& format,
                                                                                  OnPartial onPartial) {
  const std::string mapped = locale(language);
  // Volatile results are requested so partial text arrives before a result becomes final.
  auto chosen = transcriber(mapped, true);
  if (!chosen) return nullptr;
  // A preview never installs anything: the model must be there already.
  const auto installed = SpeechRecognizer::shared()->installedLocales();
  const auto code = languageCode(mapped);
  if (std::none_of(installed.begin(), installed.end(),
                   [&](const std::string& candidate) { return languageCode(candidate) == code; })) {
    return nullptr;
  }
  std::unique_ptr<PcmConverter> converter;
  std::unique_ptr<SpeechRecognizer::Stream> stream;
  try {
    // A converter is made only when the capture format is not already the target PCM format.
    if (!PcmConverter::isTarget(format)) converter = std::make_unique<PcmConverter>(format);
    stream = SpeechRecognizer::shared()->startStream(*chosen);
  } catch (const std::exception&) {
    // Any failure while setting up means no preview; the caller gets nullptr instead of an error.
    return nullptr;
  }
  auto shared = std::make_shared<Shared>();
  shared->onPartial = std::move(onPartial);
  // Detached: stop() must not wait for a recognition step under way.
  std::thread([shared, stream = std::move(stream)]() mutable { shared->run(std::move(stream)); }).detach();
  return std::shared_ptr<Preview>(new Preview(shared, std::move(converter)));
}

void OnDeviceTranscriber::Preview::feed(const AudioInput::Buffer& buffer) {
  // Runs on the engine's thread; after stop() buffers are dropped before any conversion work.
  if (shared_->stopped) return;
  std::vector<std::int16_t> samples;
  if (converter_) {
    samples = converter_->convert(buffer);
  } else if (!buffer.int16ChannelData.empty()) {
    const auto& mono = buffer.int16ChannelData.front();
    // The frame count is clamped to the samples present: frameLength 4096 with 1024 samples takes
    // 1024, and a negative length takes none.
    const auto frames = static_cast<size_t>(std::clamp<std::int64_t>(buffer.frameLength, 0,
                                                                     static_cast<std::int64_t>(mono.size())));
    samples.assign(mono.begin(), mono.begin() + static_cast<std::ptrdiff_t>(frames));
  }
  if (samples.empty()) return;
  {
    std::lock_guard lock(shared_->mutex);
    // Checked again under the mutex, so nothing is queued after stop() has cleared the queue.
    if (shared_->stopped) return;
    shared_->queue.push_back(std::move(samples));
  }
  shared_->wake.notify_one();
}

void OnDeviceTranscriber::Preview::stop() {
  {
    std::lock_guard lock(shared_->mutex);
    // Set under the mutex so the thread's wait cannot miss it between its check and going to
    // sleep.
    shared_->stopped = true;
    shared_->queue.clear();
  }
  shared_->wake.notify_all();
  // Taking `reporting` waits for a report under way; it is recursive, so a stop() called from
  // inside onPartial on the recognition thread does not deadlock. Calling stop() again, as the
  // destructor does, repeats the same harmless steps.
  std::lock_guard wait(shared_->reporting);
}

}  // namespace sayloom
