#include "session/PasteboardSnapshot.h"

namespace sayloom {

PasteboardSnapshot snapshotPasteboard(Pasteboard& pasteboard) {
  auto items = pasteboard.items();
  for (const auto& item : items)
    for (const auto& [type, data] : item)
      if (type == Pasteboard::concealedType || type == Pasteboard::transientType) return std::nullopt;
  return items;
}

void restorePasteboard(Pasteboard& pasteboard, const PasteboardSnapshot& snapshot) {
  if (!snapshot) return;
  pasteboard.clearContents();
  pasteboard.writeItems(*snapshot);
}

}  // namespace sayloom
