/*
 * Gathers what the front application shows around a dictation, and reads the field again after a
 * paste. Each read hops from the main queue to the accessibility reader's thread and back, and
 * stores into the host's current utterance only while the recording start time or paste id it
 * captured still matches. A gathering reads the field first, then optionally walks the window,
 * each stage checked separately. Every path, early returns and dropped results included, ends by
 * calling `finished` on the main queue.
 */
#include "session/DictationContext.h"

#include <utility>

#include "cleanup/ScreenTerms.h"
#include "core/AppFamily.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/desktop/Accessibility.h"
#include "platform/text/Text.h"

namespace sayloom::DictationContext {

namespace {

// Results are posted back here because the utterance fields are valid only on the main queue.
void onMain(DispatchQueue::Work work) { MainQueue::shared().async(std::move(work)); }

// Field reads run on the accessibility tree's own thread, never in the
// shared pool: an application that stops answering holds up reads only.
void onReader(std::function<void()> work) { Accessibility::shared()->perform(std::move(work), readBudget); }

// An empty `finished` is allowed, since callers that do not wait pass none.
void done(const ReadFinished& finished) {
  if (finished) finished();
}

// Collected on the reader's thread and moved whole to the main queue, so no utterance field is
// touched off the main queue.
struct FieldReads {
  std::optional<std::string> before;
  std::optional<std::string> selection;
  std::optional<std::string> title;
};

// Steps 3 and 4: the window walk, then its terms and tail while still current.
void walkWindow(std::shared_ptr<UtteranceHost> host, GatherRequest request, ReadFinished finished) {
  // The allowance is the walk's own deadline plus the usual read budget, 0.4 + 1.0 = 1.4 s.
  Accessibility::shared()->perform([host = std::move(host), request = std::move(request),
                                    finished = std::move(finished)]() mutable {
    std::optional<std::string> text;
    if (request.screenBundleID) {
      text = FocusedTextReader::screenText(*request.screenBundleID, request.excluded, screenWalkDeadline);
    }
    // No bundle id or no text from the walk still reports the read as finished, just with nothing
    // stored.
    if (!text) {
      onMain([finished = std::move(finished)] { done(finished); });
      return;
    }
    auto terms = ScreenTerms::extract(*text, {}, screenTermLimit);
    auto tail = lastCharacters(*text, screenTextTail);
    onMain([host = std::move(host), startedAt = request.startedAt, terms = std::move(terms),
            tail = std::move(tail), finished = std::move(finished)]() mutable {
      // A newer or ended recording no longer matches `startedAt`, so its terms and tail are
      // dropped.
      if (host->recordingStartedAt() == startedAt) {
        UtteranceFields u = host->utterance();
        u.screenTerms = std::move(terms);
        u.screenText = std::move(tail);
      }
      done(finished);
    });
  }, screenWalkDeadline + readBudget);
}

}  // namespace

// The boundaries include both ends of the text, so their count minus one is the number of
// characters. For 5 characters and `count` 3, the substring starts at bounds[2], keeping
// characters 3 to 5 whole, even where a character spans several bytes.
std::string lastCharacters(const std::string& text, std::size_t count) {
  auto bounds = Text::graphemeBoundaries(text);
  const std::size_t characters = bounds.size() - 1;
  if (characters <= count) return text;
  return text.substr(bounds[characters - count]);
}

void beginContextCapture(std::shared_ptr<UtteranceHost> host, bool wantBefore, bool wantSelection,
                         bool useScreenTerms, const std::vector<std::string>& excluded, ReadFinished finished) {
  UtteranceFields u = host->utterance();
  // The excluded check comes before anything else, so even the selection is stored as empty rather
  // than left unknown.
  if (appFamilyListContains(excluded, u.bundleID)) {
    // Nothing is read from excluded applications: "nothing selected".
    u.selection = std::string();
    return done(finished);
  }
  auto startedAt = host->recordingStartedAt();
  // Without a running recording there is no start time for the results to be matched against.
  if (!(wantBefore || wantSelection) || !startedAt) return done(finished);
  GatherRequest request;
  request.wantBefore = wantBefore;
  request.wantSelection = wantSelection;
  request.startedAt = *startedAt;
  // `u.bundleID` may be none, which leaves `screenBundleID` none and skips the walk.
  if (wantBefore && useScreenTerms) request.screenBundleID = u.bundleID;
  request.excluded = excluded;
  gatherContext(std::move(host), std::move(request), std::move(finished));
}

void gatherContext(std::shared_ptr<UtteranceHost> host, GatherRequest request, ReadFinished finished) {
  // The utterance is read again on the main queue only, after the reads finish.
  onReader([host = std::move(host), request = std::move(request), finished = std::move(finished)]() mutable {
    FieldReads reads;
    std::tie(reads.before, reads.selection) =
        FocusedTextReader::readContext(request.wantBefore, request.wantSelection, beforeCaretLimit);
    if (request.wantBefore) reads.title = FocusedTextReader::windowTitle();
    onMain([host = std::move(host), request = std::move(request), reads = std::move(reads),
            finished = std::move(finished)]() mutable {
      // A dictation that ended (or a newer one) takes nothing of this one,
      // but the walk still runs: its result is checked the same way.
      if (host->recordingStartedAt() == request.startedAt) {
        UtteranceFields u = host->utterance();
        // Only an asked-for selection replaces the stored one; an unasked read leaves it alone.
        if (request.wantSelection) u.selection = reads.selection;  // none overwrites too
        if (reads.before) u.context = *reads.before;
        if (reads.title) u.windowTitle = *reads.title;
      }
      // The walk follows the field read in sequence, never in parallel, so both stages share the
      // reader's thread one after the other.
      if (!request.screenBundleID) return done(finished);
      walkWindow(std::move(host), std::move(request), std::move(finished));
    });
  });
}

void readFieldSnapshot(std::weak_ptr<UtteranceHost> weakHost, const std::vector<std::string>& excluded,
                       ReadFinished finished) {
  // The host may already be gone by the time a paste is watched; the read is then skipped but
  // still reported as finished.
  auto host = weakHost.lock();
  if (!host) return done(finished);
  UtteranceFields u = host->utterance();
  // Without pasted text there is no paste to watch.
  if (!u.pastedText || appFamilyListContains(excluded, u.bundleID)) return done(finished);
  auto pasteID = u.pasteID;
  onReader([weakHost = std::move(weakHost), pasteID = std::move(pasteID), finished = std::move(finished)]() mutable {
    auto text = FocusedTextReader::focusedText();
    onMain([weakHost = std::move(weakHost), pasteID = std::move(pasteID), text = std::move(text),
            finished = std::move(finished)]() mutable {
      if (auto host = weakHost.lock()) {
        UtteranceFields u = host->utterance();
        // The paste id check drops the snapshot when another paste replaced this one during the
        // read.
        if (u.pasteID == pasteID) u.editedSnapshot = std::move(text);  // none too: the field exposes nothing
      }
      done(finished);
    });
  });
}

void captureInsertionAround(std::shared_ptr<UtteranceHost> host, std::string pasted,
                            const std::vector<std::string>& excluded, ReadFinished finished) {
  UtteranceFields u = host->utterance();
  if (appFamilyListContains(excluded, u.bundleID)) return done(finished);
  auto pasteID = u.pasteID;
  // Each attempt's result, found or not, goes through this one closure to the main queue.
  auto store = [host, pasteID, finished](std::optional<FocusedTextReader::TextAround> around) {
    onMain([host, pasteID, around = std::move(around), finished]() mutable {
      UtteranceFields u = host->utterance();
      if (u.pasteID == pasteID) u.insertionAround = std::move(around);
      done(finished);
    });
  };
  // Let the application take the paste in first; a slow one gets a second
  // look. The waits are timers: the reader's thread is not held meanwhile.
  MainQueue::shared().asyncAfter(Duration(0.3), [pasted = std::move(pasted), store = std::move(store)]() mutable {
    // The first try runs 0.3 s after the paste.
    onReader([pasted = std::move(pasted), store = std::move(store)]() mutable {
      // If the text is found, it is stored at once and there is no second try.
      if (auto around = FocusedTextReader::textAround(pasted)) return store(std::move(around));
      MainQueue::shared().asyncAfter(Duration(0.7), [pasted = std::move(pasted), store = std::move(store)]() mutable {
        onReader([pasted = std::move(pasted), store = std::move(store)] {
          // The second try, about 0.7 s after the first, stores whatever it finds, none included,
          // so the read always ends.
          store(FocusedTextReader::textAround(pasted));
        });
      });
    });
  });
}

}  // namespace sayloom::DictationContext
