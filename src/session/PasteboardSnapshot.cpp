/*
 * Saves the user's clipboard around text the session places there, restores it later, and picks an
 * ASCII keyboard layout. PasteboardLoan::lend records what was there, through an asynchronous read
 * or, inside a burst, by keeping the earlier snapshot, and then writes the text marked transient.
 * giveBackAfter schedules a restore that happens only if the change count still matches the loan's
 * own last write. forget drops the saved contents. The alive_ token lets queued callbacks detect
 * that the loan is gone.
 */
#include "session/PasteboardSnapshot.h"

#include "platform/dispatch/DispatchQueue.h"

namespace sayloom {

PasteboardSnapshot snapshotOf(std::optional<std::vector<PasteboardItem>> items) {
  if (!items) return std::nullopt;
  for (const auto& item : *items) {
    for (const auto& [type, data] : item) {
      // One concealed or transient entry in any item makes the whole snapshot nullopt, so nothing
      // is restored.
      if (type == Pasteboard::concealedType || type == Pasteboard::transientType) return std::nullopt;
    }
  }
  return items;
}

PasteboardSnapshot snapshotPasteboard(Pasteboard& pasteboard) { return snapshotOf(pasteboard.items()); }

void readSnapshot(Pasteboard& pasteboard, std::function<void(PasteboardSnapshot)> done) {
  pasteboard.readItems([done = std::move(done)](std::optional<std::vector<PasteboardItem>> items) {
    done(snapshotOf(std::move(items)));
  });
}

void restorePasteboard(Pasteboard& pasteboard, const PasteboardSnapshot& snapshot) {
  if (!snapshot) return;
  pasteboard.clearContents();
  pasteboard.writeItems(*snapshot);
}

std::optional<InputSource> preferredASCIIInputSource(InputSources& sources) {
  std::vector<InputSource> list = sources.enabledASCIICapable();
  if (list.empty()) return std::nullopt;
  for (const auto& source : list) {
    if (source.identifier.empty()) continue;
    // Entries with an empty identifier are skipped in the search, but the first entry is still the
    // fallback whatever its identifier.
    if (source.identifier == "us") return source;
  }
  return list.front();
}

void PasteboardLoan::lend(const std::string& text, std::function<void()> then) {
  auto pasteboard = pasteboard_();
  // A pending restore means the previous paste's give-back has not run yet. Cancelling it keeps
  // snapshot_, which holds the contents from before the first paste of the burst.
  bool burst = restore_ != nullptr;
  if (burst) restore_->cancel();
  auto write = [this, pasteboard, text] {
    pasteboard->clearContents();
    pasteboard->writeItems({{{Pasteboard::plainTextType, text}, {Pasteboard::transientType, ""}}});
    written_ = pasteboard->changeCount();
  };
  // An unchanged count means the clipboard still holds our own text. Reading it again would
  // replace the user's saved contents with that text, so the read is skipped. If the count
  // differs, someone else wrote, and their contents become the new snapshot.
  if (burst && pasteboard->changeCount() == written_) {
    write();
    then();
    return;
  }
  std::weak_ptr<int> weak = alive_;
  readSnapshot(*pasteboard, [this, weak, write, then = std::move(then)](PasteboardSnapshot snapshot) {
    if (!weak.lock()) return;
    snapshot_ = std::move(snapshot);
    write();
    then();
  });
}

void PasteboardLoan::giveBackAfter(Duration delay) {
  std::weak_ptr<int> weak = alive_;
  // The count is captured when the give-back is scheduled, so any write after that, including a
  // later lend, blocks this restore.
  restore_ = MainQueue::shared().asyncAfter(delay, [this, weak, count = written_] {
    if (weak.lock()) giveBack(count);
  });
}

void PasteboardLoan::giveBack(std::int64_t changeCount) {
  auto pasteboard = pasteboard_();
  if (pasteboard->changeCount() == changeCount) restorePasteboard(*pasteboard, snapshot_);
  forget();
}

void PasteboardLoan::forget() {
  snapshot_.reset();
  restore_.reset();
}

void PasteboardLoan::cancel() {
  if (restore_) restore_->cancel();
}

}  // namespace sayloom
