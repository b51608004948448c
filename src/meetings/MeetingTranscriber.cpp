/*
 * Runs one meeting recording from start to note. start() builds a MeetingSession from the current
 * settings, starts the microphone on the shared capture session and launches system-audio capture
 * on a worker; both feed the Meeting's PCMMixer, which hands its releases to the session in order.
 * stop() takes the Meeting out of State, stops both devices, sets the phase to writing and hands
 * the Meeting to a batch worker. finishMeeting waits for the system start attempt, flushes the
 * converter and closes the mixer before finishing the session, then sets the phase back to idle on
 * the main queue and posts a notice. Device callbacks hold only weak pointers to the Meeting, so
 * they deliver nothing once the worker drops it.
 */
#include "meetings/MeetingTranscriber.h"

#include <future>
#include <mutex>
#include <utility>

#include "audio/AudioCaptureSession.h"
#include "audio/OnDeviceTranscriber.h"
#include "audio/SystemAudioCapture.h"
#include "cleanup/LLMRefiner.h"
#include "core/NightlyReviewHooks.h"
#include "core/Notices.h"
#include "core/SharedTypes.h"
#include "meetings/MeetingLibrary.h"
#include "meetings/PCMMixer.h"
#include "platform/audio/PcmConverter.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/GlobalQueue.h"
#include "platform/dispatch/Log.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/store/Paths.h"
#include "platform/text/Url.h"

namespace sayloom {
namespace fs = std::filesystem;
namespace {

const Logger& log() {
  static const Logger logger("MeetingTranscriber");
  return logger;
}

constexpr double kChatTimeout = 300;
// Most hint terms asked of the nightly review for the session's vocabulary.
constexpr int kHintTerms = 20;

// Off the capture threads and the main queue: the desktop's notice service may be slow.
void notice(std::string title, std::string body, std::string identifier) {
  // The strings are moved into the task, so callers may pass temporaries.
  GlobalQueue::shared().async([title = std::move(title), body = std::move(body), identifier = std::move(identifier)] {
    postUserNotification(title, body, identifier);
  });
}

// Posts on the calling thread; every caller in this file calls it from the main queue.
void postStateChanged() { NotificationCenter::shared().post(MeetingTranscriber::stateChangedNotification); }

}  // namespace

// One meeting's devices and road: microphone -> converter -> mixer <- system audio; mixer -> session.
struct MeetingTranscriber::Meeting {
  std::shared_ptr<MeetingSession> session;
  PCMMixer mixer;
  std::mutex converterLock;  // the tap thread and, after stop, the finishing worker
  std::unique_ptr<PcmConverter> converter;
  std::shared_ptr<SystemAudioCapture> systemAudio;
  // Ready once the worker's start attempt for systemAudio has returned, whether it succeeded or
  // threw; finishMeeting waits on it before flushing.
  std::shared_future<void> systemStarted;

  // Releases under the mixer's lock, so the session gets blocks in release order.
  void feed(std::span<const std::uint8_t> block, bool system) {
    mixer.push(block, system, [this](const Bytes& mixed) { session->append(mixed); });
  }

  void feedMicrophone(const AudioInput::Buffer& buffer) {
    std::lock_guard guard(converterLock);
    // The converter is null until start() installs it and again after finishMeeting resets it, so
    // buffers arriving in those windows are dropped.
    if (!converter) return;
    const auto samples = converter->convert(buffer);
    if (samples.empty()) return;
    // false marks the microphone side; the system capture's callback passes true.
    feed(PcmConverter::bytes(samples), false);
  }
};

struct MeetingTranscriber::State {
  mutable std::mutex lock;  // guards phase
  Phase phase;
  AudioCaptureSession capture;  // the microphone, kept for every meeting
  std::shared_ptr<Meeting> meeting;  // main queue only
};

MeetingTranscriber& MeetingTranscriber::shared() {
  static auto* recorder = new MeetingTranscriber;
  return *recorder;
}

MeetingTranscriber::MeetingTranscriber() : state_(std::make_shared<State>()) {}

MeetingTranscriber::~MeetingTranscriber() {
  // Only a meeting still recording is stopped here; a meeting passed to stop() already belongs to
  // its worker.
  if (!state_->meeting) return;
  state_->capture.stop();
  if (state_->meeting->systemAudio) state_->meeting->systemAudio->stop();
}

MeetingTranscriber::Phase MeetingTranscriber::phase() const {
  std::lock_guard guard(state_->lock);
  return state_->phase;
}

void MeetingTranscriber::setPhase(Phase phase) {
  {
    std::lock_guard guard(state_->lock);
    state_->phase = phase;
  }
  // Posted after the guard is released, so the lock is not held while observers run.
  postStateChanged();
}

bool MeetingTranscriber::isValidEndpoint(const std::string& endpoint) {
  const auto url = Url::parse(endpoint);
  return url && (url->scheme == "http" || url->scheme == "https") && url->host && !url->host->empty();
}

fs::path MeetingTranscriber::workFolder() { return Paths::home() / ".sayloom" / "meeting-audio"; }

std::string MeetingTranscriber::displayPath(const fs::path& folder) {
  const fs::path home = Paths::home().lexically_normal();
  const fs::path path = folder.lexically_normal();
  const fs::path relative = path.lexically_relative(home);
  // With home /home/a: "/home/a/notes" gives "~/notes", "/home/a" gives "~", and "/srv/x" relates
  // as "../../srv/x", so it is shown unchanged. A path that cannot be related gives an empty
  // result and is also shown unchanged.
  if (relative.empty() || *relative.begin() == "..") return path.string();
  if (relative == ".") return "~";
  return (fs::path("~") / relative).string();
}

MeetingSession::Config MeetingTranscriber::makeConfig(const AppSettings::Snapshot& settings) {
  const auto& values = settings.values();
  if (!isValidEndpoint(values.sttEndpoint)) throw STTError::notConfigured();
  MeetingSession::Config config;
  config.stt = values.sttEndpoint;
  config.sttKey = values.sttAPIKey;
  config.sttModel = values.sttModel;
  config.language = values.selectedLanguage;
  // For "mixed" sentLanguage stays unset; any other language is copied into it as well.
  if (values.selectedLanguage != "mixed") config.sentLanguage = values.selectedLanguage;
  // A missing hint list or memory profile becomes an empty value instead of failing the start.
  config.vocabulary = NightlyReviewHooks::hintTerms(kHintTerms).value_or(std::vector<std::string>{});
  config.llmModel = values.llmModel;
  config.memory = NightlyReviewHooks::memoryProfile().value_or(std::string());
  // The language is captured when the config is made. A failing chunk is logged and yields nullopt
  // instead of an exception escaping the session.
  config.onDevice = [language = values.selectedLanguage](
                        const TranscriptionRequest::Audio& audio) -> std::optional<std::string> {
    try {
      return OnDeviceTranscriber::transcribe(audio, language);
    } catch (const std::exception& error) {
      log().error("On-device recognition of a meeting chunk failed: {}", pub(error.what()));
      return std::nullopt;
    }
  };
  config.chat = [](const nlohmann::json& body) -> std::optional<std::string> {
    // The settings of the moment: the user may have fixed the model meanwhile.
    const auto outcome = LLMRefiner().complete(body, AppSettings::shared().snapshot(), Duration(kChatTimeout));
    if (!outcome.ok()) {
      log().error("Meeting summary failed: {}", pub(outcome.message()));
      return std::nullopt;
    }
    return outcome.text();
  };
  // Points to a static function, so the session needs no recorder instance to report.
  config.quietChanged = &MeetingTranscriber::quietChanged;
  return config;
}

void MeetingTranscriber::quietChanged(bool quiet) {
  if (!quiet) return;
  notice("Meeting: hearing almost nothing", "Check the microphone — muted, or the wrong input in the sound settings?",
         quietNoticeId);
}

void MeetingTranscriber::start() {
  State& state = *state_;
  // Refused while a meeting is held or the phase is recording or writing. This means start() does
  // nothing until finishMeeting has set the phase back to idle.
  if (state.meeting || !phase().isIdle()) return;

  // May throw before any device is touched.
  auto config = makeConfig(AppSettings::shared().snapshot());
  auto meeting = std::make_shared<Meeting>();
  meeting->session = std::make_shared<MeetingSession>(std::move(config), workFolder());

  AudioCaptureSession::Config mic;
  // A weak pointer, so the capture session, which outlives every meeting, does not keep a finished
  // Meeting alive.
  mic.onBuffer = [weak = std::weak_ptr<Meeting>(meeting)](const AudioInput::Buffer& buffer,
                                                          const AudioInput::Format&) {
    if (auto meeting = weak.lock()) meeting->feedMicrophone(buffer);
  };
  mic.bufferSize = kBufferFrames;
  mic.voiceProcessing = false;
  try {
    // Buffers may arrive before the converter below is installed; feedMicrophone drops them while
    // it is null.
    const AudioInput::Format format = state.capture.start(std::move(mic));
    try {
      auto converter = std::make_unique<PcmConverter>(format, PcmConverter::Channels::firstOnly);
      std::lock_guard guard(meeting->converterLock);
      meeting->converter = std::move(converter);
    } catch (const AudioInput::Error&) {
      state.capture.stop();
      throw STTError::noInputDevice();
    }
  } catch (...) {
    // The empty work file would only be litter.
    std::error_code ignored;
    // The session was made before the microphone, so every failure path after that point removes
    // its audio file.
    fs::remove(meeting->session->audioFile(), ignored);
    throw;
  }

  meeting->systemAudio = std::make_shared<SystemAudioCapture>(
      [weak = std::weak_ptr<Meeting>(meeting)](const Bytes& pcm) {
        if (auto meeting = weak.lock()) meeting->feed(pcm, true);
      });
  // Fulfilled on both paths, after start() returns and after it throws, so the wait in
  // finishMeeting ends.
  auto started = std::make_shared<std::promise<void>>();
  meeting->systemStarted = started->get_future().share();
  GlobalQueue::shared().async([capture = meeting->systemAudio, started]() mutable {
    try {
      capture->start();
    } catch (const std::exception& error) {
      log().error("System audio unavailable: {}", pub(error.what()));
      notice("Meeting: microphone only",
             "To include a call's other side, Sayloom needs the sound server's monitor of the default output.",
             systemAudioNoticeId);
    }
    // Let go before telling: the finishing worker then holds the last reference.
    capture.reset();
    started->set_value();
  });

  // Stored only after the microphone runs and the system capture is launched.
  state.meeting = meeting;
  setPhase(Phase::recording(meeting->session->started()));
  log().info("Meeting started");
}

void MeetingTranscriber::stop() {
  State& state = *state_;
  if (!state.meeting) return;
  // The microphone stops first, so no new buffers arrive while the Meeting is taken out.
  state.capture.stop();
  auto meeting = std::move(state.meeting);
  state.meeting.reset();
  if (meeting->systemAudio) meeting->systemAudio->stop();
  setPhase(Phase::writing());
  log().info("Meeting stopped — writing the note");
  // The Meeting is moved into the task. State is passed weakly, so the worker does not keep the
  // recorder alive.
  GlobalQueue::batch().async(
      [meeting = std::move(meeting), weak = std::weak_ptr<State>(state_)]() mutable {
        finishMeeting(std::move(meeting), std::move(weak));
      });
}

void MeetingTranscriber::finishMeeting(std::shared_ptr<Meeting> meeting, std::weak_ptr<State> weak) {
  // Wait until neither device can deliver any more, then let the held samples through.
  if (meeting->systemStarted.valid()) meeting->systemStarted.wait();
  meeting->systemAudio.reset();
  {
    // Held so that a last microphone callback cannot convert at the same moment as the flush.
    std::lock_guard guard(meeting->converterLock);
    if (meeting->converter) {
      const auto rest = meeting->converter->flush();
      if (!rest.empty()) meeting->feed(PcmConverter::bytes(rest), false);
      meeting->converter.reset();
    }
  }
  // Releases whatever one side still holds ahead, padded with silence; later pushes into the mixer
  // change nothing.
  meeting->mixer.close([&](const Bytes& mixed) { meeting->session->append(mixed); });

  const MeetingSession::Outcome outcome = meeting->session->finish();
  // Dropping the Meeting here makes every device callback's weak lock fail from now on.
  meeting.reset();

  std::string title;
  std::string body;
  switch (outcome.kind) {
    case MeetingSession::Outcome::Kind::nothingHeard:
      title = "Meeting";
      body = "Nothing was heard — no note written.";
      break;
    case MeetingSession::Outcome::Kind::written: {
      // The written case carries outcome.file, which is used for both the name and the folder.
      const std::string name = MeetingNote::title(*outcome.file);
      const std::string folder = displayPath(outcome.file->parent_path());
      title = "Meeting note written";
      body = name + " — " + folder;
      break;
    }
    case MeetingSession::Outcome::Kind::notWritten:
      title = "Meeting note not written";
      body = "The audio is kept in ~/.sayloom/meeting-audio.";
      break;
  }
  // The phase is set directly under the lock because this static function has no instance on which
  // to call setPhase.
  MainQueue::shared().async([weak, title = std::move(title), body = std::move(body)]() mutable {
    if (auto state = weak.lock()) {
      {
        std::lock_guard guard(state->lock);
        state->phase = Phase::idle();
      }
      postStateChanged();
    }
    // The notice is posted even when the recorder's State is already gone.
    notice(std::move(title), std::move(body), meetingNoticeId);
  });
}

}  // namespace sayloom
