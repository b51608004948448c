// The dictation controller's other modes: commands and translations on a
// selection, amending the last dictation, live mode, a kept recording again,
// and dictation on behalf of an AI client.
#include <deque>
#include <future>

#include "audio/DictationEngine.h"
#include "audio/TranscriptPieces.h"
#include "audio/TranscriptionRequest.h"
#include "cleanup/Punctuation.h"
#include "cleanup/SpokenURL.h"
#include "cleanup/VocabularyDB.h"
#include "core/AppFamily.h"
#include "core/AppSettings.h"
#include "core/KeyNames.h"
#include "history/SessionStore.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/KeySynth.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/GlobalQueue.h"
#include "platform/dispatch/Log.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/store/Defaults.h"
#include "platform/text/EnumStrings.h"
#include "platform/text/Text.h"
#include "session/RecordingSession.h"
#include "session/SelectionCopy.h"

namespace sayloom {
namespace {

const Logger& log() {
  static const Logger logger("Recording");
  return logger;
}

// Limit in seconds handed to the model for a command or an amend; translations are started without
// a limit from here.
constexpr double kCommandTimeout = 30.0;
// How long notices stay up, in seconds: failures, nothing heard, a copied retranscription, and the
// amend's clipboard fallback.
constexpr double kFailureSeconds = 3.0;
constexpr double kNothingHeardSeconds = 1.2;
constexpr double kCopiedSeconds = 2.0;
constexpr double kAmendCopiedSeconds = 2.5;
// Seconds between live-mode polls of the engine for a segment that ends at a pause.
constexpr double kLiveTick = 0.25;
// Smallest PCM sizes in bytes that a live job must reach to be transcribed; a final segment may be
// shorter than a mid-run one, and anything smaller is dropped unsent.
constexpr std::size_t kLiveSegmentBytes = 16000;
constexpr std::size_t kLiveFinalBytes = 9600;
// Graphemes of earlier text sent as context with each live segment.
constexpr std::size_t kLiveContextCharacters = 500;
// Longest last paste, in graphemes, that selectLastPaste will select with one Shift+Left per
// character.
constexpr std::size_t kMaxSelectedByKeys = 2000;
// Seconds the own-injection window stays open after the Shift+Left keys are posted.
constexpr double kShiftLeftWindow = 0.3;

// Texts that name keys take them from the key table.
std::string pastesWhatYouSaid() {
  // Appended to a failed command's notice; the failure path stores the dictation in lastOutput_
  // for that key.
  return " — " + keyCombination({Key::control, Key::alt, Key::v}) + " pastes what you said";
}
// Shown when amendLastPaste finds no recent paste in the front app.
std::string nothingToChange() {
  return "Nothing dictated here to change — select text and use " +
         keyCombination({Key::fn, Key::control, Key::shift});
}
// Shown after retranscribe puts its result on the clipboard.
std::string copiedPastesIt() { return "Copied — " + keyCombination({Key::control, Key::alt, Key::v}) + " pastes it"; }
// Shown when an amend's answer could not replace the old text and went to the clipboard instead.
const char* const kChangeCopied = "Couldn't find the last dictation — the change is copied";

// Counts grapheme clusters, not bytes, so a multi-byte character is never cut; the boundaries list
// is taken to hold one more offset than there are clusters. Example: 600 clusters and n = 500 keep
// the text from bounds[100]; 300 clusters return the text whole.
std::string lastCharacters(const std::string& text, std::size_t n) {
  std::vector<std::size_t> bounds = Text::graphemeBoundaries(text);
  std::size_t count = bounds.size() - 1;
  if (count <= n) return text;
  return text.substr(bounds[count - n]);
}

// Concatenates with no separator, so any spacing between pieces must already be inside them.
std::string joined(const std::vector<std::string>& pieces) {
  std::string out;
  for (const auto& p : pieces) out += p;
  return out;
}

// Line feed through carriage return, plus the three Unicode line and paragraph break scalars.
bool isLineBreak(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// `text` without the line breaks at its end.
std::string withoutTrailingLineBreaks(std::string text) {
  // Each pass removes one trailing scalar until the last one is not a break or the text is empty.
  // Example: "ok\r\n" loses "\n", then "\r", and stops at "k".
  for (;;) {
    if (text.empty()) return text;
    // Walk back to the start of the last scalar.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    // Only one-, two- and three-byte scalars are decoded; a four-byte one leaves c at 0, which is
    // not a break, so the loop ends there.
    const auto* p = reinterpret_cast<const unsigned char*>(text.data() + start);
    std::size_t len = text.size() - start;
    char32_t c = 0;
    if (len == 1) {
      c = p[0];
    } else if (len == 2) {
      c = ((p[0] & 0x1F) << 6) | (p[1] & 0x3F);
    } else if (len == 3) {
      c = ((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    }
    if (!isLineBreak(c)) return text;
    // Erasing from the lead byte drops the whole scalar.
    text.erase(start);
  }
}

}  // namespace

// ---- Live mode ----

struct RecordingSession::LiveJob {
  // One cut segment plus copies of the utterance state taken when it was queued, so later changes
  // to utterance_ do not reach a waiting job.
  Bytes pcm;
  bool hasVoice = false;
  bool isFinal = false;
  // liveGeneration_ at queue time; once that moves on, the job belongs to an ended run and its
  // result is skipped.
  std::uint64_t generation = 0;
  std::string context;
  std::vector<std::string> terms;
  std::optional<std::string> bundleID;
  // Start of the recording; finishLive uses it to tell a too-short recording from one that heard
  // nothing.
  std::optional<TimePoint> startedAt;
  // Each job has its own cancel source; for the final job it also becomes activeTask_'s, so
  // cancelling the task reaches that transcription.
  std::shared_ptr<CancelSource> cancel = std::make_shared<CancelSource>();
};

// The jobs of one live run, done one after another in the order cut.
struct RecordingSession::LiveQueue {
  // Jobs run first in, first out; running stays true from runLiveJob until liveJobDone, so at most
  // one job per queue is in flight.
  std::deque<std::shared_ptr<LiveJob>> pending;
  bool running = false;
};

void RecordingSession::startLiveMode() {
  // Only from recording, and only once per utterance.
  if (utterance_.live || state_ != RecognitionState::recording) return;
  if (!hasActiveEngine_ || !engine_) {
    // Without an engine the HUD is only told that live mode is unavailable.
    utterance_.liveUnavailable = true;
    refreshRecordingHUD();
    return;
  }
  log().info("Live mode on");
  utterance_.live = true;
  Defaults& defaults = Defaults::standard();
  // The first-use notice is shown once ever: the flag is written the first time live mode turns
  // on.
  bool shown = defaults.getBool(liveShownKey).value_or(false);
  if (!shown) defaults.setBool(liveShownKey, true);
  utterance_.liveNotice = !shown;
  // Live output is plain dictation, never a command or amend; clearing lastPaste_ leaves an amend
  // nothing to change.
  utterance_.intent = VoiceIntent::dictate;
  utterance_.amend = false;
  lastPaste_.reset();
  engine_->stopPreview();
  // A new generation makes jobs of any earlier run that are still queued count as stale; state and
  // queue start fresh.
  ++liveGeneration_;
  live_ = LiveState{};
  live_.queue = std::make_shared<LiveQueue>();
  refreshRecordingHUD();
  std::weak_ptr<Alive> weak = alive_;
  // The weak check makes ticks after the session is gone do nothing.
  liveTimer_ = Timer::repeating(MainQueue::shared(), Duration(kLiveTick), [this, weak] {
    if (weak.lock()) liveTick();
  });
}

void RecordingSession::liveTick() {
  if (state_ != RecognitionState::recording || !engine_) return;
  // takeSegmentAtPause yields a segment only when one is ready; these are never final.
  if (auto segment = engine_->takeSegmentAtPause()) {
    enqueueLiveSegment(std::move(segment->pcm), segment->hasVoice, false);
  }
}

// `generation` defaults to the current one; stopLiveRecording passes the one captured at stop so
// the last segment is tied to the run it ends.
void RecordingSession::enqueueLiveSegment(Bytes pcm, bool hasVoice, bool isFinal,
                                          std::optional<std::uint64_t> generation) {
  if (!live_.queue) live_.queue = std::make_shared<LiveQueue>();
  auto job = std::make_shared<LiveJob>();
  job->pcm = std::move(pcm);
  job->hasVoice = hasVoice;
  job->isFinal = isFinal;
  job->generation = generation.value_or(liveGeneration_);
  // Context, screen terms, app and start time are copied now, at cut time.
  job->context = utterance_.context;
  job->terms = utterance_.screenTerms;
  job->bundleID = utterance_.bundleID;
  job->startedAt = recordingStartedAt_;
  // Only the current run's final job becomes the active task, with a fresh task id.
  if (isFinal && job->generation == liveGeneration_) activeTask_ = Task{++nextTaskID_, job->cancel};
  std::shared_ptr<LiveQueue> queue = live_.queue;
  queue->pending.push_back(job);
  // If a job is in flight, this one waits; liveJobDone starts it in order.
  if (!queue->running) runLiveJob(queue);
}

void RecordingSession::liveJobDone(const std::shared_ptr<LiveQueue>& queue) {
  queue->running = false;
  if (!queue->pending.empty()) runLiveJob(queue);
}

void RecordingSession::runLiveJob(std::shared_ptr<LiveQueue> queue) {
  queue->running = true;
  std::shared_ptr<LiveJob> job = queue->pending.front();
  queue->pending.pop_front();
  bool current = job->generation == liveGeneration_;
  // Example: a mid-run segment of 12000 bytes is dropped (under 16000), while a final one of 12000
  // is sent (at least 9600). Silent and stale segments are dropped too.
  std::size_t minimum = job->isFinal ? kLiveFinalBytes : kLiveSegmentBytes;
  if (!job->hasVoice || job->pcm.size() < minimum || !current) {
    // A dropped final job must still end the run, else live mode would never finish.
    if (job->isFinal && current) finishLive(job->bundleID, job->startedAt);
    liveJobDone(queue);
    return;
  }
  // Context is the utterance's text plus all live output so far; only its last 500 graphemes go to
  // the recognizer, while the full text is kept for spacing the new piece.
  std::string full = job->context + joined(live_.output);
  std::string before = lastCharacters(full, kLiveContextCharacters);
  // Three attempts until any segment of this run has failed, then one attempt each.
  int attempts = live_.failed <= 0 ? 3 : 1;
  // The engine is held by shared_ptr so the background work keeps it alive.
  std::shared_ptr<DictationEngine> engine = engine_;
  std::weak_ptr<Alive> weak = alive_;
  GlobalQueue::shared().async([this, weak, queue, job, engine, before, full, attempts] {
    std::string language = engine->recordingLanguage();
    TranscriptionRequest::Audio audio = engine->upload(job->pcm);
    CancelToken token = job->cancel->get_token();
    SpeechResult result = engine->transcribe(audio, before, job->terms, language, attempts, token, job->pcm);
    std::optional<std::string> text;
    std::optional<STTError> error;
    if (result.ok()) {
      text = result.text();
    } else {
      error = result.error();
      // A failed segment's audio is archived when the engine keeps recordings, unless the failure
      // came from cancelling.
      if (engine->recordingKeeps() && !token.stop_requested()) RecordingArchive::keep(audio, language);
    }
    MainQueue::shared().async([this, weak, queue, job, before, full, text, error] {
      if (weak.lock()) liveJobTranscribed(queue, job, before, full, text, error);
    });
  });
}

void RecordingSession::liveJobTranscribed(std::shared_ptr<LiveQueue> queue, std::shared_ptr<LiveJob> job,
                                          std::string before, std::string full, std::optional<std::string> text,
                                          std::optional<STTError> error) {
  // The final job must end the run on every path, including errors and empty text.
  auto finishIfFinal = [this, job] {
    if (job->isFinal && job->generation == liveGeneration_) finishLive(job->bundleID, job->startedAt);
  };
  if (error) {
    log().error("Live segment failed: {}", pub(error->shortText()));
    // Failures of a stale run are not counted against the current one.
    if (job->generation == liveGeneration_) ++live_.failed;
    finishIfFinal();
    liveJobDone(queue);
    return;
  }
  if (!text || text->empty()) {
    finishIfFinal();
    liveJobDone(queue);
    return;
  }
  std::weak_ptr<Alive> weak = alive_;
  polish(*text, before, true, [this, weak, queue, job, full, finishIfFinal](std::string plain, std::string polished) {
    if (!weak.lock()) return;
    // The run ended while polishing: the piece is thrown away, but the queue still moves on.
    if (job->generation != liveGeneration_) {
      liveJobDone(queue);
      return;
    }
    // Spacing is decided against everything before this piece, context included.
    std::string piece = spacedPiece(polished, full);
    // Raw and polished pieces are recorded before pasting, so history gets every piece, pasted or
    // copied.
    live_.raw.push_back(plain);
    live_.output.push_back(piece);
    // Once one piece is held back, every later piece is held back too, so the clipboard keeps them
    // in order; a change of front app starts that.
    if (!live_.unpasted.empty() || !frontIs(job->bundleID)) {
      live_.unpasted.push_back(piece);
      finishIfFinal();
      liveJobDone(queue);
      return;
    }
    // Typing waits for the hotkey's modifiers so they do not combine with the pasted keys.
    waitForModifierRelease([this, weak, queue, piece, finishIfFinal] {
      if (!weak.lock()) return;
      paste(piece, [this, weak, queue, piece, finishIfFinal](bool posted) {
        if (!weak.lock()) return;
        // A piece that could not be typed is copied with the rest at the end.
        if (!posted) live_.unpasted.push_back(piece);
        finishIfFinal();
        liveJobDone(queue);
      });
    });
  });
}

// Local cleanup runs on the caller's thread: vocabulary, spoken URLs, punctuation. Model
// refinement runs on the global queue, and `done` gets (plain, polished) on the main queue unless
// the session is gone. keepFinalPeriod false lets both steps drop a final period.
void RecordingSession::polish(const std::string& text, const std::string& before, bool keepFinalPeriod,
                              std::function<void(std::string, std::string)> done) {
  std::string t = options_.vocabulary->apply(text).text;
  std::string plain = normalizePunctuation(SpokenURL::normalize(t), !keepFinalPeriod);
  // Situation and settings are captured on the main queue before the hop.
  DictationPrompt::Situation situation = promptSituation();
  AppSettings::Snapshot settings = AppSettings::shared().snapshot();
  std::weak_ptr<Alive> weak = alive_;
  GlobalQueue::shared().async([weak, plain, before, situation, settings, keepFinalPeriod, done = std::move(done)] {
    LLMRefiner::Refined refined = LLMRefiner().refine(plain, before, situation, settings);
    std::string polished = trimDanglingPunctuation(normalizeCJKSpacing(refined.text), !keepFinalPeriod);
    // An empty refinement falls back to the locally cleaned text.
    if (polished.empty()) polished = plain;
    MainQueue::shared().async([weak, plain, polished, done] {
      if (weak.lock()) done(plain, polished);
    });
  });
}

void RecordingSession::stopLiveRecording() {
  setState(RecognitionState::refining);
  FloatingPanelModel& model = floatingPanel_.model();
  model.setAudioLevel(0);
  model.setRefining(true);
  model.setPartialText("Finishing…");
  model.setToastText(std::nullopt);
  model.setErrorText(std::nullopt);
  // A run started before the engine answers has a new generation, so this last segment is then
  // ignored.
  std::uint64_t generation = liveGeneration_;
  ++engineStart_;
  std::shared_ptr<DictationEngine> engine = engine_;
  std::weak_ptr<Alive> weak = alive_;
  // finishSegments runs on the engine's queue, off the main one.
  engineQueue_->async([this, weak, engine, generation] {
    DictationEngine::Segment last = engine->finishSegments();
    MainQueue::shared().async([this, weak, generation, last = std::move(last)]() mutable {
      if (!weak.lock() || generation != liveGeneration_) return;
      // Queued behind any pending jobs, so it runs last and its job calls finishLive.
      enqueueLiveSegment(std::move(last.pcm), last.hasVoice, true, generation);
    });
  });
}

void RecordingSession::finishLive(const std::optional<std::string>& bundleID, std::optional<TimePoint> startedAt) {
  std::string out = joined(live_.output);
  log().info("Live done: {} segment(s), {} failed", static_cast<long>(live_.output.size()),
             static_cast<long>(live_.failed));
  // Nothing is recorded in history when the run produced no text.
  if (!out.empty()) {
    lastOutput_ = out;
    options_.history->record(bundleID, frontAppName(), joinTranscriptPieces(live_.raw), out, false, EntryKind::live,
                             std::nullopt);
  }
  // A missing start counts as short.
  bool isShort = !startedAt || std::chrono::duration<double>(Clock::shared().now() - *startedAt).count() <
                                   minRecordingDuration;
  // The run's results move into `finished` before reset(), and the notices below read only them.
  LiveState finished = std::move(live_);
  reset();
  FloatingPanelModel& model = floatingPanel_.model();
  // Notice order: held-back text wins, then failures, then a quiet fade when there was output or
  // the recording was short; only a long run with no output shows "Didn't catch that".
  if (!finished.unpasted.empty()) {
    copyToClipboard(joined(finished.unpasted));
    model.setToastText("App changed — the rest is copied");
    model.setErrorText(std::nullopt);
    if (!floatingPanel_.isVisible()) floatingPanel_.show();
    floatingPanel_.hide(2.0);
  } else if (finished.failed > 0) {
    std::string text = std::to_string(finished.failed) + " part(s) failed";
    if (AppSettings::shared().shouldLog(bundleID)) text += " — saved in menu → Recent Recordings";
    model.setErrorText(text);
    if (!floatingPanel_.isVisible()) floatingPanel_.show();
    floatingPanel_.hide(kFailureSeconds);
  } else if (!out.empty() || isShort) {
    floatingPanel_.fadeOut();
  } else {
    model.setToastText("Didn't catch that");
    model.setErrorText(std::nullopt);
    if (!floatingPanel_.isVisible()) floatingPanel_.show();
    floatingPanel_.hide(kNothingHeardSeconds);
  }
  // The run's queue stays with its jobs; the next run starts a new one.
  live_ = LiveState{};
  live_.queue = finished.queue;
}

// ---- Commands and translations ----

void RecordingSession::runSelectionIntent(Task task, const std::string& processed,
                                          const std::optional<std::string>& bundleID) {
  // An amend takes precedence over the utterance's intent.
  if (utterance_.amend) {
    amendLastPaste(task, processed, bundleID);
    return;
  }
  VoiceIntent intent = utterance_.intent;
  std::optional<std::string> selection = utterance_.selection;
  // A command with no selection captured at start copies the selection now; the hooks mark the
  // copy keystroke as the session's own.
  if (intent == VoiceIntent::command && !selection) {
    std::weak_ptr<Alive> weak = alive_;
    SelectionCopyHooks hooks{
        .beginInjection = [this, weak] {
          // Opening the window bumps injectingCount_ and stores it in injectingFlag_.
          if (weak.lock()) injectingFlag_ = ++injectingCount_;
        },
        .endInjection = [this, weak] {
          if (weak.lock()) endInjection();
        },
    };
    copySelection(
        [this, weak, task, processed, bundleID, intent](std::optional<std::string> copied) {
          // The copied text is dropped when the task is no longer current.
          if (weak.lock() && isCurrent(task)) askModel(task, processed, bundleID, intent, std::move(copied));
        },
        hooks);
    return;
  }
  askModel(task, processed, bundleID, intent, std::move(selection));
}

void RecordingSession::askModel(Task task, const std::string& processed, const std::optional<std::string>& bundleID,
                                VoiceIntent intent, std::optional<std::string> selection) {
  // A whitespace-only selection counts as none, which changes both the label and the prompt.
  if (selection && Text::trimmingWhitespaceAndNewlines(*selection).empty()) selection.reset();

  // Example: a command on selected text shows "Editing selection…"; without a selection it shows
  // "Writing…".
  std::string label = intent == VoiceIntent::translate ? "Translating…"
                      : selection                      ? "Editing selection…"
                                                       : "Writing…";
  FloatingPanelModel& model = floatingPanel_.model();
  model.setAudioLevel(0);
  model.setRefining(true);
  model.setPartialText(FloatingPanel::trimmedOrNil(label));
  model.setToastText(std::nullopt);
  model.setErrorText(std::nullopt);

  AppSettings::Snapshot settings = AppSettings::shared().snapshot();
  std::string before = utterance_.context;
  std::weak_ptr<Alive> weak = alive_;
  GlobalQueue::shared().async([this, weak, task, processed, bundleID, intent, selection, before, settings] {
    LLMRefiner refiner;
    // Translation sends only the dictated text; a command also sends the selection and the
    // preceding context.
    LLMRefiner::Outcome outcome =
        intent == VoiceIntent::translate
            ? refiner.translate(processed, settings, task.cancel->get_token())
            : refiner.complete(DictationPrompt::commandBody(settings->llmModel, processed, selection, before),
                               settings, Duration(kCommandTimeout), task.cancel->get_token());
    MainQueue::shared().async([this, weak, task, processed, bundleID, intent, outcome] {
      if (!weak.lock() || !isCurrent(task)) return;
      if (!outcome.ok()) {
        log().error("{} failed: {}", pub(std::string(toString(intent))), pub(outcome.message()));
        // On failure the dictated text is kept as lastOutput_, which the notice's key combination
        // offers to paste.
        lastOutput_ = processed;
        reset();
        showNotice(outcome.message() + pastesWhatYouSaid(), true, kFailureSeconds);
        return;
      }
      const std::string& answer = outcome.text();
      // The answer is never typed into an app other than the one dictated in.
      if (!frontIs(bundleID)) {
        copyInsteadOfPasting(answer);
        return;
      }
      paste(answer, [this, weak, answer, bundleID](bool posted) {
        if (!weak.lock()) return;
        if (!posted) {
          copyInsteadOfPasting(answer);
          return;
        }
        lastOutput_ = answer;
        // touched is false, so this paste can be amended while amendWindow lasts.
        lastPaste_ = LastPaste{answer, bundleID, Clock::shared().now(), false};
        reset();
        floatingPanel_.fadeOut();
      });
    });
  });
}

// ---- Amending the last dictation ----

void RecordingSession::amendLastPaste(Task task, const std::string& instruction,
                                      const std::optional<std::string>& bundleID) {
  std::optional<LastPaste> lp = lastPaste_;
  // An amend needs a last paste from this same app, still in front, made less than amendWindow
  // seconds ago.
  bool possible = lp && lp->bundleID == bundleID && frontIs(bundleID) &&
                  std::chrono::duration<double>(Clock::shared().now() - lp->at).count() < amendWindow;
  if (!possible) {
    reset();
    showNotice(nothingToChange(), true, kFailureSeconds);
    return;
  }
  FloatingPanelModel& model = floatingPanel_.model();
  model.setAudioLevel(0);
  model.setRefining(true);
  model.setPartialText("Changing the last dictation…");
  model.setToastText(std::nullopt);
  model.setErrorText(std::nullopt);

  std::string before = utterance_.context;
  // The pasted text is cut from the end of the context, since it goes to the model separately.
  // Example: context "Hi Ann, see you at six" with last paste "see you at six" leaves "Hi Ann, ".
  if (before.size() >= lp->text.size() && before.compare(before.size() - lp->text.size(), lp->text.size(), lp->text) == 0) {
    before.erase(before.size() - lp->text.size());
  }
  AppSettings::Snapshot settings = AppSettings::shared().snapshot();
  std::weak_ptr<Alive> weak = alive_;
  GlobalQueue::shared().async([this, weak, task, lp = *lp, bundleID, instruction, before, settings] {
    LLMRefiner::Outcome outcome =
        LLMRefiner().complete(DictationPrompt::commandBody(settings->llmModel, instruction, lp.text, before), settings,
                              Duration(kCommandTimeout), task.cancel->get_token());
    MainQueue::shared().async([this, weak, task, lp, bundleID, outcome] {
      if (weak.lock()) amendAnswered(task, lp, bundleID, outcome);
    });
  });
}

void RecordingSession::amendAnswered(Task task, LastPaste lp, std::optional<std::string> bundleID,
                                     LLMRefiner::Outcome outcome) {
  // A cancelled or replaced task drops the answer.
  if (!isCurrent(task)) return;
  if (!outcome.ok()) {
    log().error("amend failed: {}", pub(outcome.message()));
    reset();
    showNotice(outcome.message(), true, kFailureSeconds);
    return;
  }
  std::string changed = outcome.text();
  // The fallback checks the task again because it also runs from the later callbacks.
  auto copyIt = [this, task, changed] {
    if (!isCurrent(task)) return;
    copyToClipboard(changed);
    reset();
    showNotice(kChangeCopied, false, kAmendCopiedSeconds);
  };
  if (!frontIs(bundleID)) {
    copyIt();
    return;
  }
  std::weak_ptr<Alive> weak = alive_;
  // The old text is selected first so the paste replaces it.
  selectLastPaste(lp, [this, weak, task, changed, bundleID, copyIt](bool selected) {
    if (!weak.lock() || !isCurrent(task)) return;
    if (!selected) {
      copyIt();
      return;
    }
    paste(changed, [this, weak, task, changed, bundleID, copyIt](bool posted) {
      if (!weak.lock() || !isCurrent(task)) return;
      if (!posted) {
        copyIt();
        return;
      }
      lastOutput_ = changed;
      // The changed text becomes the new last paste, so another amend can follow.
      lastPaste_ = LastPaste{changed, bundleID, Clock::shared().now(), false};
      reset();
      floatingPanel_.fadeOut();
    });
  });
}

void RecordingSession::selectLastPaste(const LastPaste& lp, std::function<void(bool)> done) {
  // Refused for excluded apps, when lastPaste_ has been replaced (different time) or is marked
  // touched.
  if (appFamilyListContains(AppSettings::shared().sessionBlacklist(), utterance_.bundleID) || !lastPaste_ ||
      lastPaste_->at != lp.at || lastPaste_->touched) {
    done(false);
    return;
  }
  std::weak_ptr<Alive> weak = alive_;
  waitForModifierRelease([this, weak, text = lp.text, done = std::move(done)] {
    if (!weak.lock()) return;
    Accessibility::shared()->perform([this, weak, text, done] {
      FocusedTextReader::Selecting result = FocusedTextReader::select(text);
      MainQueue::shared().async([this, weak, text, result, done] {
        if (!weak.lock()) return;
        // atCaret falls through to selecting by keyboard; a missing or unreadable text gives up.
        switch (result) {
          case FocusedTextReader::Selecting::selected: done(true); return;
          case FocusedTextReader::Selecting::notThere:
          case FocusedTextReader::Selecting::unreadable: done(false); return;
          case FocusedTextReader::Selecting::atCaret: break;
        }
        // One Shift+Left per grapheme. Example: "héllo" is 5 presses, 10 key events.
        std::size_t characters = Text::graphemeCount(text);
        if (characters > kMaxSelectedByKeys) {
          done(false);
          return;
        }
        postShiftLeft(characters);
        // Done right after posting, without waiting for the selection to show.
        done(true);
      });
    }, DictationContext::readBudget);
  });
}

void RecordingSession::postShiftLeft(std::size_t count) {
  // Opens the injection window before posting; kShiftLeftWindow seconds later endInjection closes
  // it.
  injectingFlag_ = ++injectingCount_;
  auto synth = KeySynth::shared();
  for (std::size_t i = 0; i < count; ++i) {
    synth->post(KeySynth::keyLeftArrow, true, KeySynth::shiftFlag);
    synth->post(KeySynth::keyLeftArrow, false, KeySynth::shiftFlag);
  }
  std::weak_ptr<Alive> weak = alive_;
  MainQueue::shared().asyncAfter(Duration(kShiftLeftWindow), [this, weak] {
    if (weak.lock()) endInjection();
  });
}

// ---- A kept recording again ----

void RecordingSession::retranscribe(const RecordingArchive::Item& item) {
  // Only when idle; a fresh utterance and task replace the old ones.
  if (state_ != RecognitionState::idle) return;
  utterance_ = Utterance{};
  setState(RecognitionState::refining);
  FloatingPanelModel& model = floatingPanel_.model();
  model.setAudioLevel(0);
  model.setRefining(true);
  model.setPartialText("Transcribing again…");
  model.setToastText(std::nullopt);
  model.setErrorText(std::nullopt);
  floatingPanel_.show();
  Task task{++nextTaskID_, std::make_shared<CancelSource>()};
  activeTask_ = task;
  DictationEngine& engine = dictationEngine();
  std::shared_ptr<DictationEngine> enginePtr = engine_;
  (void)engine;
  std::weak_ptr<Alive> weak = alive_;
  GlobalQueue::shared().async([this, weak, task, enginePtr, item] {
    SpeechResult result =
        enginePtr->transcribe(SpeechTranscriber::AudioSource::recording(item), task.cancel->get_token());
    MainQueue::shared().async([this, weak, task, result] {
      if (!weak.lock() || !isCurrent(task)) return;
      if (!result.ok()) {
        // Failures and empty results go straight back to idle with a notice.
        setState(RecognitionState::idle);
        showNotice(result.error().shortText(), true, kFailureSeconds);
        return;
      }
      if (result.text().empty()) {
        setState(RecognitionState::idle);
        showNotice("Didn't catch that", false, kNothingHeardSeconds);
        return;
      }
      // No context is passed and the final period may be trimmed; the result is copied, not
      // pasted.
      polish(result.text(), "", false, [this, task](std::string, std::string polished) {
        if (!isCurrent(task)) return;
        copyToClipboard(polished);
        setState(RecognitionState::idle);
        showNotice(copiedPastesIt(), false, kCopiedSeconds);
      });
    });
  });
}

// ---- AI clients ----

Result<std::string, AgentError> RecordingSession::dictateForAgent(double maxSeconds) {
  // The caller waits on answered.get() while the work runs on the main queue, so this must be
  // called from another thread.
  auto answer = std::make_shared<std::promise<Result<std::string, AgentError>>>();
  auto answered = answer->get_future();
  std::weak_ptr<Alive> weak = alive_;
  MainQueue::shared().async([this, weak, answer, maxSeconds] {
    if (!weak.lock()) {
      answer->set_value(AgentError{agentCancelledMessage});
      return;
    }
    if (state_ != RecognitionState::idle) {
      answer->set_value(AgentError{"Sayloom is busy with another dictation"});
      return;
    }
    // The promise is fulfilled through agentSink_ once the dictation delivers its result.
    agentSink_ = [answer](Result<std::string, AgentError> result) { answer->set_value(std::move(result)); };
    start(HotkeyMode::dictate);
    std::optional<TimePoint> startedAt = recordingStartedAt_;
    // The time limit stops only the same recording (same start time) with the sink still set, so a
    // later dictation is left running.
    MainQueue::shared().asyncAfter(Duration(maxSeconds), [this, weak, startedAt] {
      if (!weak.lock()) return;
      if (state_ == RecognitionState::recording && agentSink_ && recordingStartedAt_ == startedAt) stop();
    });
  });
  return answered.get();
}

// Only line breaks at the end are dropped; inner ones stay.
std::string RecordingSession::typedForAgent(std::string text) { return withoutTrailingLineBreaks(std::move(text)); }

Result<void, AgentError> RecordingSession::insertForAgent(std::string text) {
  text = typedForAgent(std::move(text));
  // Example: "\n\n" strips to nothing and is refused.
  if (text.empty()) return AgentError{"Empty text"};
  // The password check reads another application: here, on the caller's
  // thread, never inside the main queue's job. No answer in time counts as
  // not a password field, as an unreadable focus does.
  auto focusIsSecure = [] { return FocusedTextReader::isSecureField(FocusedTextReader::focusedElement()); };
  const bool secure = Accessibility::read(focusIsSecure, DictationContext::readBudget).value_or(false);
  auto answer = std::make_shared<std::promise<Result<void, AgentError>>>();
  auto answered = answer->get_future();
  std::weak_ptr<Alive> weak = alive_;
  MainQueue::shared().async([this, weak, answer, secure, text = std::move(text)] {
    if (!weak.lock()) {
      answer->set_value(AgentError{"Sayloom is busy with a dictation"});
      return;
    }
    waitForModifierRelease([this, weak, answer, secure, text] {
      // State is checked after the modifier wait, since a dictation may have begun meanwhile.
      if (!weak.lock() || state_ != RecognitionState::idle) {
        answer->set_value(AgentError{"Sayloom is busy with a dictation"});
        return;
      }
      if (secure) {
        answer->set_value(AgentError{"A password field is active"});
        return;
      }
      if (appFamilyListContains(AppSettings::shared().sessionBlacklist(), frontBundleID())) {
        answer->set_value(AgentError{"The app in front is on Sayloom's excluded list"});
        return;
      }
      paste(text, [this, weak, answer](bool posted) {
        if (!posted) {
          answer->set_value(AgentError{"The text could not be typed; it is on the clipboard"});
          return;
        }
        // Clears lastPaste_, so an amend never targets text typed for an agent.
        if (weak.lock()) lastPaste_.reset();
        answer->set_value({});
      });
    });
  });
  try {
    // get() throws future_error if the promise is destroyed without a value.
    return answered.get();
  } catch (const std::future_error&) {
    // The session went away with the paste still on its way.
    return AgentError{"Sayloom is busy with a dictation"};
  }
}

// Runs on the caller's thread and applies only the vocabulary, with no punctuation or model
// cleanup.
Result<std::string, AgentError> RecordingSession::transcribeForAgent(const SpeechTranscriber::AudioSource& source) {
  DictationEngine& engine = dictationEngine();
  SpeechResult result = engine.transcribe(source);
  if (!result.ok()) return AgentError{result.error().shortText()};
  return options_.vocabulary->apply(result.text()).text;
}

}  // namespace sayloom
