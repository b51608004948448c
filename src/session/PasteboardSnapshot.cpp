#include "session/PasteboardSnapshot.h"

namespace sayloom {

PasteboardSnapshot snapshotPasteboard(Pasteboard& pasteboard) {
  std::vector<PasteboardItem> items = pasteboard.items();
  for (const auto& item : items) {
    for (const auto& [type, data] : item) {
      if (type == Pasteboard::concealedType || type == Pasteboard::transientType) return std::nullopt;
    }
  }
  return items;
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
    if (source.identifier == "us") return source;
  }
  return list.front();
}

}  // namespace sayloom
