#pragma once
// The dictation controller: one object on the main thread that owns a
// dictation from the hotkey that starts it until its text is pasted and
// committed. Engine starts and stops run in order on the engine's own queue;
// recognition and clean-up run on workers and come back to the main queue,
// where every result is dropped unless its dictation is still the current one.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/AudioLevelProvider.h"
#include "audio/RecordingArchive.h"
#include "audio/SpeechTranscriber.h"
#include "cleanup/DictationPrompt.h"
#include "cleanup/LLMRefiner.h"
#include "cleanup/VoiceIntent.h"
#include "core/AgentError.h"
#include "core/AppProfileStore.h"
#include "core/HotkeyMode.h"
#include "core/SharedTypes.h"
#include "platform/dispatch/CancelToken.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Result.h"
#include "platform/dispatch/Timer.h"
#include "session/DictationContext.h"
#include "session/FloatingPanel.h"
#include "session/FocusedTextReader.h"
#include "session/PasteboardSnapshot.h"
#include "session/PasteWatch.h"
#include "session/PreSendController.h"

namespace sayloom {

class DictationEngine;
class SerialQueue;
class SessionStore;
class VocabularyDB;

enum class RecognitionState { idle, recording, refining };

// Everything known about the current or last dictation.
struct Utterance {
  std::optional<std::string> pastedText;  // set: the after-paste watch is on
  std::optional<std::string> processedText;
  std::optional<TimePoint> commitAt;
  bool userEditing = false;
  std::string partialTranscript;
  std::string context;  // text before the caret at the start
  std::vector<std::string> screenTerms;
  std::string windowTitle;
  std::string screenText;
  std::optional<std::string> editedSnapshot;
  std::optional<FocusedTextReader::TextAround> insertionAround;
  std::optional<std::string> pasteID;
  VoiceIntent intent = VoiceIntent::dictate;
  // nullopt: not read or unreadable; "": nothing selected or not allowed.
  std::optional<std::string> selection;
  std::optional<std::string> bundleID;
  bool live = false;
  bool liveUnavailable = false;
  bool liveNotice = false;
  bool amend = false;
  std::optional<std::string> entryID;
};

class RecordingSession final {
 public:
  struct LastPaste {
    std::string text;
    std::optional<std::string> bundleID;
    TimePoint at;
    bool touched = false;
  };
  using AgentSink = std::function<void(Result<std::string, AgentError>)>;

  // What the session works with; the defaults are the process's own stores
  // and an inert panel window until the app installs the real one.
  struct Options {
    std::shared_ptr<FloatingPanelView> panelView;
    VocabularyDB* vocabulary = nullptr;  // VocabularyDB::shared()
    SessionStore* history = nullptr;     // SessionStore::shared()
    // The paste's short blocking pauses (real time; tests may record them).
    std::function<void(Duration)> pause;
    // The pauses and the keystroke run on the session's keystroke thread,
    // the main loop going on meanwhile; tests may run them in place.
    bool typeInPlace = false;
  };

  static constexpr const char* stateChangedNotification = "Sayloom.StateChanged";
  static constexpr const char* sttErrorNotification = "Sayloom.STTError";
  static constexpr double minRecordingDuration = 0.4;
  static constexpr double amendWindow = 600;
  static constexpr double editLearningWindow = 600;
  static constexpr const char* agentCancelledMessage = "No speech was captured, or the dictation was cancelled";

  // Made on first use with the options configured before (or the defaults).
  static RecordingSession& shared();
  static void configureShared(Options options);

  RecordingSession();
  explicit RecordingSession(Options options);
  ~RecordingSession();
  RecordingSession(const RecordingSession&) = delete;
  RecordingSession& operator=(const RecordingSession&) = delete;

  // State; every write runs the side effects (flags, notification, unmute,
  // an AI client's failure answer), also when the value does not change.
  RecognitionState state() const { return state_; }
  void setState(RecognitionState state);

  DictationEngine& dictationEngine();
  FloatingPanel& floatingPanel() { return floatingPanel_; }
  PreSendController& preSendController() { return preSend_; }
  Utterance& utterance() { return utterance_; }
  const std::optional<std::string>& lastOutput() const { return lastOutput_; }
  const std::optional<LastPaste>& lastPaste() const { return lastPaste_; }
  std::optional<TimePoint> recordingStartedAt() const { return recordingStartedAt_; }

  // Read by the key monitor off the main thread.
  bool isInjecting() const { return injectingFlag_.load() > 0; }
  bool isRefining() const { return refiningFlag_.load(); }
  bool isRecording() const { return recordingFlag_.load(); }

  // Starting and stopping.
  void start(HotkeyMode mode);
  void stop();
  void cancel();
  void hotkeyModeChanged(HotkeyMode mode);
  void switchIntent(VoiceIntent intent);
  std::optional<std::string> recordingBanner() const;
  void refreshRecordingHUD();

  // A dictation for an AI client: set before start(); answered once.
  void setAgentSink(AgentSink sink) { agentSink_ = std::move(sink); }
  bool hasAgentSink() const { return static_cast<bool>(agentSink_); }

  // Finishing and delivering.
  DictationPrompt::Situation promptSituation();
  void showTranscriptionError(const STTError& error, bool saved);
  void nothingHeard(bool showHint);
  void deliver(const std::string& text, const std::string& raw, const std::optional<std::string>& bundleID,
               const std::optional<AppProfile>& profile, const std::optional<std::string>& notice);
  void insertSnippet(const std::string& text, const std::optional<std::string>& bundleID);
  void copyInsteadOfPasting(const std::string& text);
  void reset();
  void commit(const std::string& text, const std::optional<std::string>& bundleID,
              const std::optional<AppProfile>& profile);
  void captureInsertionAround(const std::string& text);

  // The clipboard and the keyboard.
  void copyToClipboard(const std::string& text);
  // Calls `done` on the main queue with false when the keystroke could not
  // be posted: nothing was pasted and the text stays on the clipboard. The
  // main thread neither waits for the clipboard's owner nor sleeps.
  void paste(const std::string& text, std::function<void(bool posted)> done);
  void typePaste(bool primary, std::function<void(bool posted)> done);
  void endInjection();
  void markLastPasteTouched();

  // The watch after a paste: the user's edits, Return, the snapshot.
  void userStartedEditing();
  bool isWatchingPaste();
  void scheduleFieldSnapshot();
  void returnKeyPressed();
  void endAfterPasteWatch();
  // Pastes the last result again once the modifiers are up, if still idle.
  void pasteLastOutput(const std::string& text);

  // Live mode: the text is typed at each pause while the user speaks.
  static constexpr const char* liveShownKey = "recordingNotice.liveShown";
  void startLiveMode();
  void liveTick();
  void enqueueLiveSegment(Bytes pcm, bool hasVoice, bool isFinal, std::optional<std::uint64_t> generation = {});
  void stopLiveRecording();
  // Vocabulary, spoken addresses and punctuation (plain), then the model's
  // clean-up (polished); `done` gets both on the main queue.
  void polish(const std::string& text, const std::string& before, bool keepFinalPeriod,
              std::function<void(std::string plain, std::string polished)> done);

  // A kept recording again, polished and put on the clipboard.
  void retranscribe(const RecordingArchive::Item& item);

  // For AI clients. They block the calling thread, which must not be the
  // main one, until the main queue has the answer; each answers once.
  Result<std::string, AgentError> dictateForAgent(double maxSeconds);
  // Types typedForAgent(text); nothing to type is an error.
  Result<void, AgentError> insertForAgent(std::string text);
  // What insertForAgent types of `text`: without its trailing line breaks.
  static std::string typedForAgent(std::string text);
  Result<std::string, AgentError> transcribeForAgent(const SpeechTranscriber::AudioSource& source);


 private:
  struct Alive {};
  class Host;
  struct Task {
    std::uint64_t id = 0;
    std::shared_ptr<CancelSource> cancel;
    bool cancelled() const { return cancel->stop_requested(); }
  };

  struct LiveJob;
  struct LiveQueue;
  struct LiveState {
    std::shared_ptr<LiveQueue> queue;
    std::vector<std::string> raw;
    std::vector<std::string> output;
    std::vector<std::string> unpasted;
    int failed = 0;
  };

  void beginContextCapture(bool wantBefore, bool wantSelection);
  void runLiveJob(std::shared_ptr<LiveQueue> queue);
  void liveJobTranscribed(std::shared_ptr<LiveQueue> queue, std::shared_ptr<LiveJob> job, std::string before,
                          std::string full, std::optional<std::string> text, std::optional<STTError> error);
  void liveJobDone(const std::shared_ptr<LiveQueue>& queue);
  void finishLive(const std::optional<std::string>& bundleID, std::optional<TimePoint> startedAt);
  void runSelectionIntent(Task task, const std::string& processed, const std::optional<std::string>& bundleID);
  void amendLastPaste(Task task, const std::string& instruction, const std::optional<std::string>& bundleID);
  void amendAnswered(Task task, LastPaste lp, std::optional<std::string> bundleID, LLMRefiner::Outcome outcome);
  // Whether the old text is now selected in the front field.
  void selectLastPaste(const LastPaste& lp, std::function<void(bool)> done);
  void postShiftLeft(std::size_t count);
  void askModel(Task task, const std::string& processed, const std::optional<std::string>& bundleID,
                VoiceIntent intent, std::optional<std::string> selection);
  void engineStarted(std::uint64_t op, const std::optional<std::string>& errorText,
                     const std::optional<STTError>& sttError);
  void finishDictation(Task task);
  void transcribed(Task task, std::string context, bool hadEngine, std::optional<std::string> text,
                   std::optional<STTError> error, bool kept, std::optional<std::string> fallbackNotice);
  void refineAndDeliver(Task task, std::string processed, std::optional<std::string> bundleID,
                        std::optional<AppProfile> profile, std::optional<std::string> fallbackNotice);
  void endTaskIfStillRefining(const Task& task);
  bool isCurrent(const Task& task) const;
  void showNotice(const std::string& text, bool asError, double seconds);
  std::optional<std::string> frontBundleID() const;
  std::optional<std::string> frontAppName() const;
  bool frontIs(const std::optional<std::string>& bundleID) const;
  std::optional<std::string> recordHistory(const std::optional<std::string>& bundleID, const std::string& raw,
                                           const std::string& text);
  void takeAgentSink(Result<std::string, AgentError> result);
  std::weak_ptr<Alive> alive() const { return alive_; }

  Options options_;
  std::shared_ptr<Alive> alive_ = std::make_shared<Alive>();
  // What the background field reads and the after-paste watch see of us.
  std::shared_ptr<Host> host_;
  std::unique_ptr<PasteWatch> pasteWatch_;
  std::once_flag engineOnce_;
  std::shared_ptr<DictationEngine> engine_;
  // Engine starts and stops, one at a time and in order.
  std::unique_ptr<SerialQueue> engineQueue_;
  std::unique_ptr<SerialQueue> keystrokeQueue_;
  bool pasting_ = false;
  std::deque<std::pair<std::string, std::function<void(bool)>>> waitingPastes_;
  std::atomic<int> injectingFlag_{0};
  std::atomic<bool> refiningFlag_{false};
  std::atomic<bool> recordingFlag_{false};
  AudioLevelProvider audioLevelProvider_;
  FloatingPanel floatingPanel_;
  PreSendController preSend_;
  RecognitionState state_ = RecognitionState::idle;
  bool hasActiveEngine_ = false;
  std::optional<Task> activeTask_;
  std::uint64_t nextTaskID_ = 0;
  std::uint64_t engineStart_ = 0;  // number of the newest engine operation
  int injectingCount_ = 0;
  std::optional<TimePoint> recordingStartedAt_;
  Utterance utterance_;
  std::optional<std::string> lastOutput_;
  std::optional<LastPaste> lastPaste_;
  std::uint64_t liveGeneration_ = 0;
  LiveState live_;
  Timer liveTimer_;
  AgentSink agentSink_;
  PasteboardLoan clipboardLoan_{[] { return Pasteboard::shared(); }};
  // The primary selection, lent to terminals that paste it.
  PasteboardLoan primaryLoan_{[] { return Pasteboard::primary(); }};
};

}  // namespace sayloom
