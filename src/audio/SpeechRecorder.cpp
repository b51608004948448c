/*
 * Records dictation audio into a shared State that the capture tap, the preview start-up task and
 * the controller all reach. The tap holds State weakly and converts each buffer with the
 * recording's converter. Under pcmLock it appends the samples to the PCM, the fingerprint, the
 * encoder and the pause detector, then feeds any live preview outside the lock. stop,
 * takeSegmentAtPause and finishSegments cut the PCM together with its fingerprint and encoder,
 * finish the encoding outside the lock, and park the file in a short queue. upload later matches a
 * PCM span against that queue by size and fingerprint to reuse the file.
 */
#include "audio/SpeechRecorder.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "audio/AudioCaptureSession.h"
#include "audio/OnDeviceTranscriber.h"
#include "audio/PauseDetector.h"
#include "audio/PcmFingerprint.h"
#include "core/PermissionsManager.h"
#include "platform/audio/AudioEncoder.h"
#include "platform/audio/PcmConverter.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/GlobalQueue.h"
#include "platform/dispatch/Log.h"

namespace sayloom {
namespace {

const Logger& log() {
  static const Logger logger("Dictation");
  return logger;
}

// Bytes per second turns PCM sizes into seconds; frames per second turns the detector's silent
// frames into seconds.
constexpr int kBytesPerSecond = TranscriptionRequest::kBytesPerSecond;
constexpr int kFramesPerSecond = TranscriptionRequest::kSampleRate;
// The format labelled on the converted buffers handed to the preview.
const AudioInput::Format kTargetFormat{16'000, 1, AudioInput::SampleType::int16};
// Finished uploads waiting for their transcription; older ones are dropped
// (their PCM is encoded again if it ever comes back).
constexpr std::size_t kKeptUploads = 4;

// The converter of one recording: made after the capture started, used on
// the capture thread.
struct ConverterSlot {
  // The tap can run before start installs the converter, and it skips buffers while the slot is
  // empty.
  std::mutex lock;
  std::unique_ptr<PcmConverter> converter;
};

// Only channel 0 of the input is recorded.
AudioInput::Buffer firstChannel(const AudioInput::Buffer& buffer) {
  AudioInput::Buffer mono;
  mono.format = buffer.format;
  mono.format.channels = 1;
  mono.frameLength = buffer.frameLength;
  // Keeps only the first channel of whichever sample representation the buffer carries;
  // frameLength is unchanged.
  if (!buffer.floatChannelData.empty()) mono.floatChannelData = {buffer.floatChannelData.front()};
  if (!buffer.int16ChannelData.empty()) mono.int16ChannelData = {buffer.int16ChannelData.front()};
  return mono;
}

// Returns null when the encoder cannot start; upload then encodes the PCM itself.
std::unique_ptr<AudioEncoder::Stream> startEncoder() {
  return AudioEncoder::shared()->startAacM4a(TranscriptionRequest::kSampleRate, TranscriptionRequest::kAacBitRate);
}

}  // namespace

struct SpeechRecorder::State {
  std::atomic<bool> isRecording{false};

  // pcmLock guards the PCM with its fingerprint and encoder, the detector,
  // the preview and its counters.
  std::mutex pcmLock;
  // 16-bit samples stored as bytes, two per frame. finish compares this size with the encoder's
  // frames fed.
  Bytes pcmData;
  PcmFingerprint fingerprint;
  // Fed everything in pcmData; none when it could not start or failed.
  std::unique_ptr<AudioEncoder::Stream> encoder;
  PauseDetector pauses;
  std::shared_ptr<OnDeviceTranscriber::Preview> preview;
  // Bumped by each preview start, by stopPreview and by endRecording. A preview or partial
  // transcript tagged with an older number is discarded.
  std::uint64_t recordingNumber = 0;
  // Set by stopPreview when no recording runs, so the next start launches no preview; start
  // consumes it.
  bool previewRefused = false;

  // The rest is shared between the controller's thread and the main queue.
  mutable std::mutex fieldsLock;
  std::string recordingLanguage = "zh";
  bool recordingKeeps = false;
  std::function<void(float)> onAudioLevel;
  std::function<void(const std::string&)> onPartialTranscript;

  struct Upload {
    std::size_t bytes = 0;
    std::uint64_t fingerprint = 0;
    Bytes file;
  };
  std::mutex uploadsLock;
  // Holds at most kKeptUploads files, oldest first.
  std::deque<Upload> uploads;

  // Takes the PCM out with what belongs to it; under pcmLock.
  struct Cut {
    Bytes pcm;
    std::uint64_t fingerprint = 0;
    std::unique_ptr<AudioEncoder::Stream> encoder;
  };
  Cut cut() {
    // Moves the PCM and encoder out and resets the fingerprint, leaving State empty for the next
    // segment.
    Cut taken{std::exchange(pcmData, {}), fingerprint.value(), std::move(encoder)};
    fingerprint = {};
    return taken;
  }

  // Ends the cut's encoding and keeps the file for upload(); outside pcmLock.
  void finish(Cut& cut) {
    if (!cut.encoder) return;
    // Example: 16,000 frames fed must match 32,000 PCM bytes. Any gap means the file would not be
    // sample for sample the PCM, so it is not kept.
    const bool complete = cut.encoder->framesFed() * 2 == static_cast<std::int64_t>(cut.pcm.size());
    auto file = cut.encoder->finish();
    cut.encoder.reset();
    if (!complete || !file || file->empty()) return;
    std::lock_guard guard(uploadsLock);
    uploads.push_back({cut.pcm.size(), cut.fingerprint, std::move(*file)});
    // An evicted file's PCM is simply encoded again by upload.
    if (uploads.size() > kKeptUploads) uploads.pop_front();
  }

  // Gives the recording an encoder that catches up on what arrived while it
  // was being made; none when it cannot start (the stop encodes instead).
  // Outside pcmLock.
  void attachEncoder() {
    // Built before taking pcmLock, so the tap is not blocked while the encoder starts.
    auto made = startEncoder();
    if (!made) return;
    std::lock_guard guard(pcmLock);
    // Gives up if the recording ended meanwhile or an encoder is already attached.
    if (!isRecording || encoder) return;
    // Feeding the PCM collected so far makes the encoder start level with pcmData. A failed
    // catch-up leaves no encoder.
    if (pcmData.empty() || made->feed(PcmConverter::samples(pcmData))) encoder = std::move(made);
  }
};

SpeechRecorder::SpeechRecorder() : state_(std::make_shared<State>()) {}

SpeechRecorder::~SpeechRecorder() {
  // The exchange stops the capture only if this recorder still had a recording marked running.
  if (state_->isRecording.exchange(false)) endRecording();
}

void SpeechRecorder::setOnAudioLevel(std::function<void(float)> callback) {
  std::lock_guard guard(state_->fieldsLock);
  state_->onAudioLevel = std::move(callback);
}

void SpeechRecorder::setOnPartialTranscript(std::function<void(const std::string&)> callback) {
  std::lock_guard guard(state_->fieldsLock);
  state_->onPartialTranscript = std::move(callback);
}

bool SpeechRecorder::isRecording() const { return state_->isRecording.load(); }

std::string SpeechRecorder::recordingLanguage() const {
  std::lock_guard guard(state_->fieldsLock);
  return state_->recordingLanguage;
}

bool SpeechRecorder::recordingKeeps() const {
  std::lock_guard guard(state_->fieldsLock);
  return state_->recordingKeeps;
}

bool SpeechRecorder::start(const std::string& language, bool keep, bool preview) {
  State& state = *state_;
  // Returns false rather than restarting while a recording runs.
  if (state.isRecording) return false;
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
    state.fingerprint = {};
    state.encoder.reset();
    state.pauses.startSegment();
  }

  // A fresh slot per recording: this capture's tap closes over it, and it stays empty until the
  // input format is known.
  auto slot = std::make_shared<ConverterSlot>();
  const std::weak_ptr<State> weak = state_;
  AudioCaptureSession::Config config;
  config.bufferSize = 4096;
  config.voiceProcessing = true;
  // Runs on the capture thread. Buffers that arrive before isRecording is set, or after a stop,
  // are dropped.
  config.onBuffer = [weak, slot](const AudioInput::Buffer& buffer, const AudioInput::Format&) {
    auto self = weak.lock();
    if (!self || !self->isRecording) return;
    std::vector<std::int16_t> samples;
    {
      std::lock_guard guard(slot->lock);
      if (!slot->converter) return;
      try {
        // Multichannel input is narrowed to channel 0, matching the one-channel converter built
        // below.
        samples = buffer.format.channels > 1 ? slot->converter->convert(firstChannel(buffer))
                                             : slot->converter->convert(buffer);
      } catch (const std::exception&) {
        return;  // a buffer that cannot be converted is skipped
      }
    }
    if (samples.empty()) return;
    // The level is measured on the converted samples and given to the pause detector with their
    // frame count.
    const float level = PauseDetector::rms(samples.data(), samples.size());
    std::shared_ptr<OnDeviceTranscriber::Preview> preview;
    {
      std::lock_guard guard(self->pcmLock);
      const auto bytes = PcmConverter::bytes(samples);
      self->pcmData.insert(self->pcmData.end(), bytes.begin(), bytes.end());
      self->fingerprint.add(bytes);
      // A few frames' work; a failed encoder leaves the upload to the stop.
      if (self->encoder && !self->encoder->feed(samples)) self->encoder.reset();
      self->pauses.feed(level, static_cast<std::int64_t>(samples.size()));
      // The preview is copied out under pcmLock and fed after the lock is released.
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
  // The callback is copied under fieldsLock and called outside it, so the callback may itself take
  // fieldsLock through the setters.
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
  // The input format is known only once the capture runs, so the converter is built afterwards;
  // the tap skips buffers until then.
  const AudioInput::Format input = capture.start(std::move(config));
  std::unique_ptr<PcmConverter> converter;
  try {
    // A zero-channel input or a converter that cannot be made stops the capture and reports no
    // input device.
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
  // Set only after the converter is installed.
  state.isRecording = true;
  // Made once the microphone runs: setting up the encoder (the first time,
  // loading its library) must not hold up the first samples.
  state.attachEncoder();

  bool refused = false;
  std::uint64_t generation = 0;
  {
    std::lock_guard guard(state.pcmLock);
    // Consumes a refusal that stopPreview made between recordings. The new generation number ties
    // the preview to this recording.
    refused = std::exchange(state.previewRefused, false);
    if (preview && !refused) generation = ++state.recordingNumber;
  }
  if (preview && !refused) startPreview(language, generation);
  return true;
}

// The preview is made on the global queue. It is installed only if the same recording still runs
// with the same generation, replacing and stopping any earlier one; otherwise it is stopped at
// once.
void SpeechRecorder::startPreview(const std::string& language, std::uint64_t generation) {
  const std::weak_ptr<State> weak = state_;
  GlobalQueue::shared().async([weak, language, generation] {
    auto onPartial = [weak, generation](const std::string& text) {
      // Partial text is delivered on the main queue and dropped if the generation changed
      // meanwhile.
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
    // When installed, preview was moved from and is null, so the stop below runs only for a
    // preview that was not installed.
    if (released) released->stop();
    // Too late for its recording (ended, restarted or switched off).
    if (preview) preview->stop();
  });
}

// Bumping the generation discards in-flight partials and any preview still starting.
void SpeechRecorder::stopPreview() {
  std::shared_ptr<OnDeviceTranscriber::Preview> taken;
  {
    std::lock_guard guard(state_->pcmLock);
    if (!state_->isRecording) state_->previewRefused = true;
    taken = std::exchange(state_->preview, nullptr);
    ++state_->recordingNumber;
  }
  if (taken) taken->stop();
}

void SpeechRecorder::endRecording() {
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

std::optional<Bytes> SpeechRecorder::stop() {
  // The exchange makes a second stop return nullopt without touching the capture.
  if (!state_->isRecording.exchange(false)) return std::nullopt;
  endRecording();
  State::Cut cut;
  {
    std::lock_guard guard(state_->pcmLock);
    cut = state_->cut();
  }
  // Below 9,600 bytes (0.3 s of 16 kHz 16-bit mono) the cut is discarded, and its encoder is never
  // finished.
  if (cut.pcm.size() < kMinRecordingBytes) {
    log().error("Recording too short ({} bytes)", static_cast<long>(cut.pcm.size()));
    return std::nullopt;
  }
  state_->finish(cut);
  return std::move(cut.pcm);
}

std::optional<SpeechRecorder::Segment> SpeechRecorder::takeSegmentAtPause() {
  State& state = *state_;
  Segment segment;
  State::Cut cut;
  {
    std::lock_guard guard(state.pcmLock);
    if (!state.isRecording) return std::nullopt;
    const double length = static_cast<double>(state.pcmData.size()) / kBytesPerSecond;
    // Never cuts under 8 s. From 8 s to 120 s it cuts only after voice and enough trailing
    // silence. At 120 s or more it cuts regardless.
    if (length < 8) return std::nullopt;
    if (length < 120) {
      if (!state.pauses.hasVoice()) return std::nullopt;
      const double silence = static_cast<double>(state.pauses.silentFrames()) / kFramesPerSecond;
      // Example: at 70 s a 0.7 s pause suffices; at 30 s the silence must reach 2.5 s.
      const double needed = length >= 60 ? 0.7 : 2.5;
      if (silence < needed) return std::nullopt;
    }
    // Voice is judged before startSegment resets the detector's segment.
    segment.hasVoice = state.pauses.segmentHasVoice(PauseDetector::kDefaultFloor);
    cut = state.cut();
    state.pauses.startSegment();
  }
  // Finished outside pcmLock, so the tap keeps appending to the new segment meanwhile.
  state.finish(cut);
  segment.pcm = std::move(cut.pcm);

  // The next segment gets its own encoder.
  state.attachEncoder();
  return segment;
}

SpeechRecorder::Segment SpeechRecorder::finishSegments() {
  // A capture this recorder does not run is not ours to stop.
  if (state_->isRecording.exchange(false)) endRecording();
  Segment segment;
  State::Cut cut;
  {
    std::lock_guard guard(state_->pcmLock);
    // Takes whatever PCM remains, with no minimum length, unlike stop.
    segment.hasVoice = state_->pauses.segmentHasVoice(PauseDetector::kDefaultFloor);
    cut = state_->cut();
    state_->pauses.startSegment();
  }
  state_->finish(cut);
  segment.pcm = std::move(cut.pcm);
  return segment;
}

// hasVoice comes from the detector's current segment, not from the pcm passed in.
StoppedRecording SpeechRecorder::stoppedRecording(Bytes pcm) const {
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

// The fingerprint is computed only when a kept file has the same byte count, so PCM with no match
// costs no hashing.
TranscriptionRequest::Audio SpeechRecorder::upload(std::span<const std::uint8_t> pcm) {
  State& state = *state_;
  std::optional<Bytes> file;
  {
    std::lock_guard guard(state.uploadsLock);
    const auto sameSize = [&](const State::Upload& upload) { return upload.bytes == pcm.size(); };
    if (std::any_of(state.uploads.begin(), state.uploads.end(), sameSize)) {
      const std::uint64_t fingerprint = PcmFingerprint::of(pcm);
      for (auto it = state.uploads.begin(); it != state.uploads.end(); ++it) {
        if (it->bytes != pcm.size() || it->fingerprint != fingerprint) continue;
        // The matching file is moved out and its entry erased, so each file is handed out once.
        file = std::move(it->file);
        state.uploads.erase(it);
        break;
      }
    }
  }
  if (file) return TranscriptionRequest::audio(pcm, std::move(file));
  // No match: TranscriptionRequest encodes the PCM itself.
  return TranscriptionRequest::audio(pcm);
}

}  // namespace sayloom
