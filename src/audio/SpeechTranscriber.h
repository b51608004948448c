#pragma once
// The transcription side of a dictation: turns a recording, an encoded upload
// or a file into a transcript, on the device, through the user's speech
// server (with retries and reply screening) or by racing that server against
// the Cloudflare backup, falling back to the device when the server fails.
//
// A transcription reads the settings once, when it starts, and hands that
// snapshot to every attempt, retry, race side and notice, so a change during
// it cannot send to one endpoint and name another. The operations block until
// they have a result: call them from a worker thread and cancel them through
// the token, which also aborts a request in flight. They never throw; every
// failure is an STTError.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "audio/RecordingArchive.h"
#include "audio/SpeechResult.h"
#include "audio/TranscriptionRequest.h"
#include "core/AIConsent.h"
#include "core/AIConsentSession.h"
#include "core/AppSettings.h"
#include "platform/dispatch/CancelToken.h"
#include "platform/net/Http.h"

namespace sayloom {

class SpeechTranscriber {
 public:
  using Result = SpeechResult;
  using Settings = AppSettings::Snapshot;

  // Audio to transcribe again: a kept recording, a file from outside, or the
  // bytes of a file that a caller already opened and checked (the path is
  // never opened again, so what was checked is what is sent).
  struct AudioSource {
    enum class Kind { recording, file, contents };
    Kind kind = Kind::file;
    RecordingArchive::Item item;  // recording
    std::filesystem::path file;   // file
    Bytes data;                   // contents
    std::string fileExtension;    // contents: the extension of the file's name

    static AudioSource recording(RecordingArchive::Item item) { return {Kind::recording, std::move(item), {}, {}, {}}; }
    static AudioSource fromFile(std::filesystem::path file) { return {Kind::file, {}, std::move(file), {}, {}}; }
    static AudioSource fromContents(Bytes data, std::string fileExtension) {
      return {Kind::contents, {}, {}, std::move(data), std::move(fileExtension)};
    }
  };

  // Where one request goes: an endpoint URL and its key (may be empty).
  struct Target {
    std::string url;
    std::string key;
  };

  // One request's transcript, and whether the reply's segments leave a large
  // part of the recording uncovered.
  struct Reply {
    std::string text;
    bool coverageFallsShort = false;
  };
  using RequestResult = std::variant<Reply, STTError>;

  // One exchange under the consent session, which still judges every request
  // and every redirect by the request's own URL. Unset (production), every
  // request goes through AIConsent::data on the shared AI session.
  using Transport = AIConsent::Session::Transport;

  static double backupDelay(double seconds) { return 2.5 + 0.15 * seconds; }
  static double requestTimeout(std::size_t bytes);
  static constexpr std::uintmax_t kMaxFileBytes = 25'000'000;
  static constexpr const char* kBackupNotice = "Own server slow \u2014 recognized by the Cloudflare backup";

  explicit SpeechTranscriber(Transport transport = {});

  std::optional<std::string> fallbackNotice() const;
  void setFallbackNotice(const std::optional<std::string>& notice);

  // The warm-up requests of a recording's start; nothing waits for them.
  void sendWarmUps() const;

  // The core operation: device, server or race, then the fallback step.
  // `pcm`, when given, is the PCM behind `audio`; the device then gets its
  // samples, which it recognizes better than the compressed upload.
  Result transcribe(const TranscriptionRequest::Audio& audio, const std::string& previous,
                    const std::vector<std::string>& terms, const std::string& language, int attempts,
                    const CancelToken& token = {}, std::span<const std::uint8_t> pcm = {});
  Result transcribe(const AudioSource& source, const CancelToken& token = {});
  std::optional<std::string> transcribeWithServer(const RecordingArchive::Item& item,
                                                  const std::vector<std::string>& hints,
                                                  const CancelToken& token = {});

  // The user's server with retries and back-off (target from `settings`).
  Result transcribeWithRetries(const TranscriptionRequest::Audio& audio, const std::string& previous,
                               const std::vector<std::string>& terms,
                               const std::optional<std::vector<std::string>>& hints, const std::string& language,
                               int attempts, const Settings& settings, const CancelToken& token = {});
  // One attempt, which may ask a second time without the prompt.
  Result attempt(const TranscriptionRequest::Audio& audio, const std::string& previous,
                 const std::vector<std::string>& terms, const std::optional<std::vector<std::string>>& hints,
                 const std::optional<Target>& target, const std::string& language, const Settings& settings,
                 const CancelToken& token = {});
  // One request and the screening of its reply.
  RequestResult request(const TranscriptionRequest::Audio& audio, const Target& target, const std::string& prompt,
                        const std::string& language, const std::string& model, const CancelToken& token = {});

 private:
  AIConsent::SendResult sendSpeech(const HttpRequest& request, const CancelToken& token) const;
  Result onDevice(const TranscriptionRequest::Audio& audio, std::span<const std::uint8_t> pcm,
                  const std::string& language) const;
  // The server's failure goes to the device with a notice, unless cancelled.
  Result fallbackStep(Result result, const TranscriptionRequest::Audio& audio, std::span<const std::uint8_t> pcm,
                      const std::string& language, const Settings& settings, const CancelToken& token);
  Result transcribe(const TranscriptionRequest::Audio& audio, const std::string& previous,
                    const std::vector<std::string>& terms, const std::string& language, int attempts,
                    const Settings& settings, const CancelToken& token, std::span<const std::uint8_t> pcm);

  std::shared_ptr<const AIConsent::Session> session_;  // null: the shared AI session
  mutable std::mutex noticeLock_;
  std::optional<std::string> fallbackNotice_;
};

}  // namespace sayloom
