/*
 * Every recording call goes to the SpeechRecorder member, every transcription call to the
 * SpeechTranscriber member, and the race to the static SpeechFallback::race. The StoppedRecording
 * overload of transcribe is the only one with logic of its own: it encodes the upload, writes the
 * archive record on a separate thread when the recording is to be kept, sends nothing without
 * voice, and stores the transcript on the record. The retrying and single-attempt calls pass the
 * transcriber a snapshot of the settings taken at the call.
 */
#include "audio/DictationEngine.h"

#include <future>
#include <utility>

#include "core/AppSettings.h"
#include "platform/dispatch/Log.h"

namespace sayloom {
namespace {

const Logger& log() {
  static const Logger logger("Dictation");
  return logger;
}

}  // namespace

// The transport goes to the transcriber only; the recorder is default-built.
DictationEngine::DictationEngine(Transport transport) : transcriber_(std::move(transport)) {}

DictationEngine::~DictationEngine() = default;

void DictationEngine::setOnAudioLevel(std::function<void(float)> callback) {
  recorder_.setOnAudioLevel(std::move(callback));
}

void DictationEngine::setOnPartialTranscript(std::function<void(const std::string&)> callback) {
  recorder_.setOnPartialTranscript(std::move(callback));
}

bool DictationEngine::isRecording() const { return recorder_.isRecording(); }
std::string DictationEngine::recordingLanguage() const { return recorder_.recordingLanguage(); }
bool DictationEngine::recordingKeeps() const { return recorder_.recordingKeeps(); }
std::optional<std::string> DictationEngine::fallbackNotice() const { return transcriber_.fallbackNotice(); }

// Recording.

void DictationEngine::startRecording(const std::string& language, bool keep, bool preview) {
  // Warm-ups are sent only when recorder_.start returns true, so a call while a recording runs
  // sends none.
  if (recorder_.start(language, keep, preview)) transcriber_.sendWarmUps();
}

std::optional<Bytes> DictationEngine::stopRecording() { return recorder_.stop(); }
void DictationEngine::stopPreview() { recorder_.stopPreview(); }
std::optional<DictationEngine::Segment> DictationEngine::takeSegmentAtPause() { return recorder_.takeSegmentAtPause(); }
DictationEngine::Segment DictationEngine::finishSegments() { return recorder_.finishSegments(); }
StoppedRecording DictationEngine::stoppedRecording(Bytes pcm) const { return recorder_.stoppedRecording(std::move(pcm)); }

TranscriptionRequest::Audio DictationEngine::upload(std::span<const std::uint8_t> pcm) { return recorder_.upload(pcm); }

// Transcription.

DictationEngine::Transcription DictationEngine::transcribe(const StoppedRecording& recording,
                                                           const std::string& previous,
                                                           const std::vector<std::string>& terms,
                                                           const CancelToken& token) {
  // Encoded once: the archive write and the request use the same upload bytes.
  const auto audio = recorder_.upload(recording.pcm);
  // The archive's synced writes (10-60 ms, far more when the disk is busy)
  // run beside the request instead of ahead of it.
  std::future<std::optional<RecordingArchive::Item>> keeping;
  if (recording.keep) {
    // The task holds `audio` and `recording` by reference; every return path below calls kept(),
    // which waits for the task, before those references leave scope.
    keeping = std::async(std::launch::async,
                         [&audio, &recording] { return RecordingArchive::keep(audio, recording.language); });
  }
  // Blocks until the archive write finishes; nullopt when nothing was kept or the archive returned
  // no item. Each return path calls it once, since get() can be called only once on a future.
  auto kept = [&keeping]() -> std::optional<std::string> {
    if (!keeping.valid()) return std::nullopt;
    auto item = keeping.get();
    return item ? std::optional<std::string>(item->id) : std::nullopt;
  };
  // Without voice nothing is sent, but the recording may still be kept. The notice is cleared so
  // an earlier transcription's notice is not read as this one's, and the result is an empty
  // transcript.
  if (!recording.hasVoice) {
    log().info("No speech in the recording \u2014 not sent");
    transcriber_.setFallbackNotice(std::nullopt);
    return {Result(std::string()), kept()};
  }
  // Three attempts; the PCM is passed so that on-device recognition gets the samples rather than
  // the compressed upload.
  Result result = transcriber_.transcribe(audio, previous, terms, recording.language, 3, token, recording.pcm);
  // Waited for only after the request returns, so the archive's synced writes overlap the network
  // time.
  const auto keptID = kept();
  // The transcript is stored on the record only for a successful, non-empty result and a record
  // that was actually kept.
  if (result.ok() && !result.text().empty() && keptID) RecordingArchive::setText(result.text(), *keptID);
  return {std::move(result), keptID};
}

DictationEngine::Result DictationEngine::transcribe(const TranscriptionRequest::Audio& audio,
                                                    const std::string& previous,
                                                    const std::vector<std::string>& terms,
                                                    const std::string& language, int attempts,
                                                    const CancelToken& token, std::span<const std::uint8_t> pcm) {
  return transcriber_.transcribe(audio, previous, terms, language, attempts, token, pcm);
}

DictationEngine::Result DictationEngine::transcribe(const AudioSource& source, const CancelToken& token) {
  return transcriber_.transcribe(source, token);
}

std::optional<std::string> DictationEngine::transcribeWithServer(const RecordingArchive::Item& item,
                                                                 const std::vector<std::string>& hints,
                                                                 const CancelToken& token) {
  return transcriber_.transcribeWithServer(item, hints, token);
}

DictationEngine::Result DictationEngine::transcribeWithRetries(const TranscriptionRequest::Audio& audio,
                                                               const std::string& previous,
                                                               const std::vector<std::string>& terms,
                                                               const std::optional<std::vector<std::string>>& hints,
                                                               const std::string& language, int attempts,
                                                               const CancelToken& token) {
  // The snapshot is taken here, once per call, so every retry uses the same target.
  return transcriber_.transcribeWithRetries(audio, previous, terms, hints, language, attempts,
                                            AppSettings::shared().snapshot(), token);
}

DictationEngine::Result DictationEngine::attempt(const TranscriptionRequest::Audio& audio,
                                                 const std::string& previous,
                                                 const std::vector<std::string>& terms,
                                                 const std::optional<std::vector<std::string>>& hints,
                                                 const std::optional<Target>& target, const std::string& language,
                                                 const CancelToken& token) {
  // Also takes a snapshot per call; an explicit target is passed through unchanged.
  return transcriber_.attempt(audio, previous, terms, hints, target, language, AppSettings::shared().snapshot(),
                              token);
}

DictationEngine::RequestResult DictationEngine::request(const TranscriptionRequest::Audio& audio,
                                                        const Target& target, const std::string& prompt,
                                                        const std::string& language, const std::string& model,
                                                        const CancelToken& token) {
  return transcriber_.request(audio, target, prompt, language, model, token);
}

SpeechFallback::RaceResult DictationEngine::raceWithBackup(const Side& server, const Side& backup, double delay,
                                                           SpeechFallback::Claim& claim, const CancelToken& token) {
  // Static and stateless here: no member of this engine is involved in the race.
  return SpeechFallback::race(server, backup, delay, claim, token);
}

}  // namespace sayloom
