/*
 * Turns recorded or supplied audio into text through the configured speech server, through a
 * backup endpoint raced against it, or through on-device recognition. transcribe either retries
 * the server alone or races it with the backup through SpeechFallback. A server-side failure then
 * goes to fallbackStep, which recognizes on the device and records a notice. Each server attempt
 * builds a prompt from hint terms, dictation terms and earlier text, sends it through the consent
 * gate, screens the reply, and may ask once more without the prompt. The fallback notice is shared
 * state behind noticeLock_, cleared at the start of every settings-taking transcribe.
 */
#include "audio/SpeechTranscriber.h"

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>

#include "audio/OnDeviceTranscriber.h"
#include "audio/SpeechFallback.h"
#include "audio/SpeechPrompt.h"
#include "core/AIConsentTexts.h"
#include "core/CloudflareAddresses.h"
#include "core/EchoKey.h"
#include "core/NightlyReviewHooks.h"
#include "platform/audio/PcmConverter.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/GlobalQueue.h"
#include "platform/dispatch/Log.h"
#include "platform/store/Files.h"
#include "platform/store/SafeName.h"
#include "platform/text/Text.h"
#include "platform/text/Url.h"

namespace sayloom {
namespace fs = std::filesystem;

namespace {

const Logger& log() {
  static const Logger logger("Dictation");
  return logger;
}

std::optional<Bytes> readItemAudio(const RecordingArchive::Item& item, const fs::path& folder) {
  // An index entry that could name anything else is not followed.
  if (!item.hasPlainFileName()) return std::nullopt;
  const auto file = SafeName::confined(folder, item.fileName());
  if (!file) return std::nullopt;
  // Only the file the archive wrote: a symbolic link put in its place is not followed.
  constexpr std::uintmax_t kMaxRecordingBytes = 1024u * 1024u * 1024u;
  auto read = Files::readRegularFile(*file, kMaxRecordingBytes);
  // Any status other than a completed read gives nullopt.
  if (read.status != Files::CheckedRead::Status::read) return std::nullopt;
  return bytesOf(read.contents);
}

// Failures the device may cover: network, HTTP, unparsable replies and the consent gate's refusal.
// Other errors are returned unchanged.
bool isServerFailure(const STTError& error) {
  switch (error.kind()) {
    case STTError::Kind::network:
    case STTError::Kind::http:
    case STTError::Kind::parseFailure:
    case STTError::Kind::notAllowed:
      return true;
    default:
      return false;
  }
}

// Only the cloud engine with a non-empty endpoint goes to a server; everything else is recognized
// on the device.
bool usesServer(const AppSettings::Snapshot& settings) {
  return settings.sttEngineType() == STTEngineType::cloud && !settings.sttEndpoint().empty();
}

}  // namespace

// At least 20 s, growing by one second per 100,000 bytes: a 5,000,000-byte upload gets 50 s.
double SpeechTranscriber::requestTimeout(std::size_t bytes) {
  return std::max(20.0, static_cast<double>(bytes) / 100'000.0);
}

// With a transport, requests go through that transport's own consent session; without one,
// sendSpeech uses the shared path.
SpeechTranscriber::SpeechTranscriber(Transport transport)
    : session_(transport ? std::make_shared<const AIConsent::Session>(std::move(transport)) : nullptr) {}

std::optional<std::string> SpeechTranscriber::fallbackNotice() const {
  std::lock_guard guard(noticeLock_);
  return fallbackNotice_;
}

void SpeechTranscriber::setFallbackNotice(const std::optional<std::string>& notice) {
  std::lock_guard guard(noticeLock_);
  fallbackNotice_ = notice;
}

// Fires a GET with a 5 s timeout at each address that parses with a host and is allowed, without
// waiting for or reading the answer.
void SpeechTranscriber::sendWarmUps() const {
  const auto settings = AppSettings::shared().snapshot();
  for (const std::string& address : {settings.sttEndpoint(), settings.llmBaseURL()}) {
    const auto url = Url::parse(address);
    if (!url || !url->host) continue;
    // Local hosts, or hosts the user answered for with any role allowed.
    if (!AIConsent::isAllowed(address, std::nullopt)) continue;
    HttpRequest request;
    request.method = "GET";
    request.url = address;
    request.timeout = Duration(5.0);
    GlobalQueue::shared().async([session = session_, request] {
      (session ? *session : AIConsent::session()).send(request, {});
    });
  }
}

// The core operation.

SpeechTranscriber::Result SpeechTranscriber::transcribe(const TranscriptionRequest::Audio& audio,
                                                        const std::string& previous,
                                                        const std::vector<std::string>& terms,
                                                        const std::string& language, int attempts,
                                                        const CancelToken& token, std::span<const std::uint8_t> pcm) {
  // Settings are read once, so the whole operation, race and fallback included, sees one
  // configuration.
  return transcribe(audio, previous, terms, language, attempts, AppSettings::shared().snapshot(), token, pcm);
}

SpeechTranscriber::Result SpeechTranscriber::transcribe(const TranscriptionRequest::Audio& audio,
                                                        const std::string& previous,
                                                        const std::vector<std::string>& terms,
                                                        const std::string& language, int attempts,
                                                        const Settings& settings, const CancelToken& token,
                                                        std::span<const std::uint8_t> pcm) {
  // Cleared first, so a notice from an earlier transcription is not reported for this one.
  setFallbackNotice(std::nullopt);
  if (!usesServer(settings)) return onDevice(audio, pcm, language);
  // A dictation cancelled before it got here sends nothing at all.
  if (token.stop_requested()) return STTError::engineUnavailable();
  const auto backup = settings.cloudflareBackup();
  // Without a backup, or without a positive duration to derive the delay from, only the server is
  // tried, with retries.
  if (!backup || !(audio.seconds > 0)) {
    return fallbackStep(
        transcribeWithRetries(audio, previous, terms, std::nullopt, language, attempts, settings, token), audio, pcm,
        language, settings, token);
  }

  SpeechFallback::Claim claim;
  // The backup side makes a single attempt, with no retries, to the backup's URL and token.
  const Target backupTarget{backup->url, backup->token};
  const auto race = SpeechFallback::race(
      [&](const CancelToken& side) {
        return transcribeWithRetries(audio, previous, terms, std::nullopt, language, attempts, settings, side);
      },
      [&](const CancelToken& side) {
        return attempt(audio, previous, terms, std::nullopt, backupTarget, language, settings, side);
      },
      backupDelay(audio.seconds), claim, token);
  if (race.transcript) {
    Result result(*race.transcript);
    if (race.fromBackup) {
      log().info("Recognized by the Cloudflare backup");
      setFallbackNotice(std::string(kBackupNotice));
      result.fallbackNotice = kBackupNotice;
    }
    return result;
  }
  // A race error goes through fallbackStep like the server-only path. No transcript and no error
  // means cancellation, reported as engineUnavailable.
  if (race.error) return fallbackStep(*race.error, audio, pcm, language, settings, token);
  return STTError::engineUnavailable();
}

SpeechTranscriber::Result SpeechTranscriber::transcribe(const AudioSource& source, const CancelToken& token) {
  const auto settings = AppSettings::shared().snapshot();
  TranscriptionRequest::Audio audio;
  std::string language;
  if (source.kind == AudioSource::Kind::recording) {
    const auto folder = RecordingArchive::folderURL();
    // A missing archive folder or an unreadable item both report no audio captured.
    if (!folder) return STTError::noAudioCaptured();
    auto data = readItemAudio(source.item, *folder);
    if (!data) return STTError::noAudioCaptured();
    // Archived items carry their duration and can race the backup. Contents and file sources pass
    // 0 seconds, so they use the server alone.
    audio = {std::move(*data), source.item.fileExtension, source.item.seconds};
    language = source.item.language;
  } else if (source.kind == AudioSource::Kind::contents) {
    // Empty data or data over kMaxFileBytes is rejected before it is copied.
    if (source.data.empty() || source.data.size() > kMaxFileBytes) return STTError::noAudioCaptured();
    std::string extension = Text::lowercased(source.fileExtension);
    if (!TranscriptionRequest::isSafeFileExtension(extension)) extension.clear();
    audio = {source.data, extension, 0};
    language = settings->selectedLanguage;
  } else {
    // Checked before reading, so an oversized file is never loaded.
    std::error_code error;
    if (!fs::is_regular_file(source.file, error)) return STTError::noAudioCaptured();
    const auto size = fs::file_size(source.file, error);
    if (error || size == 0 || size > kMaxFileBytes) return STTError::noAudioCaptured();
    // Checked again after reading, since the file can change between the size check and the read.
    auto contents = Files::read(source.file);
    if (!contents || contents->empty() || contents->size() > kMaxFileBytes) return STTError::noAudioCaptured();
    std::string extension = source.file.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    extension = Text::lowercased(extension);
    // The name is the outside world's: only a plain extension is passed on.
    if (!TranscriptionRequest::isSafeFileExtension(extension)) extension.clear();
    audio = {bytesOf(*contents), extension, 0};
    language = settings->selectedLanguage;
  }
  // Three attempts, no earlier text or terms, and no PCM, so a device fallback decodes the file
  // data.
  Result result = transcribe(audio, "", {}, language, 3, settings, token, {});
  // Only a non-empty transcript of an archived recording is written back to the archive.
  if (source.kind == AudioSource::Kind::recording && result.ok() && !result.text().empty()) {
    RecordingArchive::setText(result.text(), source.item.id);
  }
  return result;
}

// Server only, with no backup and no device fallback. It makes two attempts, with the caller's
// hints replacing the nightly hint terms; a failure or empty text gives nullopt.
std::optional<std::string> SpeechTranscriber::transcribeWithServer(const RecordingArchive::Item& item,
                                                                   const std::vector<std::string>& hints,
                                                                   const CancelToken& token) {
  const auto settings = AppSettings::shared().snapshot();
  if (!usesServer(settings)) return std::nullopt;
  const auto folder = RecordingArchive::folderURL();
  if (!folder) return std::nullopt;
  auto data = readItemAudio(item, *folder);
  if (!data) return std::nullopt;
  const TranscriptionRequest::Audio audio{std::move(*data), item.fileExtension, item.seconds};
  const auto result = transcribeWithRetries(audio, "", {}, hints, item.language, 2, settings, token);
  if (!result.ok() || result.text().empty()) return std::nullopt;
  return result.text();
}

// Uses the raw PCM samples when given, else the encoded audio. A permission failure maps to
// noPermission and every other failure to engineUnavailable.
SpeechTranscriber::Result SpeechTranscriber::onDevice(const TranscriptionRequest::Audio& audio,
                                                      std::span<const std::uint8_t> pcm,
                                                      const std::string& language) const {
  try {
    if (pcm.empty()) return OnDeviceTranscriber::transcribe(audio, language);
    return OnDeviceTranscriber::transcribe(PcmConverter::samples(pcm), language);
  } catch (const OnDeviceTranscriber::Failure& failure) {
    log().error("On-device recognition failed: {}", pub(failure.what()));
    if (failure.kind() == OnDeviceTranscriber::Failure::Kind::permission) return STTError::noPermission();
    return STTError::engineUnavailable();
  } catch (const std::exception& error) {
    log().error("On-device recognition failed: {}", pub(error.what()));
    return STTError::engineUnavailable();
  }
}

SpeechTranscriber::Result SpeechTranscriber::fallbackStep(Result result, const TranscriptionRequest::Audio& audio,
                                                          std::span<const std::uint8_t> pcm,
                                                          const std::string& language, const Settings& settings,
                                                          const CancelToken& token) {
  if (result.ok()) return result;
  const STTError& error = result.error();
  // Non-server errors and cancelled dictations are returned without trying the device.
  if (!isServerFailure(error) || token.stop_requested()) return result;

  log().error("STT server failed or not allowed \u2014 recognizing on the device");
  // notAllowed gets the consent message. Other failures get a notice built from the status and
  // endpoint, or none when the endpoint does not parse.
  std::optional<std::string> notice;
  if (error.kind() == STTError::Kind::notAllowed) {
    notice = AIConsent::aiOffMessage();
  } else {
    const std::string endpoint = settings.sttEndpoint();
    if (!endpoint.empty() && Url::parse(endpoint)) {
      notice = TranscriptionRequest::fallbackNotice(error.statusCode(), endpoint, "computer");
    }
  }
  setFallbackNotice(notice);
  Result device = onDevice(audio, pcm, language);
  // The device result carries the notice even when it failed, and the engine keeps the same
  // notice.
  device.fallbackNotice = notice;
  return device;
}

// Server transcription.

SpeechTranscriber::Result SpeechTranscriber::transcribeWithRetries(
    const TranscriptionRequest::Audio& audio, const std::string& previous, const std::vector<std::string>& terms,
    const std::optional<std::vector<std::string>>& hints, const std::string& language, int attempts,
    const Settings& settings, const CancelToken& token) {
  // At least one attempt.
  attempts = std::max(attempts, 1);
  STTError last = STTError::engineUnavailable();
  for (int number = 1; number <= attempts; ++number) {
    // A cancelled token skips the remaining attempts. If it was cancelled before the first,
    // engineUnavailable is returned.
    if (token.stop_requested()) continue;
    Result result = attempt(audio, previous, terms, hints, std::nullopt, language, settings, token);
    if (result.ok()) return result;
    last = result.error();

    // notConfigured and notAllowed end the loop at once.
    bool final = last.kind() == STTError::Kind::notConfigured || last.kind() == STTError::Kind::notAllowed;
    if (last.kind() == STTError::Kind::http && last.statusCode() >= 400 && last.statusCode() <= 499) {
      // Among 4xx statuses, only 408 and a 429 from a non-Cloudflare endpoint are retried. For
      // example, 404 stops, and so does a 429 from a Cloudflare Whisper endpoint.
      const int status = last.statusCode();
      // Cloudflare's 429 is the day's free quota: asking again only wastes time.
      final = status != 408 && (status != 429 || isCloudflareWhisperEndpoint(settings.sttEndpoint()));
    }
    if (final) break;

    log().error("Attempt {}/{} failed: {}", number, attempts, pub(last.shortText()));
    // The pause grows linearly, 0.3 s after the first failure and 0.6 s after the second, and is
    // given the token.
    if (number < attempts) sleepFor(Duration(0.3 * number), token);
  }
  return last;
}

SpeechTranscriber::Result SpeechTranscriber::attempt(const TranscriptionRequest::Audio& audio,
                                                     const std::string& previous,
                                                     const std::vector<std::string>& terms,
                                                     const std::optional<std::vector<std::string>>& hints,
                                                     const std::optional<Target>& target,
                                                     const std::string& language, const Settings& settings,
                                                     const CancelToken& token) {
  // An explicit target is used as given; the settings' endpoint must also parse as a URL. In both
  // cases a Cloudflare account placeholder counts as not configured.
  Target chosen;
  bool configured = true;
  if (target) {
    chosen = *target;
  } else {
    chosen = {settings.sttEndpoint(), settings.sttAPIKey()};
    configured = !chosen.url.empty() && Url::parse(chosen.url).has_value();
  }
  if (!configured || isCloudflareAccountPlaceholder(chosen.url)) {
    log().error("No endpoint configured");
    return STTError::notConfigured();
  }

  // Caller hints replace the nightly hint terms; when neither gives any, the list is empty.
  const std::vector<std::string> hintTerms =
      hints ? *hints : NightlyReviewHooks::hintTerms(20).value_or(std::vector<std::string>());
  std::vector<std::string> ordered;
  // Order: up to 10 hint terms, up to 4 dictation terms, then the remaining hints. Duplicates,
  // compared case-insensitively, keep their first spelling. Example: hints A to L and terms x, y
  // give A to J, x, y, K, L.
  const auto hintsFirst = std::min<std::size_t>(hintTerms.size(), 10);
  ordered.insert(ordered.end(), hintTerms.begin(), hintTerms.begin() + static_cast<std::ptrdiff_t>(hintsFirst));
  ordered.insert(ordered.end(), terms.begin(),
                 terms.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(terms.size(), 4)));
  ordered.insert(ordered.end(), hintTerms.begin() + static_cast<std::ptrdiff_t>(hintsFirst), hintTerms.end());
  std::vector<std::string> promptTerms;
  std::set<std::string> seen;
  for (const auto& term : ordered) {
    if (seen.insert(Text::lowercased(term)).second) promptTerms.push_back(term);
  }

  const std::string prompt = SpeechPrompt::sttPrompt(language == "mixed", promptTerms, previous);
  // The backup target gets no model name; the configured server gets the settings' model.
  const std::string model = target ? std::string() : settings->sttModel;

  auto first = request(audio, chosen, prompt, language, model, token);
  if (auto* error = std::get_if<STTError>(&first)) return *error;
  const Reply reply = std::get<Reply>(std::move(first));
  // Without a prompt there is nothing to retry without, so the reply is final.
  if (prompt.empty()) return reply.text;

  std::string reason;
  if (reply.coverageFallsShort) {
    reason = "skipped speech";
  } else if (SpeechPrompt::looksStuck(reply.text)) {
    reason = "got stuck";
  } else {
    return reply.text;
  }
  log().error("STT {} following the prompt \u2014 asking again without it", pub(reason));
  auto second = request(audio, chosen, "", language, model, token);
  const auto* again = std::get_if<Reply>(&second);
  // If the promptless request fails, the first reply stands.
  if (!again) return reply.text;
  const auto firstLength = Text::graphemeCount(echoKey(reply.text));
  const auto secondLength = Text::graphemeCount(echoKey(again->text));
  // The text with more echoKey characters wins; a tie keeps the prompted reply.
  return secondLength > firstLength ? again->text : reply.text;
}

AIConsent::SendResult SpeechTranscriber::sendSpeech(const HttpRequest& request, const CancelToken& token) const {
  if (!session_) return AIConsent::data(request, AIConsent::Role::speech, token);
  // A test's transport: the gate's own check, then the consent session's own
  // redirect handling, as AIConsent::data does on the shared session.
  if (!AIConsent::isAllowed(request.url, AIConsent::Role::speech)) {
    const auto url = Url::parse(request.url);
    // The denial names the host when the URL has one, else an empty string.
    return AIConsent::Denied{url && url->host ? *url->host : std::string()};
  }
  return AIConsent::SendResult(session_->send(request, token));
}

SpeechTranscriber::RequestResult SpeechTranscriber::request(const TranscriptionRequest::Audio& audio,
                                                            const Target& target, const std::string& prompt,
                                                            const std::string& language, const std::string& model,
                                                            const CancelToken& token) {
  // For mixed, no language is sent; any other setting is sent as given.
  const std::optional<std::string> languageSent =
      language == "mixed" ? std::nullopt : std::optional<std::string>(language);
  const HttpRequest outgoing =
      TranscriptionRequest::make(target.url, target.key, audio, languageSent, model, prompt, audio.seconds > 0,
                                 requestTimeout(audio.data.size()));
  const auto sent = sendSpeech(outgoing, token);
  // Consent denial, transport errors, non-200 statuses and unparsable bodies each map to their
  // STTError kind, which transcribeWithRetries and fallbackStep then classify.
  if (sent.isDenied()) return STTError::notAllowed();
  if (sent.isError()) {
    log().error("{}", pub(sent.error().message));
    return STTError::network(sent.error().message);
  }
  const HttpResponse& response = sent.response();
  if (response.status != 200) {
    log().error("HTTP {}", static_cast<long>(response.status));
    return STTError::http(response.status);
  }
  const auto text = TranscriptionRequest::text(response.body, target.url, language);
  if (!text) {
    log().error("Failed to parse STT response");
    return STTError::parseFailure();
  }
  if (SpeechPrompt::screensAsSilence(*text, prompt, language)) {
    log().error("STT wrote no speech (prompt echo, another script or subtitle credits) \u2014 treating as silence");
    // Silence returns as a successful empty reply, so no retry or device fallback follows.
    return Reply{};
  }
  Reply reply;
  reply.text = Text::trimmingWhitespaceAndNewlines(*text);
  log().info("result: {}", priv(reply.text));
  // Judged from the response body against the audio's duration. attempt uses it to ask again
  // without the prompt.
  reply.coverageFallsShort = TranscriptionRequest::coverageFallsShort(response.body, audio.seconds);
  return reply;
}

}  // namespace sayloom
