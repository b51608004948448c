#pragma once
// Speech to text on this machine, without any network service: recognition
// of one finished recording, and a live preview of partial text while a
// recording runs. Holds no state between calls.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "audio/TranscriptionRequest.h"
#include "platform/audio/AudioInput.h"
#include "platform/audio/SpeechRecognizer.h"

namespace sayloom {

class PcmConverter;

class OnDeviceTranscriber {
 public:
  OnDeviceTranscriber() = delete;

  class Failure : public std::exception {
   public:
    enum class Kind { unsupportedLanguage, unavailable, permission };

    static Failure unsupportedLanguage() { return Failure(Kind::unsupportedLanguage); }
    static Failure unavailable() { return Failure(Kind::unavailable); }
    static Failure permission() { return Failure(Kind::permission); }

    Kind kind() const { return kind_; }
    // The user-readable description.
    const char* what() const noexcept override;
    friend bool operator==(const Failure& a, const Failure& b) { return a.kind_ == b.kind_; }

   private:
    explicit Failure(Kind kind) : kind_(kind) {}
    Kind kind_;
  };

  // The recording's text (may be empty) for a language setting ("mixed",
  // "zh", "en" or a locale identifier). Throws Failure, or the error of
  // writing the temporary file, reading the audio or the recognizer. The
  // temporary "ondevice-" file is gone when this returns or throws.
  static std::string transcribe(const TranscriptionRequest::Audio& audio, const std::string& language);
  // The text of 16 kHz mono samples, handed to the recognizer as they are:
  // nothing is written anywhere. Throws Failure or the recognizer's error.
  static std::string transcribe(std::span<const std::int16_t> samples, const std::string& language);
  // The locale identifier for a language setting.
  static std::string locale(const std::string& language);
  // Loads the model of `language` ahead for `streams` recognitions at once,
  // when this machine has one; false when it has none (or it failed to load).
  // Takes as long as the load: call it off the main thread.
  static bool preload(const std::string& language, int streams);
  // The recognizer for the best matching supported locale: the same
  // identifier, else the first with the same language code; none otherwise.
  static std::optional<SpeechRecognizer::Transcriber> transcriber(const std::string& locale, bool volatileResults);
  static void installAssets(const SpeechRecognizer::Transcriber& transcriber);
  // The final text of an audio file, trimmed.
  static std::string analyze(const std::filesystem::path& file, const std::string& locale);
  // The final text of 16 kHz mono samples, trimmed.
  static std::string analyze(std::span<const std::int16_t> samples, const std::string& locale);

  // Partial text while recording: buffers fed from the capture thread are
  // recognized on a thread of the preview's own; each result is reported as
  // the text finalized so far followed by the current guess.
  class Preview {
   public:
    // Called on the preview's thread; hop to the main queue from there, and
    // never wait for the thread that may call stop(): stop() waits for a call
    // under way.
    using OnPartial = std::function<void(const std::string&)>;

    // Null when the language has no installed recognizer or the recognizer
    // does not start; `format` is that of the buffers that will be fed.
    static std::shared_ptr<Preview> start(const std::string& language, const AudioInput::Format& format,
                                          OnPartial onPartial);
    ~Preview();
    Preview(const Preview&) = delete;
    Preview& operator=(const Preview&) = delete;

    // Never waits for recognition; a buffer that cannot be converted is
    // dropped. From one thread at a time. Does nothing after stop().
    void feed(const AudioInput::Buffer& buffer);
    // Does not wait for recognition, which winds down in the background;
    // only a report under way is waited for, so none arrives afterwards.
    void stop();

   private:
    struct Shared;
    Preview(std::shared_ptr<Shared> shared, std::unique_ptr<PcmConverter> converter);

    std::shared_ptr<Shared> shared_;
    std::unique_ptr<PcmConverter> converter_;
  };
};

}  // namespace sayloom
