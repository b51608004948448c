/*
 * Records one meeting and turns it into a note. append() runs on the recorder's thread: it tracks
 * the quiet flag and cuts 60-second chunks. commit() writes each chunk to the work file and queues
 * work on the serial worker: feeding the diarization upload stream, and, for chunks with voice,
 * transcription followed by a rewrite of the in-progress note. lock_ guards what the appending
 * thread, the worker and finish() share. The upload stream is touched only by the worker, and by
 * finish() once it has drained the worker.
 */
#include "meetings/MeetingSession.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <system_error>
#include <utility>

#include "audio/SpeechPrompt.h"
#include "core/AIConsent.h"
#include "meetings/MeetingLibrary.h"
#include "platform/audio/PcmConverter.h"
#include "platform/dispatch/Log.h"
#include "platform/store/Files.h"
#include "platform/store/SafeName.h"
#include "platform/text/Text.h"
#include "platform/text/Uuid.h"

namespace sayloom {
namespace fs = std::filesystem;
namespace {

const Logger& log() {
  static const Logger logger("MeetingTranscriber");
  return logger;
}

// 32,000 bytes a second is 16,000 two-byte samples; a 1,920,000-byte chunk is 60 s.
double secondsOf(std::size_t bytes) { return static_cast<double>(bytes) / MeetingSession::kBytesPerSecond; }

// The sum of the squares of n samples; an hour passes here twice.
std::uint64_t sumOfSquares(const std::int16_t* samples, std::size_t n) {
  std::uint64_t sum = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Pairs of squares fit an unsigned 32-bit lane (at most 2^31); widened to
  // 64 bits before they are added up.
  __m128i total = _mm_setzero_si128();
  const __m128i zero = _mm_setzero_si128();
  for (; i + 8 <= n; i += 8) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i));
    const __m128i pairs = _mm_madd_epi16(x, x);
    total = _mm_add_epi64(total, _mm_unpacklo_epi32(pairs, zero));
    total = _mm_add_epi64(total, _mm_unpackhi_epi32(pairs, zero));
  }
  std::uint64_t lanes[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), total);
  sum = lanes[0] + lanes[1];
#endif
  // The tail, or every sample without SSE2: the int square is at most 2^30, so the cast loses
  // nothing. An hour is 57.6 million samples, at most about 6.2e16 in all, far below the 64-bit
  // limit.
  for (; i < n; ++i) sum += static_cast<std::uint32_t>(samples[i] * samples[i]);
  return sum;
}

// PauseDetector::rms straight from the little-endian bytes, with the squares
// summed exactly in integers: an hour goes through here twice, and this is
// several times quicker than converting and summing in floats.
float rmsOf(const std::uint8_t* bytes, std::size_t count) {
  if (count == 0) return 0;
  std::uint64_t sum = 0;
  // Copying into a local array reads the samples at int16 alignment, which casting the byte
  // pointer would not give.
  std::int16_t samples[512];
  for (std::size_t at = 0; at < count; at += 512) {
    const std::size_t n = std::min<std::size_t>(512, count - at);
    std::memcpy(samples, bytes + 2 * at, 2 * n);  // the machine is little-endian, as the audio
    sum += sumOfSquares(samples, n);
  }
  // Dividing by 32768 scales full scale to 1; samples all at ±32 give about 0.00098, just under
  // kQuietLevel.
  return static_cast<float>(std::sqrt(static_cast<double>(sum) / static_cast<double>(count)) / 32768.0);
}

float levelOf(std::span<const std::uint8_t> block) {
  if (block.size() < 2) return 0;
  return rmsOf(block.data(), block.size() / 2);
}

// Appends to the work file; a failure only costs speaker separation later.
// True when every byte was written.
bool appendToFile(const fs::path& path, std::span<const std::uint8_t> bytes) {
  // No O_CREAT: only the constructor creates the work file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A zero-byte write or any error other than EINTR stops early, and the short count makes the
    // result false.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0 && done == bytes.size();
}

void removeQuietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

}  // namespace

MeetingSession::MeetingSession(Config config, const fs::path& folder)
    : started_(Clock::shared().now()),
      config_(std::move(config)),
      diarizes_(diarizationURL(config_.stt).has_value()) {
  quiet_.seconds = kQuietSeconds;
  if (!Files::ensureDirectory(folder)) {
    std::error_code error;
    fs::create_directories(folder, error);  // for the reason only
    throw fs::filesystem_error("cannot create the meeting audio folder",
                               folder, error ? error : std::make_error_code(std::errc::io_error));
  }
  audio_ = folder / (Uuid::generate() + ".pcm");
  // O_EXCL refuses an existing file, so a name clash never truncates other audio; the descriptor
  // closes at once because each append reopens the file.
  const int fd = ::open(audio_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

// chunks_ is the last field, so it is destroyed first and drains the worker before the fields its
// tasks use.
MeetingSession::~MeetingSession() { cancel_.request_stop(); }

double MeetingSession::captured() const {
  std::lock_guard guard(lock_);
  return captured_;
}

std::optional<fs::path> MeetingSession::draft() const {
  std::lock_guard guard(lock_);
  return draft_;
}

void MeetingSession::append(std::span<const std::uint8_t> block) {
  const float level = levelOf(block);
  std::optional<bool> quietNow;
  Bytes chunk;
  {
    std::lock_guard guard(lock_);
    pending_.insert(pending_.end(), block.begin(), block.end());
    // Quiet time adds up across blocks and any loud block resets it: 20 s of quiet is 640,000
    // bytes of quiet blocks in a row.
    if (level < kQuietLevel) {
      quiet_.quietFor += secondsOf(block.size());
    } else {
      quiet_.quietFor = 0;
    }
    const bool quiet = quiet_.quietFor >= quiet_.seconds;
    // quietNow is set only when the flag flips, so the callback fires once per change.
    if (quiet != quiet_.isQuiet) quietNow = quiet;
    quiet_.isQuiet = quiet;
    if (pending_.size() >= kChunkBytes) {
      // The whole buffer is cut, so a chunk can exceed 1,920,000 bytes by up to one block.
      chunk = std::move(pending_);
      pending_ = Bytes();
      pending_.reserve(kChunkBytes + 64 * 1024);
    }
  }
  // Callback and commit run after lock_ is released, so the callback can call captured() or
  // draft() without deadlocking.
  if (quietNow && config_.quietChanged) config_.quietChanged(*quietNow);
  if (!chunk.empty()) commit(std::move(chunk));
}

void MeetingSession::commit(Bytes chunk) {
  std::lock_guard order(commitLock_);
  // The file is written under commitLock_ before tasks are queued, so the worker receives chunks
  // in file order.
  const bool written = appendToFile(audio_, chunk);
  auto shared = std::make_shared<const Bytes>(std::move(chunk));
  if (diarizes_) {
    // Encoding is queued ahead of this chunk's transcription; the one shared_ptr keeps the bytes
    // alive for both tasks.
    chunks_.async([this, shared, written] {
      if (!written) uploadFailed_ = true;  // the file is what the upload must match
      encodeForUpload(*shared);
    });
  }
  std::lock_guard guard(lock_);
  // A chunk starts where the audio before it ends; a silent first chunk still moves captured_ to
  // 60, so the next chunk's lines start at 60 s.
  const double offset = captured_;
  captured_ += secondsOf(shared->size());
  // Every chunk moves the time axis, also one that is not sent.
  if (shared->size() < kBytesPerSecond || !hasVoice(*shared)) return;
  chunks_.async([this, shared, offset] { runChunk(*shared, offset); });
}

void MeetingSession::encodeForUpload(const Bytes& chunk) {
  // Once failed, the stream is never fed again; uploadAudio then encodes the whole file instead.
  if (uploadFailed_ || cancel_.stop_requested()) return;
  if (!upload_) {
    upload_ = AudioEncoder::shared()->startAacM4a(TranscriptionRequest::kSampleRate, TranscriptionRequest::kAacBitRate);
    if (!upload_) {
      uploadFailed_ = true;
      return;
    }
  }
  // An odd byte count cannot form 16-bit samples, so it fails the stream.
  if (chunk.size() % 2 != 0 || !upload_->feed(PcmConverter::samples(chunk))) {
    uploadFailed_ = true;
    return;
  }
  uploadBytes_ += chunk.size();
}

std::optional<TranscriptionRequest::Audio> MeetingSession::uploadAudio() {
  std::error_code error;
  const auto size = fs::file_size(audio_, error);
  if (error || size == 0) return std::nullopt;
  // The stream fed while recording is the work file exactly, unless a step
  // failed: then the file is encoded now, read in blocks.
  if (upload_ && !uploadFailed_ && uploadBytes_ == size) {
    auto aac = upload_->finish();
    upload_.reset();
    if (aac && !aac->empty()) {
      return TranscriptionRequest::Audio{std::move(*aac), "m4a", static_cast<double>(size) / kBytesPerSecond};
    }
  }
  return encodeFile(audio_);
}

bool MeetingSession::hasVoice(std::span<const std::uint8_t> chunk) {
  // 1600 samples are 0.1 s; the last window may be shorter and is fed with its real count.
  constexpr std::size_t kWindow = 1600;
  const std::size_t samples = chunk.size() / 2;
  PauseDetector detector;
  for (std::size_t at = 0; at < samples; at += kWindow) {
    const std::size_t count = std::min(kWindow, samples - at);
    detector.feed(rmsOf(chunk.data() + 2 * at, count), static_cast<std::int64_t>(count));
  }
  return detector.segmentHasVoice(PauseDetector::kDefaultFloor);
}

void MeetingSession::runChunk(const Bytes& chunk, double offset) {
  if (cancel_.stop_requested()) return;
  addLines(transcribe(chunk, offset));
}

std::vector<MeetingNote::Line> MeetingSession::transcribe(const Bytes& chunk, double offset) {
  const double seconds = secondsOf(chunk.size());
  const auto audio = TranscriptionRequest::audio(chunk);
  const std::string prompt = SpeechPrompt::sttPrompt(config_.language == "mixed", config_.vocabulary, "");
  const HttpRequest request = TranscriptionRequest::make(config_.stt, config_.sttKey, audio, config_.sentLanguage,
                                                         config_.sttModel, prompt, false, kChunkTimeout);
  const AIConsent::SendResult sent = AIConsent::data(request, AIConsent::Role::speech, cancel_.get_token());
  const auto wholeChunk = [&](const std::string& text) -> std::vector<MeetingNote::Line> {
    std::string trimmed = Text::trimmingWhitespaceAndNewlines(text);
    if (trimmed.empty()) return {};
    return {MeetingNote::Line{offset, offset + seconds, std::nullopt, std::move(trimmed)}};
  };
  if (sent.isDenied()) {
    // The user keeps speech off that server: recognize here. The recognizer
    // gets the PCM as WAV, which it hears better than the compressed upload.
    if (!config_.onDevice) return {};
    auto text = config_.onDevice(TranscriptionRequest::audio(chunk, std::nullopt));
    return text ? wholeChunk(*text) : std::vector<MeetingNote::Line>{};
  }
  // A failed send or non-200 reply gives no lines; the chunk still counts in captured_, so later
  // stamps stay aligned.
  if (!sent.ok() || sent.response().status != 200) return {};
  const Bytes& reply = sent.response().body;
  const auto text = TranscriptionRequest::text(reply, config_.stt, config_.language);
  if (!text) return {};
  if (SpeechPrompt::screensAsSilence(*text, prompt, config_.language)) return {};
  // Segments are shifted by the chunk's offset onto the meeting's clock; without any, the text
  // becomes one line spanning the chunk.
  if (auto segments = TranscriptionRequest::segments(reply, offset); segments && !segments->empty()) {
    return std::move(*segments);
  }
  return wholeChunk(*text);
}

fs::path MeetingSession::freeName(const fs::path& folder, const std::string& name,
                                  const std::optional<fs::path>& ours) {
  // The title part of the name is the language model's: it stays one file in the folder.
  const auto inFolder = [&](const std::string& candidate) {
    // When confined() gives no path, an encoded and fitted form of the name is used, still under
    // the folder.
    return SafeName::confined(folder, candidate).value_or(folder / SafeName::fitted(SafeName::encoded(candidate), ""));
  };
  const fs::path wanted = inFolder(name);
  const auto isFree = [&](const fs::path& path) {
    // Our own path counts as free, so the final note can take over the draft's file.
    if (ours && path == *ours) return true;
    std::error_code error;
    // symlink_status looks at a link itself, so even a dangling link counts as taken; the loop
    // then tries " 2", " 3"… before ".md".
    return fs::symlink_status(path, error).type() == fs::file_type::not_found;
  };
  if (isFree(wanted)) return wanted;
  const std::string stem = name.ends_with(".md") ? name.substr(0, name.size() - 3) : name;
  for (int n = 2;; ++n) {
    fs::path candidate = inFolder(SafeName::fitted(stem, " " + std::to_string(n) + ".md"));
    if (isFree(candidate)) return candidate;
  }
}

void MeetingSession::addLines(std::vector<MeetingNote::Line> lines) {
  if (lines.empty()) return;
  MeetingNote note;
  std::optional<fs::path> file;
  {
    std::lock_guard guard(lock_);
    lines_.insert(lines_.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
    note.started = started_;
    note.duration = captured_;
    note.summary.title = kDraftTitle;
    // A copy of all lines so far is taken under the lock, so the Markdown is built and written
    // without holding it; kDraftTitle also names the draft file.
    note.lines = lines_;
    file = draft_;
  }
  if (!file) {
    // Only this worker sets the draft, so deciding outside the lock is safe.
    file = freeName(MeetingLibrary::folder(), note.fileName(), std::nullopt);
    std::lock_guard guard(lock_);
    draft_ = file;
  }
  std::string error;
  // A failed write is only logged; the lines stay in lines_ and the next chunk with text rewrites
  // the note.
  if (!Files::writeAtomically(*file, note.markdown(), 0600, &error)) {
    log().error("In-progress meeting note not written: {}", pub(error));
  }
}

void MeetingSession::waitForChunks() {
  // An empty task run with sync returns only after every task queued before it.
  chunks_.sync([] {});
}

void MeetingSession::removeAudio() const { removeQuietly(audio_); }

MeetingSession::Outcome MeetingSession::finish() {
  Bytes rest;
  {
    std::lock_guard guard(lock_);
    rest = std::move(pending_);
    pending_ = Bytes();
  }
  if (!rest.empty()) commit(std::move(rest));
  // After this, the worker is idle and upload_ may be used from this thread.
  waitForChunks();

  MeetingNote note;
  std::optional<fs::path> draft;
  {
    std::lock_guard guard(lock_);
    note.lines = lines_;
    note.duration = captured_;
    draft = draft_;
  }
  note.started = started_;
  // With no lines, the draft and work file are removed and the default Outcome, nothingHeard with
  // no file, is returned.
  if (note.lines.empty()) {
    if (draft) removeQuietly(*draft);
    removeAudio();
    return {};
  }

  // Labels are applied before transcriptText so the model sees them; if diarize gives nothing, the
  // lines stay unlabelled.
  if (auto segments = diarize()) note.lines = MeetingNote::labelSpeakers(note.lines, *segments);

  if (config_.chat) {
    const auto body = MeetingNote::summaryRequest(config_.llmModel, note.transcriptText(), config_.memory);
    if (auto reply = config_.chat(body)) {
      // A failed request or unreadable reply leaves the summary empty: the default title and only
      // the transcript.
      if (auto summary = MeetingNote::parseSummary(*reply)) note.summary = std::move(*summary);
    }
  }

  const fs::path folder = MeetingLibrary::folder();
  // Passing the draft as ours lets a final name equal to the draft's overwrite it instead of
  // taking " 2".
  const fs::path file = freeName(folder, note.fileName(), draft);
  std::string error;
  if (!Files::writeAtomically(file, note.markdown(), 0600, &error)) {
    // The audio stays, so nothing of the meeting is lost.
    log().error("Meeting note not written: {}", pub(error));
    std::error_code ignored;
    if (draft && fs::is_regular_file(*draft, ignored)) return {Outcome::Kind::notWritten, draft};
    return {Outcome::Kind::notWritten, std::nullopt};
  }
  // A final note under a new name replaces the draft; the work file goes only after the note is
  // written and shared.
  if (draft && *draft != file) removeQuietly(*draft);
  MeetingLibrary::share(note, file.filename().string());
  removeAudio();
  return {Outcome::Kind::written, file};
}

}  // namespace sayloom
