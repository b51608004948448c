/*
 * Watches dictated text after it has been pasted, to learn corrections the user makes before
 * sending. The first edit restarts the learning window and tells the host. Keystrokes schedule one
 * delayed field read through DictationContext. Return compares that read with the pasted text. All
 * utterance state lives in the host and is reached through a weak pointer, so each entry point
 * does nothing once the host is gone. An edit that passes the location, length and shape checks is
 * written to the history, when the front app's history is kept, and learned into the vocabulary;
 * most other outcomes clear the utterance through reset(), while the unchanged and mid-edit cases
 * keep it.
 */
#include "session/PasteWatch.h"

#include <algorithm>
#include <utility>

#include "cleanup/VocabularyDB.h"
#include "history/SessionStore.h"
#include "platform/desktop/Workspace.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Log.h"
#include "platform/text/Text.h"

namespace sayloom {

namespace {

Logger& log() {
  static Logger logger("Recording");
  return logger;
}

// Empty identifiers or names become nullopt, so a front app without an identifier compares equal
// to an utterance that recorded none.
struct FrontApp {
  std::optional<std::string> bundleID;
  std::optional<std::string> name;
};

FrontApp frontApp() {
  FrontApp app;
  if (auto front = Workspace::shared()->frontmostApplication()) {
    if (!front->bundleIdentifier.empty()) app.bundleID = front->bundleIdentifier;
    if (!front->localizedName.empty()) app.name = front->localizedName;
  }
  return app;
}

// Whether `s` starts (ends) with `part` at a character boundary of `s`.
bool hasCharacterPrefix(const std::string& s, const std::string& part) {
  // starts_with compares bytes only, so the grapheme check rejects a match that ends inside a
  // character, such as `part` "e" against a field that begins with "e" plus a combining accent.
  if (!s.starts_with(part)) return false;
  auto bounds = Text::graphemeBoundaries(s);
  return std::binary_search(bounds.begin(), bounds.end(), part.size());
}

bool hasCharacterSuffix(const std::string& s, const std::string& part) {
  if (!s.ends_with(part)) return false;
  auto bounds = Text::graphemeBoundaries(s);
  // The suffix must start on a boundary: the offset s.size() - part.size() has to be one of the
  // grapheme boundaries of `s`.
  return std::binary_search(bounds.begin(), bounds.end(), s.size() - part.size());
}

}  // namespace

// The second search starts after the end of the first match, so the two occurrences may not
// overlap. For example, pasted " Hello " becomes the needle "hello"; edited "hello hello" finds it
// at 0 and again at 6 and returns true, while "hello" alone returns false.
bool isRepeated(std::string_view pasted, std::string_view edited) {
  const std::string needle = Text::caseFolded(Text::trimmingWhitespaceAndNewlines(pasted));
  // A needle of 0 or 1 grapheme, such as a lone "a", would match almost any edit, so it never
  // counts as repeated.
  if (Text::graphemeCount(needle) < 2) return false;
  const std::string haystack = Text::caseFolded(edited);
  auto first = haystack.find(needle);
  if (first == std::string::npos) return false;
  return haystack.find(needle, first + needle.size()) != std::string::npos;
}

// vocabulary and history are kept as references, so both must outlive the watch.
PasteWatch::PasteWatch(std::weak_ptr<Host> host, VocabularyDB& vocabulary, SessionStore& history,
                       std::function<std::vector<std::string>()> excludedApps)
    : host_(std::move(host)), vocabulary_(vocabulary), history_(history), excludedApps_(std::move(excludedApps)) {}

// A field read still scheduled is dropped along with the watch.
PasteWatch::~PasteWatch() { cancelSnapshot(); }

// This does nothing without a pasted text, or once editing has already begun. Setting commitAt to
// now makes the 600 s window count from this first edit instead of from the paste.
void PasteWatch::userStartedEditing() {
  auto host = host_.lock();
  if (!host) return;
  UtteranceFields u = host->utterance();
  if (!u.pastedText || u.userEditing) return;
  log().info("User started editing pasted text");
  u.userEditing = true;
  host->userEditBegan();
  // The window restarts at the first edit.
  host->utterance().commitAt = Clock::shared().now();
}

// Both conditions must hold: commitAt is set and no more than editLearningWindow old, and the
// front app's bundle ID equals the one the utterance was dictated into. For example, a commit at t
// and a check at t+601 s gives false.
bool PasteWatch::isWatchingPaste() {
  auto host = host_.lock();
  if (!host) return false;
  UtteranceFields u = host->utterance();
  if (!u.commitAt || Clock::shared().now() - *u.commitAt > editLearningWindow) return false;
  return frontApp().bundleID == u.bundleID;
}

// Each call cancels the previous read and schedules a new one, so a burst of keys yields one read
// 0.4 s after the last key. The closure holds only the weak host and a copy of the exclusion
// callback, and the exclusion list is fetched when the read runs.
void PasteWatch::scheduleFieldSnapshot() {
  auto host = host_.lock();
  if (!host || !host->utterance().pastedText || !isWatchingPaste()) return;
  cancelSnapshot();
  snapshotWork_ = MainQueue::shared().asyncAfter(snapshotDelay, [weak = host_, excluded = excludedApps_] {
    DictationContext::readFieldSnapshot(weak, excluded ? excluded() : std::vector<std::string>{});
  });
}

void PasteWatch::cancelSnapshot() {
  // The member is cleared before cancelling, so a second call finds nothing and does nothing.
  if (auto work = std::exchange(snapshotWork_, nullptr)) work->cancel();
}

void PasteWatch::reset() {
  if (auto host = host_.lock()) host->resetUtterance();
}

// Return ends the watch with one of these outcomes: learn, unchanged, mid-edit (kept for a later
// Return), or a reset for each reason logged below.
void PasteWatch::returnKeyPressed() {
  auto host = host_.lock();
  if (!host) return;
  UtteranceFields u = host->utterance();
  if (!u.pastedText) return;
  if (!isWatchingPaste()) {
    // Another application in front: the user may come back. Past the window: over.
    if (u.commitAt && Clock::shared().now() - *u.commitAt > editLearningWindow) reset();
    return;
  }
  // The read already captured is the one judged; a pending read must not land after the decision.
  cancelSnapshot();
  const std::string pasted = Text::trimmingWhitespaceAndNewlines(*u.pastedText);

  // An empty snapshot is treated the same as no snapshot.
  if (!u.editedSnapshot || u.editedSnapshot->empty()) {
    log().info("No edit seen — nothing to learn");
    return reset();
  }
  const std::string& snapshot = *u.editedSnapshot;
  const auto& around = u.insertionAround;
  // The field text recorded before and after the insertion point must still enclose the snapshot.
  // The count check keeps those two pieces from overlapping: with before "Hi ", after "!" and
  // snapshot "Hi!", 3 graphemes are fewer than 3 + 1, so the edit is rejected.
  if (!around || !hasCharacterPrefix(snapshot, around->before) || !hasCharacterSuffix(snapshot, around->after) ||
      Text::graphemeCount(snapshot) < Text::graphemeCount(around->before) + Text::graphemeCount(around->after)) {
    log().info("Paste not located in the field — not learning from this edit");
    return reset();
  }
  // The offsets are byte offsets. The prefix and suffix checks above ensure they fall on character
  // boundaries.
  const std::string edited = Text::trimmingWhitespaceAndNewlines(
      snapshot.substr(around->before.size(), snapshot.size() - around->before.size() - around->after.size()));

  if (Text::nfcEquals(edited, pasted)) {
    // Unchanged: the watch ends, the rest of the dictation stays.
    u.pastedText.reset();
    u.processedText.reset();
    u.userEditing = false;
    return;
  }
  const std::size_t p = Text::graphemeCount(pasted), e = Text::graphemeCount(edited);
  // For a long paste the floor is a third of its length; short pastes use 3. For example, p = 30
  // gives 10, so an edit of 9 graphemes counts as mid-edit and the watch is kept.
  const std::size_t lower = p > 8 ? p / 3 : 3;
  if (e < lower) {
    // Probably caught halfway through the edit: a later Return may still learn.
    log().info("Captured text is much shorter than pasted — treating as mid-edit, skipping learn");
    return;
  }
  // The ceiling is the larger of 3p and p + 40. For example, p = 10 gives 50 and p = 30 gives 90.
  if (e > std::max(3 * p, p + 40)) {
    log().info("Captured text is much longer than pasted — treating as rewrite, skipping learn");
    return reset();
  }
  if (edited.find_first_of("\r\n") != std::string::npos || e > 200 || isRepeated(pasted, edited)) {
    log().error("Suspicious edit shape — skipping learn (newline/oversize/repetition)");
    return reset();
  }

  log().info("User edited before send: {} -> {}", priv(pasted), priv(edited));
  // The history's raw text is the pre-refinement text when there is one; otherwise it is the
  // pasted text.
  const std::string raw = u.processedText.value_or(pasted);
  const auto entryID = u.entryID;
  const FrontApp front = frontApp();
  const TimePoint now = Clock::shared().now();
  if (history_.keeps(front.bundleID)) {
    // sync waits for the block to finish, so capturing the locals by reference stays valid.
    history_.queue().sync([&] {
      history_.logEntry(front.bundleID, front.name, now, raw, edited, false, EntryKind::dictation, entryID);
    });
  }
  vocabulary_.learnEdit(pasted, edited, "user_edit");
  reset();
}

}  // namespace sayloom
