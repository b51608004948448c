#include "session/RecordingSession.h"

#include "session/SelectionCopy.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <vector>
#include <thread>

#include "audio/DictationEngine.h"
#include "audio/SystemAudioMuter.h"
#include "cleanup/Punctuation.h"
#include "cleanup/SnippetMatch.h"
#include "cleanup/SpokenURL.h"
#include "cleanup/VocabularyDB.h"
#include "core/AppFamily.h"
#include "core/AppSettings.h"
#include "core/KeyNames.h"
#include "core/TextPicker.h"
#include "history/SessionStore.h"
#include "platform/desktop/KeySynth.h"
#include "platform/desktop/WindowClasses.h"
#include "platform/desktop/Workspace.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/GlobalQueue.h"
#include "platform/dispatch/Log.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/text/EnumStrings.h"
#include "platform/text/Text.h"
#include "platform/text/Uuid.h"

namespace sayloom {
namespace {

// Drives one dictation through the states idle, recording, refining and back to idle. start
// captures context and starts the engine on engineQueue_. stop enters refining and creates a Task.
// finishDictation stops the engine and transcribes on the global queue. transcribed applies
// snippets, vocabulary and punctuation, then runs a selection intent, delivers the raw text, or
// refines it through the LLM first. deliver hands the text to an agent sink, pastes it through the
// clipboard loans and a synthetic Cmd+V, or copies it. After a paste, commit writes history and
// may schedule an auto-send, and PasteWatch follows the user's edits. Each queued callback holds a
// weak alive_ token, and the task and engineStart_ counters let stale results be dropped.
const Logger& log() {
  static const Logger logger("Recording");
  return logger;
}

// Shown for the durations the panel's notices last.
constexpr double kStartErrorSeconds = 3.0;
constexpr double kTranscriptionErrorSeconds = 3.0;
constexpr double kNothingHeardSeconds = 1.2;
constexpr double kNoticeSeconds = 2.5;
constexpr double kAppChangedSeconds = 1.5;
// The pause between a commit and scheduling the auto-send.
constexpr double kAutoSendHandOff = 0.05;
// In seconds: history entries this recent feed the prompt's recent dictations.
constexpr double kRecentWindow = 900;
// The paste's timing.
constexpr double kClipboardRestoreDelay = 0.6;
// Wait before switching back to the user's layout after the keystroke.
constexpr double kInputSourceRestoreDelay = 0.3;
// The injecting flag stays up this long after each keystroke.
constexpr double kInjectionWindow = 0.15;
constexpr Duration kPause{0.05};

const char* const kSavedSuffix = " — saved in menu → Recent Recordings";
const char* const kCleanupOffline = "Cleanup offline — sent as heard";
const char* const kAppChangedCopied = "App changed — text copied";
const char* const kDidntCatchThat = "Didn't catch that";

// An inert window for a session made before the app installed the real one.
class HiddenPanelView final : public FloatingPanelView {
 public:
  double singleLineWidth(std::string_view) const override { return 0; }
  double wrappedHeight(std::string_view, double) const override { return 0; }
  double lineHeight() const override { return 0; }
  bool isVisible() const override { return false; }
  void setContentSize(PanelSize) override {}
  void place(PanelSize) override {}
  void fadeIn() override {}
  // finished still runs, asynchronously, so callers waiting for the fade continue.
  void fadeOut(std::function<void()> finished) override { MainQueue::shared().async(std::move(finished)); }
  void orderOut() override {}
};

RecordingSession::Options withDefaults(RecordingSession::Options options) {
  if (!options.panelView) options.panelView = std::make_shared<HiddenPanelView>();
  if (!options.vocabulary) options.vocabulary = &VocabularyDB::shared();
  if (!options.history) options.history = &SessionStore::shared();
  // The default pause sleeps the calling thread. That is why typing normally runs on
  // keystrokeQueue_.
  if (!options.pause) options.pause = [](Duration d) { std::this_thread::sleep_for(d); };
  return options;
}

std::mutex& sharedMutex() {
  static std::mutex mutex;
  return mutex;
}

// shared() reads these options once, when its static is first initialized. configureShared
// therefore affects the shared session only if it is called before the first shared().
RecordingSession::Options& sharedOptions() {
  static RecordingSession::Options options;
  return options;
}

// The last `limit` characters of `text` after "…", when it has more.
std::string tailWithEllipsis(const std::string& text, std::size_t limit) {
  std::vector<std::size_t> bounds = Text::graphemeBoundaries(text);
  std::size_t count = bounds.size() - 1;
  if (count <= limit) return text;
  return "…" + text.substr(bounds[count - limit]);
}

}  // namespace

// The session as the field reads and the after-paste watch see it. It may
// outlive the session (reads in flight hold it): then it answers an empty
// utterance and does nothing.
class RecordingSession::Host final : public PasteWatch::Host {
 public:
  explicit Host(RecordingSession* session) : session_(session) {}
  void detach() { session_ = nullptr; }

  UtteranceFields utterance() override {
    // With the session detached, reads see orphan_, a default Utterance, so late callbacks read
    // empty fields.
    Utterance& u = session_ ? session_->utterance_ : orphan_;
    return {u.bundleID,       u.selection,    u.context,       u.windowTitle,  u.screenTerms,
            u.screenText,     u.pastedText,   u.processedText, u.commitAt,     u.userEditing,
            u.editedSnapshot, u.insertionAround, u.pasteID,    u.entryID};
  }
  std::optional<TimePoint> recordingStartedAt() override {
    return session_ ? session_->recordingStartedAt_ : std::nullopt;
  }
  void resetUtterance() override {
    if (session_) session_->utterance_ = Utterance{};
  }
  void userEditBegan() override {
    if (!session_) return;
    RecordingSession& s = *session_;
    // Stopping the active task makes its pending results fail isCurrent. A refining dictation is
    // dropped so it pastes nothing over the user's edit.
    if (s.activeTask_) s.activeTask_->cancel->request_stop();
    s.preSend_.cancel();
    if (s.state_ == RecognitionState::refining) {
      s.setState(RecognitionState::idle);
      s.floatingPanel_.fadeOut();
    }
  }

 private:
  RecordingSession* session_;
  Utterance orphan_;
};

RecordingSession& RecordingSession::shared() {
  // The session is created with new and never destroyed, so references returned by shared() stay
  // valid.
  static RecordingSession* session = [] {
    std::lock_guard lock(sharedMutex());
    return new RecordingSession(sharedOptions());
  }();
  return *session;
}

void RecordingSession::configureShared(Options options) {
  std::lock_guard lock(sharedMutex());
  sharedOptions() = std::move(options);
}

RecordingSession::RecordingSession() : RecordingSession(Options{}) {}

// The preSend_ callbacks capture this. They are only valid because preSend_ is a member and dies
// with the session.
RecordingSession::RecordingSession(Options options)
    : options_(withDefaults(std::move(options))),
      engineQueue_(std::make_unique<SerialQueue>("Engine")),
      keystrokeQueue_(std::make_unique<SerialQueue>("Keystrokes")),
      floatingPanel_(options_.panelView),
      preSend_(PreSendController::Session{
          .returnKeyPressed = [this] { returnKeyPressed(); },
          .endAfterPasteWatch = [this] { endAfterPasteWatch(); },
      }) {
  // Host needs this, so it is made in the body. PasteWatch gets only a weak pointer to it.
  host_ = std::make_shared<Host>(this);
  pasteWatch_ = std::make_unique<PasteWatch>(std::weak_ptr<PasteWatch::Host>(host_), *options_.vocabulary,
                                             *options_.history, [] { return AppSettings::shared().sessionBlacklist(); });
}

RecordingSession::~RecordingSession() {
  // Order matters: dropping alive_ first disarms every queued main-queue callback. The watch goes
  // before the host is detached, and detaching makes in-flight field reads see an empty utterance.
  alive_.reset();
  pasteWatch_.reset();
  host_->detach();
  if (activeTask_) activeTask_->cancel->request_stop();
  // The queue drains: a stop queued by cancel() still lets the microphone go.
  engineQueue_.reset();
  keystrokeQueue_.reset();
}

DictationEngine& RecordingSession::dictationEngine() {
  // AI clients' transcriptions may ask from a worker thread.
  std::call_once(engineOnce_, [this] { engine_ = std::make_shared<DictationEngine>(); });
  return *engine_;
}

// ---- State ----

void RecordingSession::setState(RecognitionState state) {
  RecognitionState old = state_;
  state_ = state;
  // These flags mirror the state for readers outside the main queue.
  refiningFlag_ = state == RecognitionState::refining;
  recordingFlag_ = state == RecognitionState::recording;
  if (old != state) NotificationCenter::shared().post(stateChangedNotification);
  if (old == RecognitionState::recording) {
    if (state == RecognitionState::recording) return;
    // Any move away from recording restores the system audio and stops the live timer. Staying in
    // recording changes nothing.
    SystemAudioMuter::restoreInBackground();
    liveTimer_.cancel();
  }
  // An agent still waiting when the session returns to idle is told that the dictation was
  // cancelled.
  if (state == RecognitionState::idle && old != RecognitionState::idle && agentSink_) {
    takeAgentSink(AgentError{agentCancelledMessage});
  }
}

void RecordingSession::takeAgentSink(Result<std::string, AgentError> result) {
  if (!agentSink_) return;
  // The sink is moved out and cleared before the call, so a sink that re-enters the session finds
  // none and cannot be called twice.
  AgentSink sink = std::move(agentSink_);
  agentSink_ = nullptr;
  sink(std::move(result));
}

// ---- Starting and stopping ----

void RecordingSession::start(HotkeyMode mode) {
  // Only an idle session starts. A pending auto-send is cancelled, except for an agent's
  // dictation.
  if (state_ != RecognitionState::idle) return;
  if (!agentSink_) preSend_.cancel();

  utterance_ = Utterance{};
  switch (mode) {
    case HotkeyMode::dictate:
    case HotkeyMode::live: utterance_.intent = VoiceIntent::dictate; break;
    case HotkeyMode::command: utterance_.intent = VoiceIntent::command; break;
    case HotkeyMode::translate: utterance_.intent = VoiceIntent::translate; break;
    case HotkeyMode::amend:
      utterance_.intent = VoiceIntent::command;
      utterance_.amend = true;
      break;
  }
  // The bundle ID captured here is later compared with the front app to choose between pasting and
  // copying.
  utterance_.bundleID = frontBundleID();
  activeTask_.reset();

  AppSettings& settings = AppSettings::shared();
  log().info("START {} (engine: {})", pub(std::string(toString(utterance_.intent))),
             pub(std::string(settings.sttEngineType() == STTEngineType::cloud ? "cloud" : "apple")));
  setState(RecognitionState::recording);
  recordingStartedAt_ = Clock::shared().now();

  beginContextCapture(settings.useFocusedContext(), mode == HotkeyMode::command);

  FloatingPanelModel& model = floatingPanel_.model();
  model.setAudioLevel(0);
  model.setRefining(false);
  model.setPartialText(FloatingPanel::trimmedOrNil(recordingBanner()));
  model.setToastText(std::nullopt);
  model.setErrorText(std::nullopt);
  floatingPanel_.show();

  DictationEngine& engine = dictationEngine();
  hasActiveEngine_ = true;
  if (mode == HotkeyMode::live) startLiveMode();

  std::weak_ptr<Alive> weak = alive_;
  engine.setOnAudioLevel([this, weak](float level) {
    if (!weak.lock()) return;
    audioLevelProvider_.update(level);
    refreshRecordingHUD();
  });
  engine.setOnPartialTranscript([this, weak](const std::string& text) {
    if (!weak.lock()) return;
    if (!utterance_.live) utterance_.partialTranscript = text;
    refreshRecordingHUD();
  });

  std::string language = settings.selectedLanguage();
  bool keep = settings.shouldLog(utterance_.bundleID);
  bool preview = settings.showsTextWhileSpeaking() && !utterance_.live;

  // Each start, stop and cancel increments engineStart_. engineStarted compares its op with the
  // current value to tell whether the start was overtaken.
  std::uint64_t op = ++engineStart_;
  std::shared_ptr<DictationEngine> enginePtr = engine_;
  // Everything the block uses is captured by value, because the block runs on the engine queue.
  engineQueue_->async([this, weak, op, enginePtr, language, keep, preview] {
    std::optional<std::string> errorText;
    std::optional<STTError> sttError;
    try {
      enginePtr->startRecording(language, keep, preview);
    } catch (const STTError& e) {
      sttError = e;
    } catch (const std::exception& e) {
      errorText = e.what();
    }
    MainQueue::shared().async([this, weak, op, errorText, sttError] {
      if (weak.lock()) engineStarted(op, errorText, sttError);
    });
  });
}

void RecordingSession::engineStarted(std::uint64_t op, const std::optional<std::string>& errorText,
                                     const std::optional<STTError>& sttError) {
  // A start overtaken by a stop or cancel changes nothing.
  if (engineStart_ != op || state_ != RecognitionState::recording) return;
  if (!errorText && !sttError) {
    // The sound server answers on the muter's thread, never here.
    if (AppSettings::shared().muteSystemAudioWhileRecording()) SystemAudioMuter::muteInBackground();
    return;
  }
  std::string description = sttError ? sttError->errorDescription() : *errorText;
  log().error("Failed to start: {}", pub(description));
  // The agent hears the short error before the state change, because setState(idle) would
  // otherwise report a cancellation.
  if (agentSink_) {
    takeAgentSink(AgentError{sttError ? sttError->shortText() : "Recording failed to start"});
  }
  setState(RecognitionState::idle);
  hasActiveEngine_ = false;
  recordingStartedAt_.reset();
  showNotice(sttError ? sttError->shortText() : "Recording failed", true, kStartErrorSeconds);
  NotificationCenter::shared().post(sttErrorNotification,
                                    {{"message", sttError ? sttError->shortText() : *errorText}});
}

void RecordingSession::beginContextCapture(bool wantBefore, bool wantSelection) {
  AppSettings& settings = AppSettings::shared();
  DictationContext::beginContextCapture(host_, wantBefore, wantSelection, settings.useScreenTerms(),
                                        settings.sessionBlacklist());
}

// Precedence runs live, then agent, then live unavailable, then amend, then intent. A plain
// dictation shows no banner.
std::optional<std::string> RecordingSession::recordingBanner() const {
  if (utterance_.live) {
    std::string banner = "Live — pause and it's written · " + keyCombination({Key::fn, Key::control}) + " to finish";
    if (utterance_.liveNotice) {
      banner += "\n" + L("Recording other people? Let them know and get their consent first.",
                         "录到别人？请先告诉对方并征得同意。");
    }
    return banner;
  }
  if (agentSink_) return "Dictating for your AI — " + keyCombination({Key::fn, Key::control}) + " when done";
  if (utterance_.liveUnavailable) return std::string("Live mode isn't available with this engine — dictating normally");
  if (utterance_.amend) return std::string("✎ Change the last dictation — say how");
  switch (utterance_.intent) {
    case VoiceIntent::dictate: return std::nullopt;
    case VoiceIntent::command: return std::string("✦ Command — say what to do");
    case VoiceIntent::translate: return "Translate → " + AppSettings::shared().translationTarget();
  }
  return std::nullopt;
}

void RecordingSession::refreshRecordingHUD() {
  if (state_ != RecognitionState::recording) return;
  std::optional<std::string> banner = recordingBanner();
  // The partial transcript keeps its last 50 graphemes under a banner and its last 90 without one.
  std::string partial = tailWithEllipsis(utterance_.partialTranscript, banner ? 50 : 90);
  std::string text;
  if (partial.empty()) {
    text = banner.value_or("");
  } else if (banner) {
    text = *banner + "\n" + partial;
  } else {
    text = partial;
  }
  FloatingPanelModel& model = floatingPanel_.model();
  model.setAudioLevel(audioLevelProvider_.smoothedLevel.get());
  model.setRefining(false);
  model.setPartialText(FloatingPanel::trimmedOrNil(text));
  model.setToastText(std::nullopt);
  model.setErrorText(std::nullopt);
}

void RecordingSession::hotkeyModeChanged(HotkeyMode mode) {
  // Mode changes are ignored once recording has ended and during an agent's dictation. Amend
  // applies only once, and not in live mode.
  if (state_ != RecognitionState::recording || agentSink_) return;
  switch (mode) {
    case HotkeyMode::amend:
      if (utterance_.live || utterance_.amend) return;
      log().info("Intent → amend");
      utterance_.amend = true;
      utterance_.intent = VoiceIntent::command;
      refreshRecordingHUD();
      return;
    case HotkeyMode::live: startLiveMode(); return;
    case HotkeyMode::dictate: utterance_.amend = false; switchIntent(VoiceIntent::dictate); return;
    case HotkeyMode::command: utterance_.amend = false; switchIntent(VoiceIntent::command); return;
    case HotkeyMode::translate: utterance_.amend = false; switchIntent(VoiceIntent::translate); return;
  }
}

void RecordingSession::switchIntent(VoiceIntent intent) {
  if (utterance_.intent == intent || utterance_.live) return;
  log().info("Intent → {}", pub(std::string(toString(intent))));
  utterance_.intent = intent;
  // Switching to command captures the selection but not the text before it.
  if (intent == VoiceIntent::command) beginContextCapture(false, true);
  refreshRecordingHUD();
}

void RecordingSession::stop() {
  if (state_ != RecognitionState::recording) return;
  log().info("STOP");
  if (utterance_.live) {
    stopLiveRecording();
    return;
  }
  setState(RecognitionState::refining);
  utterance_.partialTranscript.clear();
  FloatingPanelModel& model = floatingPanel_.model();
  model.setAudioLevel(0);
  model.setRefining(true);
  model.setPartialText(std::nullopt);
  model.setToastText(std::nullopt);
  model.setErrorText(std::nullopt);
  // Each stop creates a new task id and cancel source. cancel and userEditBegan stop it through
  // activeTask_.
  Task task{++nextTaskID_, std::make_shared<CancelSource>()};
  activeTask_ = task;
  finishDictation(task);
}

void RecordingSession::cancel() {
  log().info("CANCEL");
  if (activeTask_) activeTask_->cancel->request_stop();
  activeTask_.reset();
  // Bumping both counters makes in-flight live callbacks and engine starts stale. The engine stop
  // is queued behind any start still running on the engine queue.
  ++liveGeneration_;
  std::uint64_t op = ++engineStart_;
  (void)op;
  if (hasActiveEngine_ && engine_) {
    std::shared_ptr<DictationEngine> engine = engine_;
    engineQueue_->async([engine] { engine->stopRecording(); });
  }
  hasActiveEngine_ = false;
  recordingStartedAt_.reset();
  setState(RecognitionState::idle);
  floatingPanel_.fadeOut();
  utterance_ = Utterance{};
}

// ---- Finishing ----

bool RecordingSession::isCurrent(const Task& task) const {
  // A result counts only while its task is uncancelled and the session is still refining.
  return !task.cancelled() && state_ == RecognitionState::refining;
}

void RecordingSession::finishDictation(Task task) {
  std::string context = utterance_.context;
  std::vector<std::string> terms = utterance_.screenTerms;
  std::shared_ptr<DictationEngine> engine = hasActiveEngine_ ? engine_ : nullptr;

  // The stop is the newest engine operation: the next start waits for it.
  ++engineStart_;
  std::weak_ptr<Alive> weak = alive_;
  // The work makes three hops: the engine stop on the engine queue, a check on the main queue, and
  // transcription on the global queue, with the result returned to the main queue.
  engineQueue_->async([this, weak, task, engine, context, terms] {
    std::optional<StoppedRecording> stopped;
    if (engine) {
      if (auto pcm = engine->stopRecording()) stopped = engine->stoppedRecording(std::move(*pcm));
    }
    MainQueue::shared().async([this, weak, task, engine, context, terms, stopped = std::move(stopped)]() mutable {
      if (!weak.lock() || task.cancelled()) return;
      if (!engine || !stopped) {
        // With no engine or no recorded audio, the text is empty, which leads to nothingHeard.
        transcribed(task, context, engine != nullptr, std::string(), std::nullopt, false, std::nullopt);
        return;
      }
      GlobalQueue::shared().async(
          [this, weak, task, engine, context, terms, stopped = std::move(stopped)] {
            DictationEngine::Transcription t =
                engine->transcribe(*stopped, context, terms, task.cancel->get_token());
            std::optional<std::string> text;
            std::optional<STTError> error;
            if (t.result.ok()) {
              text = t.result.text();
            } else {
              error = t.result.error();
            }
            bool kept = t.keptID.has_value();
            std::optional<std::string> notice = t.result.fallbackNotice;
            MainQueue::shared().async([this, weak, task, context, text, error, kept, notice] {
              if (weak.lock()) transcribed(task, context, true, text, error, kept, notice);
            });
          });
    });
  });
}

void RecordingSession::transcribed(Task task, std::string context, bool hadEngine, std::optional<std::string> text,
                                   std::optional<STTError> error, bool kept,
                                   std::optional<std::string> fallbackNotice) {
  if (!isCurrent(task)) return;
  if (error) {
    std::string description = error->errorDescription();
    log().error("STT error: {}", pub(description.empty() ? error->shortText() : description));
    if (agentSink_) takeAgentSink(AgentError{error->shortText()});
    showTranscriptionError(*error, kept);
    NotificationCenter::shared().post(sttErrorNotification, {{"message", error->shortText()}});
    return;
  }
  std::string transcript = text.value_or("");
  // The notice belongs to the session's own engine's recognition only.
  if (!hadEngine) fallbackNotice.reset();
  if (Text::trimmingWhitespaceAndNewlines(transcript).empty()) {
    // The hint appears only when the recording lasted at least minRecordingDuration. A shorter one
    // just fades the panel.
    bool hint = recordingStartedAt_ &&
                std::chrono::duration<double>(Clock::shared().now() - *recordingStartedAt_).count() >=
                    minRecordingDuration;
    nothingHeard(hint);
    return;
  }
  std::optional<std::string> bundleID = utterance_.bundleID;
  VoiceIntent intent = utterance_.intent;
  AppSettings& settings = AppSettings::shared();
  if (intent == VoiceIntent::dictate) {
    // A snippet match skips vocabulary, punctuation and refinement entirely.
    if (auto snippet = SnippetMatch::match(transcript, settings.snippets())) {
      insertSnippet(snippet->text, bundleID);
      endTaskIfStillRefining(task);
      return;
    }
  }
  VocabularyDB::Applied applied = options_.vocabulary->apply(transcript);
  // Each correction the vocabulary applied is learned again with weight 1.0 from the "usage"
  // source.
  for (const auto& pair : applied.applied) options_.vocabulary->learn(pair.original, pair.corrected, 1.0, "usage");
  std::string processed = normalizePunctuation(SpokenURL::normalize(applied.text), true);

  // Command and translate intents go to the selection path. Only dictation is delivered from here.
  if (intent != VoiceIntent::dictate) {
    runSelectionIntent(task, processed, bundleID);
    return;
  }
  std::optional<AppProfile> profile;
  if (bundleID) profile = AppProfileStore::shared().profile(*bundleID);
  if (settings.dictationOutputMode() == DictationOutputMode::raw) {
    // In raw mode the delivered text and the recorded raw text are the same.
    deliver(processed, processed, bundleID, profile, fallbackNotice);
    endTaskIfStillRefining(task);
    return;
  }
  (void)context;
  refineAndDeliver(task, processed, bundleID, profile, fallbackNotice);
}

void RecordingSession::refineAndDeliver(Task task, std::string processed, std::optional<std::string> bundleID,
                                        std::optional<AppProfile> profile,
                                        std::optional<std::string> fallbackNotice) {
  DictationPrompt::Situation situation = promptSituation();
  std::string before = utterance_.context;
  AppSettings::Snapshot snapshot = AppSettings::shared().snapshot();
  std::weak_ptr<Alive> weak = alive_;
  GlobalQueue::shared().async([this, weak, task, processed, bundleID, profile, fallbackNotice, situation, before,
                               snapshot] {
    // A refiner of its own: the session may be gone before the reply is.
    LLMRefiner::Refined refined = LLMRefiner().refine(processed, before, situation, snapshot, task.cancel->get_token());
    MainQueue::shared().async([this, weak, task, processed, bundleID, profile, fallbackNotice, refined] {
      if (!weak.lock() || !isCurrent(task)) return;
      if (refined.note) log().error("LLM error: {}", pub(*refined.note));
      std::string final = trimDanglingPunctuation(normalizeCJKSpacing(refined.text), true);
      // An empty refined result falls back to the processed transcript.
      if (final.empty()) final = processed;
      std::vector<std::string> notices;
      if (fallbackNotice) notices.push_back(*fallbackNotice);
      if (refined.note) notices.push_back(kCleanupOffline);
      std::optional<std::string> notice;
      if (!notices.empty()) {
        notice = notices.front();
        // Notices are joined with " · ". For example, an engine fallback notice together with a
        // refiner error yields the fallback text, " · ", then kCleanupOffline.
        for (std::size_t i = 1; i < notices.size(); ++i) *notice += " · " + notices[i];
      }
      deliver(final, processed, bundleID, profile, notice);
      endTaskIfStillRefining(task);
    });
  });
}

void RecordingSession::endTaskIfStillRefining(const Task& task) {
  if (task.cancelled() || state_ != RecognitionState::refining) return;
  setState(RecognitionState::idle);
  hasActiveEngine_ = false;
  recordingStartedAt_.reset();
  floatingPanel_.fadeOut();
}

DictationPrompt::Situation RecordingSession::promptSituation() {
  DictationPrompt::Situation situation;
  situation.app = frontAppName().value_or("");
  if (AppSettings::shared().shouldLog(utterance_.bundleID)) {
    // Up to 3 dictation entries from the last 900 s are fetched. They are walked from the back of
    // the returned list, and only non-empty ones from an app of the same name are kept.
    TimePoint since = Clock::shared().now() - std::chrono::duration_cast<TimePoint::duration>(Duration(kRecentWindow));
    SessionStore& store = *options_.history;
    std::vector<TranscriptEntry> entries =
        store.queue().sync([&] { return store.recentEntries(since, EntryKind::dictation, false, 3); });
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      if (it->appName && *it->appName == situation.app && !it->finalText.empty()) {
        situation.recent.push_back(it->finalText);
      }
    }
  }
  situation.window = utterance_.windowTitle;
  situation.screen = utterance_.screenText;
  return situation;
}

void RecordingSession::showTranscriptionError(const STTError& error, bool saved) {
  utterance_ = Utterance{};
  setState(RecognitionState::idle);
  refiningFlag_ = false;
  // The saved suffix is added when the engine kept the recording.
  showNotice(error.shortText() + (saved ? kSavedSuffix : ""), true, kTranscriptionErrorSeconds);
  hasActiveEngine_ = false;
}

void RecordingSession::nothingHeard(bool showHint) {
  setState(RecognitionState::idle);
  utterance_ = Utterance{};
  hasActiveEngine_ = false;
  recordingStartedAt_.reset();
  if (showHint) {
    showNotice(kDidntCatchThat, false, kNothingHeardSeconds);
  } else {
    floatingPanel_.fadeOut();
  }
}

void RecordingSession::showNotice(const std::string& text, bool asError, double seconds) {
  FloatingPanelModel& model = floatingPanel_.model();
  if (asError) {
    // An error leaves any toast text as it is. A toast clears the error.
    model.setErrorText(text);
  } else {
    model.setToastText(text);
    model.setErrorText(std::nullopt);
  }
  // The panel is shown if needed and then hidden after `seconds`.
  if (!floatingPanel_.isVisible()) floatingPanel_.show();
  floatingPanel_.hide(seconds);
}

// ---- Delivering ----

std::optional<std::string> RecordingSession::frontBundleID() const {
  auto app = Workspace::shared()->frontmostApplication();
  if (!app || app->bundleIdentifier.empty()) return std::nullopt;
  return app->bundleIdentifier;
}

std::optional<std::string> RecordingSession::frontAppName() const {
  auto app = Workspace::shared()->frontmostApplication();
  if (!app || app->localizedName.empty()) return std::nullopt;
  return app->localizedName;
}

bool RecordingSession::frontIs(const std::optional<std::string>& bundleID) const {
  // Two nullopt values compare equal, so an app without an identifier matches an utterance that
  // recorded none.
  return frontBundleID() == bundleID;
}

std::optional<std::string> RecordingSession::recordHistory(const std::optional<std::string>& bundleID,
                                                           const std::string& raw, const std::string& text) {
  return options_.history->record(bundleID, frontAppName(), raw, text, false, EntryKind::dictation, std::nullopt);
}

void RecordingSession::deliver(const std::string& text, const std::string& raw,
                               const std::optional<std::string>& bundleID, const std::optional<AppProfile>& profile,
                               const std::optional<std::string>& notice) {
  // An agent takes the text instead of any paste, and the history is still written.
  if (agentSink_) {
    takeAgentSink(text);
    recordHistory(bundleID, raw, text);
    lastOutput_ = text;
    reset();
    floatingPanel_.fadeOut();
  } else if (frontIs(bundleID)) {
    std::weak_ptr<Alive> weak = alive_;
    // The paste watch starts only after a posted keystroke. The pasted text, raw text, commit
    // time, entry ID and paste ID are then in the utterance before the text around the insertion
    // point is read.
    paste(text, [this, weak, text, raw, bundleID, profile, notice](bool posted) {
      if (!weak.lock()) return;
      if (posted) {
        lastOutput_ = text;
        lastPaste_ = LastPaste{text, bundleID, Clock::shared().now(), false};
        utterance_.pastedText = text;
        utterance_.processedText = raw;
        commit(text, bundleID, profile);
        utterance_.pasteID = Uuid::generate();
        captureInsertionAround(text);
      } else {
        copyInsteadOfPasting(text);
      }
      if (notice) showNotice(*notice, true, kNoticeSeconds);
    });
    // Returning here means the notice shows after the paste finishes and is shown only once.
    return;
  } else {
    copyInsteadOfPasting(text);
  }
  if (notice) showNotice(*notice, true, kNoticeSeconds);
}

void RecordingSession::commit(const std::string& text, const std::optional<std::string>& bundleID,
                              const std::optional<AppProfile>& profile) {
  setState(RecognitionState::idle);
  floatingPanel_.fadeOut();
  utterance_.commitAt = Clock::shared().now();
  hasActiveEngine_ = false;
  recordingStartedAt_.reset();
  log().info("Commit: {}", priv(text));

  std::string raw = utterance_.processedText.value_or(text);
  // The entry ID is kept so a learned edit can be written to this same history entry.
  utterance_.entryID = recordHistory(bundleID, raw, text);

  AppSettings& settings = AppSettings::shared();
  std::optional<std::pair<SendKeyType, double>> send;
  // Auto-send needs the global setting. Without a profile the global key and delay apply. A
  // profile must opt in, and its delay, when set, overrides the global one.
  if (settings.autoSend()) {
    if (!profile) {
      send = {settings.sendKey(), settings.autoSendDelay()};
    } else if (profile->autoSend) {
      send = {profile->sendKey, profile->autoSendDelay.value_or(settings.autoSendDelay())};
    }
  }
  if (!send) {
    log().info("Auto-send skipped (app={})", pub(bundleID.value_or("unknown")));
    return;
  }
  std::weak_ptr<Alive> weak = alive_;
  // The schedule is deferred by kAutoSendHandOff seconds.
  MainQueue::shared().asyncAfter(Duration(kAutoSendHandOff), [this, weak, send = *send, bundleID] {
    if (weak.lock()) preSend_.schedule(send.first, bundleID, send.second);
  });
}

void RecordingSession::captureInsertionAround(const std::string& text) {
  DictationContext::captureInsertionAround(host_, text, AppSettings::shared().sessionBlacklist());
}

// A snippet is not committed, so no paste watch and no auto-send follow it.
void RecordingSession::insertSnippet(const std::string& text, const std::optional<std::string>& bundleID) {
  log().info("Snippet");
  auto inserted = [this, text] {
    lastOutput_ = text;
    reset();
    floatingPanel_.fadeOut();
  };
  if (agentSink_) {
    takeAgentSink(text);
    inserted();
  } else if (frontIs(bundleID)) {
    std::weak_ptr<Alive> weak = alive_;
    paste(text, [this, weak, text, bundleID, inserted](bool posted) {
      if (!weak.lock()) return;
      if (!posted) {
        copyInsteadOfPasting(text);
        return;
      }
      lastPaste_ = LastPaste{text, bundleID, Clock::shared().now(), false};
      inserted();
    });
  } else {
    copyInsteadOfPasting(text);
  }
}

void RecordingSession::copyInsteadOfPasting(const std::string& text) {
  log().info("Frontmost app changed during refine — copying instead of pasting");
  copyToClipboard(text);
  reset();
  showNotice(kAppChangedCopied, false, kAppChangedSeconds);
}

// The panel is not faded here. Callers fade it or show a notice themselves.
void RecordingSession::reset() {
  setState(RecognitionState::idle);
  utterance_ = Utterance{};
  hasActiveEngine_ = false;
  recordingStartedAt_.reset();
}

// ---- Clipboard and keyboard ----

void RecordingSession::copyToClipboard(const std::string& text) {
  auto pasteboard = Pasteboard::shared();
  pasteboard->clearContents();
  // Unlike a lent paste, this text carries no transient marker, and nothing is given back
  // afterwards.
  pasteboard->writeItems({{{Pasteboard::plainTextType, text}}});
  lastOutput_ = text;
}

void RecordingSession::paste(const std::string& text, std::function<void(bool)> done) {
  // One at a time: a second text must not take the clipboard before the
  // first one's keystroke.
  if (pasting_) {
    // A queued paste starts when the current one's callback has run.
    waitingPastes_.emplace_back(text, std::move(done));
    return;
  }
  pasting_ = true;
  // The counter rises for each paste, and injectingFlag_ is raised while it is non-zero.
  injectingFlag_ = ++injectingCount_;
  // Terminals of the xterm family paste the primary selection, not the clipboard.
  const bool primary = terminalPasteKey(frontBundleID().value_or("")) == TerminalPaste::shiftInsert;
  std::weak_ptr<Alive> weak = alive_;
  auto lent = [this, weak, primary, done = std::move(done)]() mutable {
    if (weak.lock()) typePaste(primary, std::move(done));
  };
  if (!primary) {
    clipboardLoan_.lend(text, std::move(lent));
    return;
  }
  // Both the clipboard and the primary selection are lent, one after the other, before the keys
  // are typed.
  clipboardLoan_.lend(text, [this, weak, text, lent = std::move(lent)]() mutable {
    if (weak.lock()) primaryLoan_.lend(text, std::move(lent));
  });
}

namespace {

struct Typed {
  bool posted = false;
  // The layout to go back to, when the keystroke needed another one.
  std::optional<InputSource> previous;
};

// The keystroke of a paste, in an ASCII layout, after the pauses that let the
// new clipboard and layout settle. Touches the display and sleeps: never on
// the main thread but in tests.
Typed typePasteKeys(const std::function<void(Duration)>& pause) {
  Typed typed;
  auto sources = InputSources::shared();
  std::optional<InputSource> current = sources->current();
  // An unknown layout, or one not known to be ASCII-capable, is replaced. previous is recorded
  // even when no ASCII layout is available.
  if (!current || current->asciiCapable != true) {
    typed.previous = current;
    if (auto ascii = preferredASCIIInputSource(*sources)) {
      sources->select(*ascii);
      pause(kPause);
    }
  }
  pause(kPause);
  auto synth = KeySynth::shared();
  bool posted = synth->post(KeySynth::keyV, true, KeySynth::commandFlag);
  // The key-up is posted even when the key-down failed. posted is true only if both were posted.
  typed.posted = synth->post(KeySynth::keyV, false, KeySynth::commandFlag) && posted;
  return typed;
}

}  // namespace

void RecordingSession::typePaste(bool primary, std::function<void(bool)> done) {
  std::weak_ptr<Alive> weak = alive_;
  auto typedKeys = [this, weak, primary, done = std::move(done)](Typed typed) {
    if (!weak.lock()) return;
    if (typed.posted) {
      // After a posted keystroke both loans give back after 0.6 s. After a failure they forget, so
      // the text stays.
      clipboardLoan_.giveBackAfter(Duration(kClipboardRestoreDelay));
      if (primary) primaryLoan_.giveBackAfter(Duration(kClipboardRestoreDelay));
    } else {
      // The text stays on the clipboard for the user to paste by hand.
      log().error("Paste: the keystroke could not be posted; the text stays on the clipboard");
      clipboardLoan_.forget();
      if (primary) primaryLoan_.forget();
    }
    if (typed.previous) {
      auto selectPrevious = [previous = *typed.previous] { InputSources::shared()->select(previous); };
      // The layout is restored from the same place the keys were typed, 0.3 s later.
      if (options_.typeInPlace) {
        MainQueue::shared().asyncAfter(Duration(kInputSourceRestoreDelay), selectPrevious);
      } else {
        keystrokeQueue_->asyncAfter(Duration(kInputSourceRestoreDelay), selectPrevious);
      }
    }
    MainQueue::shared().asyncAfter(Duration(kInjectionWindow), [this, weak] {
      if (weak.lock()) endInjection();
    });
    // Still pasting while the answer is handled: a paste it asks for waits its turn.
    done(typed.posted);
    if (!weak.lock()) return;
    pasting_ = false;
    if (!waitingPastes_.empty()) {
      auto [text, next] = std::move(waitingPastes_.front());
      waitingPastes_.pop_front();
      // The next waiting paste starts only after this one's callback, keeping the clipboard in
      // paste order.
      paste(text, std::move(next));
    }
  };
  // typeInPlace types on the calling thread and pauses there.
  if (options_.typeInPlace) {
    typedKeys(typePasteKeys(options_.pause));
    return;
  }
  keystrokeQueue_->async([pause = options_.pause, typedKeys = std::move(typedKeys)] {
    Typed typed = typePasteKeys(pause);
    MainQueue::shared().async([typedKeys, typed] { typedKeys(typed); });
  });
}

void RecordingSession::endInjection() {
  // The count never drops below 0. Two overlapping pastes keep the flag up until the second
  // paste's window has also ended.
  injectingCount_ = std::max(injectingCount_ - 1, 0);
  injectingFlag_ = injectingCount_;
}

void RecordingSession::markLastPasteTouched() {
  if (lastPaste_) lastPaste_->touched = true;
}

void RecordingSession::userStartedEditing() { pasteWatch_->userStartedEditing(); }

bool RecordingSession::isWatchingPaste() { return pasteWatch_->isWatchingPaste(); }

void RecordingSession::scheduleFieldSnapshot() { pasteWatch_->scheduleFieldSnapshot(); }

void RecordingSession::returnKeyPressed() { pasteWatch_->returnKeyPressed(); }

// Clears the last paste and the utterance, and drops a pending field read, when the message is
// sent.
void RecordingSession::endAfterPasteWatch() {
  lastPaste_.reset();
  utterance_ = Utterance{};
  pasteWatch_->cancelSnapshot();
}

void RecordingSession::pasteLastOutput(const std::string& text) {
  std::weak_ptr<Alive> weak = alive_;
  waitForModifierRelease([this, weak, text] {
    // The paste goes out only after the modifier keys are released, and only while the session is
    // idle.
    if (!weak.lock() || state_ != RecognitionState::idle) return;
    paste(text, [this, weak, text](bool posted) {
      if (weak.lock() && posted) lastPaste_ = LastPaste{text, frontBundleID(), Clock::shared().now(), false};
    });
  });
}

}  // namespace sayloom
