#pragma once
// The user's clipboard contents, saved before the session writes its own and
// written back afterwards. Concealed or transient contents (passwords,
// another tool's temporary data) are never copied: their snapshot is none,
// and restoring none leaves the clipboard alone.
#include <optional>
#include <vector>

#include "platform/desktop/Pasteboard.h"

namespace sayloom {

// nullopt: nothing may be restored; an empty list: the clipboard was empty.
using PasteboardSnapshot = std::optional<std::vector<PasteboardItem>>;

PasteboardSnapshot snapshotPasteboard(Pasteboard& pasteboard);
// Clears the clipboard and writes the items back in one write (an empty list
// leaves it empty); nullopt does nothing.
void restorePasteboard(Pasteboard& pasteboard, const PasteboardSnapshot& snapshot);

}  // namespace sayloom
