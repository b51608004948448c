#pragma once
// Saving and bringing back the user's clipboard around text the session puts
// there, and choosing a layout that types ASCII for the synthetic keystroke.
// Shared by the paste and the selection copy.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"

#include "platform/desktop/InputSources.h"
#include "platform/desktop/Pasteboard.h"

namespace sayloom {

// The items in the clipboard's order; nullopt means "nothing to restore".
using PasteboardSnapshot = std::optional<std::vector<PasteboardItem>>;

// nullopt when any item carries a concealed or transient marker (such
// contents are never copied or kept) or they could not be read; an empty
// list for an empty clipboard.
PasteboardSnapshot snapshotOf(std::optional<std::vector<PasteboardItem>> items);
// The same, of what the pasteboard holds now (items() may wait for its owner).
PasteboardSnapshot snapshotPasteboard(Pasteboard& pasteboard);
// The same, handed to `done` on the main queue; the main thread never waits
// for the clipboard's owner.
void readSnapshot(Pasteboard& pasteboard, std::function<void(PasteboardSnapshot)> done);
// Does nothing for nullopt; else clears the clipboard and writes the items
// back in one write (an empty list leaves it empty).
void restorePasteboard(Pasteboard& pasteboard, const PasteboardSnapshot& snapshot);
// The enabled ASCII-capable layout "us" when there is one, else the first
// such layout; nullopt when none is enabled.
std::optional<InputSource> preferredASCIIInputSource(InputSources& sources);

// A pasteboard lent to the session's pastes. What the user had there is
// kept and comes back a moment after the paste unless somebody wrote
// meanwhile; in a burst of pastes the contents from before the first come
// back, unless somebody wrote since our last write (then theirs are kept).
// Used on the main queue. Bursts do not overlap: a lend starts after the
// one before it has called back.
class PasteboardLoan {
 public:
  using Source = std::function<std::shared_ptr<Pasteboard>()>;
  explicit PasteboardLoan(Source pasteboard) : pasteboard_(std::move(pasteboard)) {}
  ~PasteboardLoan() { cancel(); }
  PasteboardLoan(const PasteboardLoan&) = delete;
  PasteboardLoan& operator=(const PasteboardLoan&) = delete;

  // Puts `text` there (marked transient), keeping what was there, then
  // calls `then` on the main queue (at once when nothing needs reading).
  void lend(const std::string& text, std::function<void()> then);
  // The kept contents come back after `delay` when nobody wrote since.
  void giveBackAfter(Duration delay);
  // The text stays; nothing comes back.
  void forget();
  // Drops a pending give-back.
  void cancel();

 private:
  void giveBack(std::int64_t changeCount);

  Source pasteboard_;
  PasteboardSnapshot snapshot_;
  std::shared_ptr<Clock::Scheduled> restore_;
  // The change count right after our own last write.
  std::int64_t written_ = -1;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace sayloom
