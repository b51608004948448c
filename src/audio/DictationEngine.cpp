#include "audio/DictationEngine.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "audio/AudioCaptureSession.h"
#include "audio/OnDeviceTranscriber.h"
#include "audio/PauseDetector.h"
#include "audio/SpeechPrompt.h"
#include "core/AIConsentSession.h"
#include "core/AIConsentTexts.h"
#include "core/AppSettings.h"
#include "core/CloudflareAddresses.h"
#include "core/EchoKey.h"
#include "core/NightlyReviewHooks.h"
#include "core/PermissionsManager.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/store/Files.h"
#include "platform/dispatch/GlobalQueue.h"
#include "platform/dispatch/Log.h"
#include "platform/audio/PcmConverter.h"
#include "platform/text/Text.h"
#include "platform/text/Url.h"

namespace sayloom {
namespace fs = std::filesystem;

namespace {

const Logger& log() {
  static const Logger logger("Dictation");
  return logger;
}

constexpr int kBytesPerSecond = TranscriptionRequest::kBytesPerSecond;
constexpr int kFramesPerSecond = TranscriptionRequest::kSampleRate;
const AudioInput::Format kTargetFormat{16'000, 1, AudioInput::SampleType::int16};

// The converter of one recording: made after the capture started, used on
// the capture thread.
struct ConverterSlot {
  std::mutex lock;
  std::unique_ptr<PcmConverter> converter;
};

// Only channel 0 of the input is recorded.
AudioInput::Buffer firstChannel(const AudioInput::Buffer& buffer) {
  AudioInput::Buffer mono;
  mono.format = buffer.format;
  mono.format.channels = 1;
  mono.frameLength = buffer.frameLength;
  if (!buffer.floatChannelData.empty()) mono.floatChannelData = {buffer.floatChannelData.front()};
  if (!buffer.int16ChannelData.empty()) mono.int16ChannelData = {buffer.int16ChannelData.front()};
  return mono;
}

std::optional<Bytes> readItemAudio(const RecordingArchive::Item& item, const fs::path& folder) {
  // An index entry that could name anything else is not followed.
  if (!item.hasPlainFileName()) return std::nullopt;
  auto contents = Files::read(folder / item.fileName());
  if (!contents) return std::nullopt;
  return bytesOf(*contents);
}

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

}  // namespace

struct DictationEngine::State {
  std::atomic<bool> isRecording{false};

  // pcmLock guards the PCM, the detector, the preview and its counters.
  std::mutex pcmLock;
  Bytes pcmData;
  PauseDetector pauses;
  std::shared_ptr<OnDeviceTranscriber::Preview> preview;
  std::uint64_t recordingNumber = 0;
  bool previewRefused = false;

  // The rest is shared between the controller's thread, the main queue and
  // transcriptions on workers.
  mutable std::mutex fieldsLock;
  std::string recordingLanguage = "zh";
  bool recordingKeeps = false;
  std::optional<std::string> fallbackNotice;
  std::function<void(float)> onAudioLevel;
  std::function<void(const std::string&)> onPartialTranscript;
};

double DictationEngine::requestTimeout(std::size_t bytes) {
  return std::max(20.0, static_cast<double>(bytes) / 100'000.0);
}

DictationEngine::DictationEngine(Transport transport)
    : state_(std::make_shared<State>()),
      session_(transport ? std::make_shared<const AIConsent::Session>(std::move(transport)) : nullptr) {}

DictationEngine::~DictationEngine() {
  if (state_->isRecording.exchange(false)) endRecording();
}

void DictationEngine::setOnAudioLevel(std::function<void(float)> callback) {
  std::lock_guard guard(state_->fieldsLock);
  state_->onAudioLevel = std::move(callback);
}

void DictationEngine::setOnPartialTranscript(std::function<void(const std::string&)> callback) {
  std::lock_guard guard(state_->fieldsLock);
  state_->onPartialTranscript = std::move(callback);
}

bool DictationEngine::isRecording() const { return state_->isRecording.load(); }

std::string DictationEngine::recordingLanguage() const {
  std::lock_guard guard(state_->fieldsLock);
  return state_->recordingLanguage;
}

bool DictationEngine::recordingKeeps() const {
  std::lock_guard guard(state_->fieldsLock);
  return state_->recordingKeeps;
}

std::optional<std::string> DictationEngine::fallbackNotice() const {
  std::lock_guard guard(state_->fieldsLock);
  return state_->fallbackNotice;
}

void DictationEngine::setFallbackNotice(const std::optional<std::string>& notice) {
  std::lock_guard guard(state_->fieldsLock);
  state_->fallbackNotice = notice;
}

// Recording.

void DictationEngine::startRecording(const std::string& language, bool keep, bool preview) {
  State& state = *state_;
  if (state.isRecording) return;
  if (PermissionsManager::microphoneStatus() != PermissionsManager::Status::granted) throw STTError::noPermission();
  {
    std::lock_guard guard(state.fieldsLock);
    state.recordingLanguage = language;
    state.recordingKeeps = keep;
  }
  {
    // The detector's history stays, so the noise floor carries over.
    std::lock_guard guard(state.pcmLock);
    state.pcmData.clear();
    state.pauses.startSegment();
  }

  auto slot = std::make_shared<ConverterSlot>();
  const std::weak_ptr<State> weak = state_;
  AudioCaptureSession::Config config;
  config.bufferSize = 4096;
  config.voiceProcessing = true;
  config.onBuffer = [weak, slot](const AudioInput::Buffer& buffer, const AudioInput::Format&) {
    auto self = weak.lock();
    if (!self || !self->isRecording) return;
    std::vector<std::int16_t> samples;
    {
      std::lock_guard guard(slot->lock);
      if (!slot->converter) return;
      try {
        samples = buffer.format.channels > 1 ? slot->converter->convert(firstChannel(buffer))
                                             : slot->converter->convert(buffer);
      } catch (const std::exception&) {
        return;  // a buffer that cannot be converted is skipped
      }
    }
    if (samples.empty()) return;
    const float level = PauseDetector::rms(samples.data(), samples.size());
    std::shared_ptr<OnDeviceTranscriber::Preview> preview;
    {
      std::lock_guard guard(self->pcmLock);
      const auto bytes = PcmConverter::bytes(samples);
      self->pcmData.insert(self->pcmData.end(), bytes.begin(), bytes.end());
      self->pauses.feed(level, static_cast<std::int64_t>(samples.size()));
      preview = self->preview;
    }
    if (preview) {
      AudioInput::Buffer converted;
      converted.format = kTargetFormat;
      converted.frameLength = static_cast<std::int64_t>(samples.size());
      converted.int16ChannelData.push_back(std::move(samples));
      preview->feed(converted);
    }
  };
  config.onLevel = [weak](float level) {
    auto self = weak.lock();
    if (!self) return;
    std::function<void(float)> callback;
    {
      std::lock_guard guard(self->fieldsLock);
      callback = self->onAudioLevel;
    }
    if (callback) callback(level);
  };

  auto& capture = AudioCaptureSession::shared();
  const AudioInput::Format input = capture.start(std::move(config));
  std::unique_ptr<PcmConverter> converter;
  try {
    if (input.channels < 1) throw AudioInput::Error("no channels");
    converter = std::make_unique<PcmConverter>(AudioInput::Format{input.sampleRate, 1, input.sampleType});
  } catch (const AudioInput::Error& error) {
    log().error("No converter for the input: {}", pub(error.what()));
    capture.stop();
    throw STTError::noInputDevice();
  }
  {
    std::lock_guard guard(slot->lock);
    slot->converter = std::move(converter);
  }
  state.isRecording = true;

  sendWarmUps();

  bool refused = false;
  std::uint64_t generation = 0;
  {
    std::lock_guard guard(state.pcmLock);
    refused = std::exchange(state.previewRefused, false);
    if (preview && !refused) generation = ++state.recordingNumber;
  }
  if (preview && !refused) startPreview(language, generation);
}

void DictationEngine::sendWarmUps() const {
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

void DictationEngine::startPreview(const std::string& language, std::uint64_t generation) {
  const std::weak_ptr<State> weak = state_;
  GlobalQueue::shared().async([weak, language, generation] {
    auto onPartial = [weak, generation](const std::string& text) {
      MainQueue::shared().async([weak, generation, text] {
        auto self = weak.lock();
        if (!self) return;
        {
          std::lock_guard guard(self->pcmLock);
          if (self->recordingNumber != generation) return;
        }
        std::function<void(const std::string&)> callback;
        {
          std::lock_guard guard(self->fieldsLock);
          callback = self->onPartialTranscript;
        }
        if (callback) callback(text);
      });
    };
    auto preview = OnDeviceTranscriber::Preview::start(language, kTargetFormat, onPartial);
    if (!preview) return;
    std::shared_ptr<OnDeviceTranscriber::Preview> released;
    if (auto self = weak.lock()) {
      std::lock_guard guard(self->pcmLock);
      if (self->isRecording && self->recordingNumber == generation) {
        released = std::exchange(self->preview, std::move(preview));
      }
    }
    if (released) released->stop();
    // Too late for its recording (ended, restarted or switched off).
    if (preview) preview->stop();
  });
}

void DictationEngine::stopPreview() {
  std::shared_ptr<OnDeviceTranscriber::Preview> taken;
  {
    std::lock_guard guard(state_->pcmLock);
    if (!state_->isRecording) state_->previewRefused = true;
    taken = std::exchange(state_->preview, nullptr);
    ++state_->recordingNumber;
  }
  if (taken) taken->stop();
}

void DictationEngine::endRecording() {
  std::shared_ptr<OnDeviceTranscriber::Preview> taken;
  {
    std::lock_guard guard(state_->pcmLock);
    taken = std::exchange(state_->preview, nullptr);
    ++state_->recordingNumber;
  }
  if (taken) taken->stop();
  // Waits for a buffer under way, which takes pcmLock: never under it.
  AudioCaptureSession::shared().stop();
}

std::optional<Bytes> DictationEngine::stopRecording() {
  if (!state_->isRecording.exchange(false)) return std::nullopt;
  endRecording();
  Bytes pcm;
  {
    std::lock_guard guard(state_->pcmLock);
    pcm = std::exchange(state_->pcmData, {});
  }
  if (pcm.size() < kMinRecordingBytes) {
    log().error("Recording too short ({} bytes)", static_cast<long>(pcm.size()));
    return std::nullopt;
  }
  return pcm;
}

std::optional<DictationEngine::Segment> DictationEngine::takeSegmentAtPause() {
  State& state = *state_;
  std::lock_guard guard(state.pcmLock);
  if (!state.isRecording) return std::nullopt;
  const double length = static_cast<double>(state.pcmData.size()) / kBytesPerSecond;
  if (length < 8) return std::nullopt;
  if (length < 120) {
    if (!state.pauses.hasVoice()) return std::nullopt;
    const double silence = static_cast<double>(state.pauses.silentFrames()) / kFramesPerSecond;
    const double needed = length >= 60 ? 0.7 : 2.5;
    if (silence < needed) return std::nullopt;
  }
  Segment segment;
  segment.hasVoice = state.pauses.segmentHasVoice(PauseDetector::kDefaultFloor);
  segment.pcm = std::exchange(state.pcmData, {});
  state.pauses.startSegment();
  return segment;
}

DictationEngine::Segment DictationEngine::finishSegments() {
  // A capture this engine does not run is not ours to stop.
  if (state_->isRecording.exchange(false)) endRecording();
  std::lock_guard guard(state_->pcmLock);
  Segment segment;
  segment.hasVoice = state_->pauses.segmentHasVoice(PauseDetector::kDefaultFloor);
  segment.pcm = std::exchange(state_->pcmData, {});
  state_->pauses.startSegment();
  return segment;
}

StoppedRecording DictationEngine::stoppedRecording(Bytes pcm) const {
  StoppedRecording recording;
  recording.pcm = std::move(pcm);
  {
    std::lock_guard guard(state_->pcmLock);
    recording.hasVoice = state_->pauses.segmentHasVoice(PauseDetector::kDefaultFloor);
  }
  std::lock_guard guard(state_->fieldsLock);
  recording.language = state_->recordingLanguage;
  recording.keep = state_->recordingKeeps;
  return recording;
}

// Transcription.

DictationEngine::Transcription DictationEngine::transcribe(const StoppedRecording& recording,
                                                           const std::string& previous,
                                                           const std::vector<std::string>& terms,
                                                           const CancelToken& token) {
  const auto audio = TranscriptionRequest::audio(recording.pcm);
  std::optional<std::string> keptID;
  if (recording.keep) {
    if (auto item = RecordingArchive::keep(audio, recording.language)) keptID = item->id;
  }
  if (!recording.hasVoice) {
    log().info("No speech in the recording \u2014 not sent");
    setFallbackNotice(std::nullopt);
    return {Result(std::string()), keptID};
  }
  Result result = transcribe(audio, previous, terms, recording.language, 3, token, recording.pcm);
  if (result.ok() && !result.text().empty() && keptID) RecordingArchive::setText(result.text(), *keptID);
  return {std::move(result), keptID};
}

DictationEngine::Result DictationEngine::transcribe(const TranscriptionRequest::Audio& audio,
                                                    const std::string& previous,
                                                    const std::vector<std::string>& terms,
                                                    const std::string& language, int attempts,
                                                    const CancelToken& token, std::span<const std::uint8_t> pcm) {
  setFallbackNotice(std::nullopt);
  const auto settings = AppSettings::shared().snapshot();
  if (settings.sttEngineType() != STTEngineType::cloud || settings.sttEndpoint().empty()) {
    return onDevice(audio, pcm, language);
  }
  const auto backup = settings.cloudflareBackup();
  if (!backup || !(audio.seconds > 0)) {
    return fallbackStep(transcribeWithRetries(audio, previous, terms, std::nullopt, language, attempts, token),
                        audio, pcm, language, token);
  }

  SpeechFallback::Claim claim;
  const Target backupTarget{backup->url, backup->token};
  const auto race = raceWithBackup(
      [&](const CancelToken& side) {
        return transcribeWithRetries(audio, previous, terms, std::nullopt, language, attempts, side);
      },
      [&](const CancelToken& side) {
        return attempt(audio, previous, terms, std::nullopt, backupTarget, language, side);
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
  if (race.error) return fallbackStep(*race.error, audio, pcm, language, token);
  return STTError::engineUnavailable();
}

DictationEngine::Result DictationEngine::transcribe(const AudioSource& source, const CancelToken& token) {
  TranscriptionRequest::Audio audio;
  std::string language;
  if (source.kind == AudioSource::Kind::recording) {
    const auto folder = RecordingArchive::folderURL();
    if (!folder) return STTError::noAudioCaptured();
    auto data = readItemAudio(source.item, *folder);
    if (!data) return STTError::noAudioCaptured();
    audio = {std::move(*data), source.item.fileExtension, source.item.seconds};
    language = source.item.language;
  } else {
    // Checked before reading, so an oversized file is never loaded.
    std::error_code error;
    if (!fs::is_regular_file(source.file, error)) return STTError::noAudioCaptured();
    const auto size = fs::file_size(source.file, error);
    if (error || size == 0 || size > kMaxFileBytes) return STTError::noAudioCaptured();
    auto contents = Files::read(source.file);
    if (!contents || contents->empty() || contents->size() > kMaxFileBytes) return STTError::noAudioCaptured();
    std::string extension = source.file.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    extension = Text::lowercased(extension);
    // The name is the outside world's: only a plain extension is passed on.
    if (!TranscriptionRequest::isSafeFileExtension(extension)) extension.clear();
    audio = {bytesOf(*contents), extension, 0};
    language = AppSettings::shared().selectedLanguage();
  }
  Result result = transcribe(audio, "", {}, language, 3, token);
  if (source.kind == AudioSource::Kind::recording && result.ok() && !result.text().empty()) {
    RecordingArchive::setText(result.text(), source.item.id);
  }
  return result;
}

std::optional<std::string> DictationEngine::transcribeWithServer(const RecordingArchive::Item& item,
                                                                 const std::vector<std::string>& hints,
                                                                 const CancelToken& token) {
  const auto settings = AppSettings::shared().snapshot();
  if (settings.sttEngineType() != STTEngineType::cloud || settings.sttEndpoint().empty()) return std::nullopt;
  const auto folder = RecordingArchive::folderURL();
  if (!folder) return std::nullopt;
  auto data = readItemAudio(item, *folder);
  if (!data) return std::nullopt;
  const TranscriptionRequest::Audio audio{std::move(*data), item.fileExtension, item.seconds};
  const auto result = transcribeWithRetries(audio, "", {}, hints, item.language, 2, token);
  if (!result.ok() || result.text().empty()) return std::nullopt;
  return result.text();
}

DictationEngine::Result DictationEngine::onDevice(const TranscriptionRequest::Audio& audio,
                                                  std::span<const std::uint8_t> pcm,
                                                  const std::string& language) const {
  try {
    if (pcm.empty()) return OnDeviceTranscriber::transcribe(audio, language);
    return OnDeviceTranscriber::transcribe({TranscriptionRequest::wav(pcm), "wav", audio.seconds}, language);
  } catch (const OnDeviceTranscriber::Failure& failure) {
    log().error("On-device recognition failed: {}", pub(failure.what()));
    if (failure.kind() == OnDeviceTranscriber::Failure::Kind::permission) return STTError::noPermission();
    return STTError::engineUnavailable();
  } catch (const std::exception& error) {
    log().error("On-device recognition failed: {}", pub(error.what()));
    return STTError::engineUnavailable();
  }
}

DictationEngine::Result DictationEngine::fallbackStep(Result result, const TranscriptionRequest::Audio& audio,
                                                      std::span<const std::uint8_t> pcm,
                                                      const std::string& language, const CancelToken& token) {
  if (result.ok()) return result;
  const STTError& error = result.error();
  if (!isServerFailure(error) || token.stop_requested()) return result;

  log().error("STT server failed or not allowed \u2014 recognizing on the device");
  std::optional<std::string> notice;
  if (error.kind() == STTError::Kind::notAllowed) {
    notice = AIConsent::aiOffMessage();
  } else {
    const std::string endpoint = AppSettings::shared().sttEndpoint();
    if (!endpoint.empty() && Url::parse(endpoint)) {
      notice = TranscriptionRequest::fallbackNotice(error.statusCode(), endpoint, "computer");
    }
  }
  setFallbackNotice(notice);
  Result device = onDevice(audio, pcm, language);
  device.fallbackNotice = notice;
  return device;
}

// Server transcription.

DictationEngine::Result DictationEngine::transcribeWithRetries(const TranscriptionRequest::Audio& audio,
                                                               const std::string& previous,
                                                               const std::vector<std::string>& terms,
                                                               const std::optional<std::vector<std::string>>& hints,
                                                               const std::string& language, int attempts,
                                                               const CancelToken& token) {
  attempts = std::max(attempts, 1);
  STTError last = STTError::engineUnavailable();
  for (int number = 1; number <= attempts; ++number) {
    if (token.stop_requested()) continue;
    Result result = attempt(audio, previous, terms, hints, std::nullopt, language, token);
    if (result.ok()) return result;
    last = result.error();

    bool final = last.kind() == STTError::Kind::notConfigured || last.kind() == STTError::Kind::notAllowed;
    if (last.kind() == STTError::Kind::http && last.statusCode() >= 400 && last.statusCode() <= 499) {
      const int status = last.statusCode();
      // Cloudflare's 429 is the day's free quota: asking again only wastes time.
      final = status != 408 && (status != 429 || isCloudflareWhisperEndpoint(AppSettings::shared().sttEndpoint()));
    }
    if (final) break;

    log().error("Attempt {}/{} failed: {}", number, attempts, pub(last.shortText()));
    if (number < attempts) sleepFor(Duration(0.3 * number), token);
  }
  return last;
}

DictationEngine::Result DictationEngine::attempt(const TranscriptionRequest::Audio& audio,
                                                 const std::string& previous,
                                                 const std::vector<std::string>& terms,
                                                 const std::optional<std::vector<std::string>>& hints,
                                                 const std::optional<Target>& target, const std::string& language,
                                                 const CancelToken& token) {
  const auto settings = AppSettings::shared().snapshot();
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

  const std::vector<std::string> hintTerms =
      hints ? *hints : NightlyReviewHooks::hintTerms(20).value_or(std::vector<std::string>());
  std::vector<std::string> ordered;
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
  const std::string model = target ? std::string() : settings->sttModel;

  auto first = request(audio, chosen, prompt, language, model, token);
  if (auto* error = std::get_if<STTError>(&first)) return *error;
  const Reply reply = std::get<Reply>(std::move(first));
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
  if (!again) return reply.text;
  const auto firstLength = Text::graphemeCount(echoKey(reply.text));
  const auto secondLength = Text::graphemeCount(echoKey(again->text));
  return secondLength > firstLength ? again->text : reply.text;
}

AIConsent::SendResult DictationEngine::sendSpeech(const HttpRequest& request, const CancelToken& token) const {
  if (!session_) return AIConsent::data(request, AIConsent::Role::speech, token);
  // A test's transport: the gate's own check, then the consent session's own
  // redirect handling, as AIConsent::data does on the shared session.
  if (!AIConsent::isAllowed(request.url, AIConsent::Role::speech)) {
    const auto url = Url::parse(request.url);
    return AIConsent::Denied{url && url->host ? *url->host : std::string()};
  }
  return AIConsent::SendResult(session_->send(request, token));
}

DictationEngine::RequestResult DictationEngine::request(const TranscriptionRequest::Audio& audio,
                                                        const Target& target, const std::string& prompt,
                                                        const std::string& language, const std::string& model,
                                                        const CancelToken& token) {
  const std::optional<std::string> languageSent =
      language == "mixed" ? std::nullopt : std::optional<std::string>(language);
  const HttpRequest outgoing =
      TranscriptionRequest::make(target.url, target.key, audio, languageSent, model, prompt, audio.seconds > 0,
                                 requestTimeout(audio.data.size()));
  const auto sent = sendSpeech(outgoing, token);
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
    return Reply{};
  }
  Reply reply;
  reply.text = Text::trimmingWhitespaceAndNewlines(*text);
  log().info("result: {}", priv(reply.text));
  reply.coverageFallsShort = TranscriptionRequest::coverageFallsShort(response.body, audio.seconds);
  return reply;
}

// The backup race.

SpeechFallback::RaceResult DictationEngine::raceWithBackup(const Side& server, const Side& backup, double delay,
                                                           SpeechFallback::Claim& claim, const CancelToken& token) {
  using SpeechFallback::Outcome;
  struct Finished {
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<Outcome> outcomes;
    void report(Outcome outcome) {
      {
        std::lock_guard guard(lock);
        outcomes.push_back(std::move(outcome));
      }
      arrived.notify_one();
    }
  } finished;

  // Child A: the user's server; when it fails first, it starts the backup itself.
  std::jthread serverSide([&](std::stop_token stop) {
    Result result = server(stop);
    if (result.ok()) return finished.report(Outcome::value(result.text(), false));
    STTError error = result.error();
    if (!stop.stop_requested() && claim.take()) {
      Result fromBackup = backup(stop);
      if (fromBackup.ok()) return finished.report(Outcome::value(fromBackup.text(), true));
      return finished.report(Outcome::exhausted(std::move(error)));
    }
    finished.report(Outcome::failed(std::move(error), false));
  });
  // Child B: the timer; starts the backup when the server is still busy.
  std::jthread timerSide([&](std::stop_token stop) {
    sleepFor(Duration(std::max(0.0, delay)), stop);
    if (!stop.stop_requested() && claim.take()) {
      Result fromBackup = backup(stop);
      if (fromBackup.ok()) return finished.report(Outcome::value(fromBackup.text(), true));
      return finished.report(Outcome::failed(fromBackup.error(), true));
    }
    finished.report(Outcome::idle());
  });
  // The caller's cancellation reaches both children.
  std::stop_callback forward(token, [&] {
    serverSide.request_stop();
    timerSide.request_stop();
  });

  std::optional<STTError> serverError, backupError;
  SpeechFallback::RaceResult result;
  bool decided = false;
  for (int done = 0; done < 2 && !decided; ++done) {
    Outcome outcome;
    {
      std::unique_lock lock(finished.lock);
      finished.arrived.wait(lock, [&] { return !finished.outcomes.empty(); });
      outcome = std::move(finished.outcomes.front());
      finished.outcomes.pop_front();
    }
    switch (outcome.kind) {
      case Outcome::Kind::value:
        result.transcript = std::move(outcome.transcript);
        result.fromBackup = outcome.fromBackup;
        decided = true;
        break;
      case Outcome::Kind::failed:
        (outcome.fromBackup ? backupError : serverError) = std::move(outcome.error);
        break;
      case Outcome::Kind::exhausted:
        result.error = std::move(outcome.error);
        decided = true;
        break;
      case Outcome::Kind::idle:
        break;
    }
  }
  // The side still running is cancelled (its request with it) and awaited.
  serverSide.request_stop();
  timerSide.request_stop();
  if (!decided) result.error = serverError ? serverError : backupError;
  return result;
}

}  // namespace sayloom
