/*
 * Keeps clipboard items in a locked list with a change count. Clearing always raises the count,
 * writing raises it only when it adds items, and simulateCopy combines the two.
 */
#include "support/platform/FakePasteboard.h"

namespace sayloom {

std::vector<PasteboardItem> FakePasteboard::items() {
  std::lock_guard lock(mutex_);
  return items_;
}

void FakePasteboard::clearContents() {
  std::lock_guard lock(mutex_);
  items_.clear();
  ++changeCount_;
}

void FakePasteboard::writeItems(const std::vector<PasteboardItem>& items) {
  std::lock_guard lock(mutex_);
  // An empty write changes nothing, not even the count.
  if (items.empty()) return;
  // Appends to what is there; only clearContents drops items.
  items_.insert(items_.end(), items.begin(), items.end());
  ++changeCount_;
}

std::int64_t FakePasteboard::changeCount() {
  std::lock_guard lock(mutex_);
  return changeCount_;
}

void FakePasteboard::simulateCopy(const std::vector<PasteboardItem>& items) {
  clearContents();
  // The two calls lock separately, so a non-empty copy raises the count by 2 and an empty one by
  // 1, and another thread may see the cleared state in between.
  writeItems(items);
}

void FakePasteboard::simulateCopyText(const std::string& text) {
  simulateCopy({{{plainTextType, text}}});
}

std::optional<std::string> FakePasteboard::string() {
  std::lock_guard lock(mutex_);
  // Scans items, then their entries, in order and returns the first plain-text value.
  for (const auto& item : items_)
    for (const auto& [type, data] : item)
      if (type == plainTextType) return data;
  return std::nullopt;
}

bool FakePasteboard::hasType(const std::string& type) {
  std::lock_guard lock(mutex_);
  for (const auto& item : items_)
    for (const auto& entry : item)
      if (entry.first == type) return true;
  return false;
}

}  // namespace sayloom
