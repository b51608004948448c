/*
 * Plays a sound file through libsndfile as if it were microphone input. start() opens and checks
 * the file on the caller's thread, then gives the open handle to a player thread. That thread
 * reads bufferSize frames at a time, can pace them to wall-clock time, and splits them into
 * per-channel planes (or one mono plane through VoiceProcessor) for the tap. stop() sets stopping_
 * under waitMutex_, wakes any pacing wait and joins the thread, and runMutex_ keeps start and stop
 * apart. ended_ and problem_ carry the outcome of playback back to callers on other threads.
 */
#include "platform/audio/FileAudioInput.h"

#include <sndfile.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <memory>
#include <utility>
#include <vector>

#include "platform/dispatch/Log.h"
#include "platform/audio/VoiceProcessor.h"

namespace sayloom {
namespace {

const Logger& log() {
  static const Logger logger("AudioCapture");
  return logger;
}

struct SndFileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndFile = std::unique_ptr<SNDFILE, SndFileCloser>;

// Formats a frame count as seconds with two decimals: 24000 frames at 16000 Hz gives "1.50 s". The
// rate is never zero here because openFile rejects rates below the minimum.
std::string seconds(sf_count_t frames, int rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(frames) / rate);
  return text;
}

// Opens the file for playing, or says why it cannot be played.
SndFile openFile(const std::filesystem::path& path, SF_INFO& info) {
  const std::string where = "the audio input file " + path.string();
  struct stat st {};
  // Checking with stat first gives a missing path, a folder or a zero-byte file a specific message
  // rather than libsndfile's generic one.
  if (::stat(path.c_str(), &st) != 0) throw AudioInput::Error(where + ": " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) throw AudioInput::Error(where + " is a folder");
  if (S_ISREG(st.st_mode) && st.st_size == 0) throw AudioInput::Error(where + " is empty");
  info = SF_INFO{};
  SndFile file(sf_open(path.c_str(), SFM_READ, &info));
  if (!file) {
    // errno is saved before access() can overwrite it. If the file is unreadable, that saved errno
    // is reported; otherwise the file is readable but libsndfile could not decode it, and
    // sf_strerror(nullptr) gives the error of that failed open.
    const int error = errno;
    if (::access(path.c_str(), R_OK) != 0) throw AudioInput::Error(where + ": " + std::strerror(error));
    throw AudioInput::Error(where + " is not audio that can be read (" + sf_strerror(nullptr) + ")");
  }
  if (info.channels <= 0) throw AudioInput::Error(where + " has no channels");
  // The message text spells out the limits itself, so it must change along with the two constants.
  if (info.samplerate < FileAudioEngine::kMinimumSampleRate || info.samplerate > FileAudioEngine::kMaximumSampleRate) {
    throw AudioInput::Error(where + " has a sample rate of " + std::to_string(info.samplerate) +
                            " Hz, outside 8,000-384,000 Hz");
  }
  return file;
}

// The audio a header promises beyond the end of the file: libsndfile shortens
// such a chunk to what is there and notes "data : <promised> (should be
// <present>)" in its log. Streaming writers put 0 or 0xFFFFFFFF there.
std::optional<std::pair<long long, long long>> shortDataChunk(SNDFILE* file) {
  // The log is read into a fixed 8 KB buffer; a "data :" line that falls beyond it is not found,
  // and the result is none.
  char log[8192] = {};
  sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
  const char* line = std::strstr(log, "\ndata : ");
  if (line == nullptr) return std::nullopt;
  long long promised = 0;
  long long present = 0;
  // For example, "data : 960000 (should be 480000)" yields promised 960000 and present 480000. A
  // line without the parenthesised part fails the scan and gives none.
  if (std::sscanf(line, "\ndata : %lld (should be %lld)", &promised, &present) != 2) return std::nullopt;
  // The placeholder values 0 and 0xFFFFFFFF, and any promise not larger than what is present, are
  // not reported as a short chunk.
  if (promised <= 0 || promised >= 0xFFFFFFFFLL || promised <= present) return std::nullopt;
  return std::make_pair(promised, present);
}

}  // namespace

FileAudioEngine::FileAudioEngine(std::filesystem::path path, bool realPace)
    : path_(std::move(path)), realPace_(realPace) {}

// Stopping here joins the player thread before the members it uses are destroyed.
FileAudioEngine::~FileAudioEngine() { stop(); }

void FileAudioEngine::setVoiceProcessingEnabled(bool enabled) { voiceProcessing_ = enabled; }

// Opens the file just to read its header, so this throws whatever openFile throws. With voice
// processing on, the reported format is mono whatever the file holds.
AudioInput::Format FileAudioEngine::inputFormat() {
  SF_INFO info;
  SndFile file = openFile(path_, info);
  return {static_cast<double>(info.samplerate), voiceProcessing_ ? 1 : info.channels,
          AudioInput::SampleType::float32};
}

// The format argument is ignored: buffers always carry the file's own rate and channels.
void FileAudioEngine::installTap(std::uint32_t bufferSize, const AudioInput::Format&, AudioInput::Tap tap) {
  tap_.install(bufferSize, std::move(tap));
}

void FileAudioEngine::removeTap() { tap_.remove(); }

void FileAudioEngine::prepare() {}

void FileAudioEngine::start() {
  std::lock_guard run(runMutex_);
  // A start while already playing does nothing; the file plays again from its beginning only after
  // a stop.
  if (running_) return;
  SF_INFO info;
  // Opening the file here, not on the thread, makes start() throw the file's problem to its
  // caller.
  SndFile file = openFile(path_, info);
  // The buffer size is taken once per start, from the tap installed at that moment.
  const std::uint32_t bufferSize = tap_.bufferSize();
  {
    std::lock_guard lock(waitMutex_);
    stopping_ = false;
  }
  ended_ = false;
  // Clears the problem left by the previous run.
  setProblem({});
  running_ = true;
  // The handle leaves the unique_ptr as a raw pointer and play() takes ownership again, closing
  // the file when the thread ends.
  player_ = std::thread([this, raw = file.release(), rate = info.samplerate, channels = info.channels,
                          frames = info.frames, bufferSize] { play(raw, rate, channels, frames, bufferSize); });
}

void FileAudioEngine::stop() {
  std::lock_guard run(runMutex_);
  if (!running_) return;
  {
    std::lock_guard lock(waitMutex_);
    // stopping_ is set under waitMutex_ so the pacing wait cannot miss it between its check and
    // its sleep.
    stopping_ = true;
  }
  wake_.notify_all();
  if (player_.joinable()) player_.join();
  running_ = false;
}

// Turns true only when the player reached the end or a read failed; a playback ended by stop()
// leaves it false.
bool FileAudioEngine::inputEnded() const { return ended_; }

std::string FileAudioEngine::inputProblem() const {
  std::lock_guard lock(problemMutex_);
  return problem_;
}

void FileAudioEngine::setProblem(std::string problem) {
  // Only a non-empty problem is logged; an empty one clears the stored problem silently.
  if (!problem.empty()) log().notice("{}", pub(problem));
  std::lock_guard lock(problemMutex_);
  problem_ = std::move(problem);
}

void FileAudioEngine::play(void* raw, int rate, int channels, std::int64_t frames, std::uint32_t bufferSize) {
  SndFile file(static_cast<SNDFILE*>(raw));
  std::unique_ptr<VoiceProcessor> processor;
  // If VoiceProcessor cannot be made, playback still goes on, unprocessed and in the file's own
  // channel count.
  if (voiceProcessing_) {
    try {
      processor = std::make_unique<VoiceProcessor>(rate);
    } catch (const AudioInput::Error& error) {
      log().error("Voice processing unavailable: {}", pub(error.what()));
    }
  }
  // Due times are measured from this fixed start, so a late wake-up does not push later buffers
  // back.
  const auto started = std::chrono::steady_clock::now();
  std::vector<float> interleaved(static_cast<size_t>(bufferSize) * static_cast<size_t>(channels));
  std::int64_t framesRead = 0;
  while (true) {
    sf_count_t n = sf_readf_float(file.get(), interleaved.data(), bufferSize);
    if (n <= 0) {
      // A decoder that gives up, or a file shorter than it says, is not the
      // end of the recording: say so instead of stopping quietly.
      const std::string where = "the audio input file " + path_.string();
      if (sf_error(file.get()) != SF_ERR_NO_ERROR) {
        setProblem(where + " could not be read after " + seconds(framesRead, rate) + ": " + sf_strerror(file.get()));
      } else if (frames > 0 && frames != SF_COUNT_MAX && framesRead < frames) {
        setProblem(where + " ends early: " + seconds(framesRead, rate) + " of " + seconds(frames, rate));
      } else if (auto chunk = shortDataChunk(file.get())) {
        setProblem(where + " ends early: it holds " + std::to_string(chunk->second) + " of the " +
                   std::to_string(chunk->first) + " bytes of audio its header gives");
      }
      break;
    }
    if (framesRead == 0) log().info("First samples read");
    framesRead += n;
    if (realPace_) {
      // The buffer is handed over when its last frame would have been spoken.
      auto due = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(static_cast<double>(framesRead) / rate));
      std::unique_lock lock(waitMutex_);
      if (wake_.wait_until(lock, due, [this] { return stopping_; })) return;
    } else {
      std::lock_guard lock(waitMutex_);
      // Without pacing, a stop is still noticed once per buffer.
      if (stopping_) return;
    }
    AudioInput::Buffer buffer;
    // Deinterleaves: frame i of channel c sits at i*channels + c, so with two channels the second
    // channel of frame 3 is element 7.
    std::vector<std::vector<float>> planes(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(n)));
    for (sf_count_t i = 0; i < n; ++i) {
      for (int c = 0; c < channels; ++c) {
        planes[static_cast<size_t>(c)][static_cast<size_t>(i)] =
            interleaved[static_cast<size_t>(i) * static_cast<size_t>(channels) + static_cast<size_t>(c)];
      }
    }
    if (processor) {
      auto mono = processor->process(planes, n);
      // An empty result from the processor delivers nothing for this read, but playback goes on.
      if (mono.empty()) continue;
      buffer.format = {static_cast<double>(rate), 1, AudioInput::SampleType::float32};
      buffer.frameLength = static_cast<std::int64_t>(mono.size());
      buffer.floatChannelData.push_back(std::move(mono));
    } else {
      buffer.format = {static_cast<double>(rate), channels, AudioInput::SampleType::float32};
      buffer.frameLength = n;
      buffer.floatChannelData = std::move(planes);
    }
    deliver(buffer);
  }
  // Reached only by the break above, after the end of the file or a failed read.
  ended_ = true;
}

void FileAudioEngine::deliver(const AudioInput::Buffer& buffer) {
  tap_.deliver(buffer);
}

}  // namespace sayloom
