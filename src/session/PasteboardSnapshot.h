#pragma once
// Saving and bringing back the user's clipboard around text the session puts
// there, and choosing a layout that types ASCII for the synthetic keystroke.
// Shared by the paste and the selection copy.
#include <optional>
#include <vector>

#include "platform/desktop/InputSources.h"
#include "platform/desktop/Pasteboard.h"

namespace sayloom {

// The items in the clipboard's order; nullopt means "nothing to restore".
using PasteboardSnapshot = std::optional<std::vector<PasteboardItem>>;

// nullopt when any item carries a concealed or transient marker (such
// contents are never copied or kept); an empty list for an empty clipboard.
PasteboardSnapshot snapshotPasteboard(Pasteboard& pasteboard);
// Does nothing for nullopt; else clears the clipboard and writes the items
// back in one write (an empty list leaves it empty).
void restorePasteboard(Pasteboard& pasteboard, const PasteboardSnapshot& snapshot);
// The enabled ASCII-capable layout "us" when there is one, else the first
// such layout; nullopt when none is enabled.
std::optional<InputSource> preferredASCIIInputSource(InputSources& sources);

}  // namespace sayloom
