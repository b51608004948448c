#pragma once
// An in-memory clipboard. Every clear and every non-empty write moves the
// change count, as a real clipboard does for each write by anyone; the test
// plays the user's copies with simulateCopy. Thread-safe.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/Pasteboard.h"

namespace sayloom {

class FakePasteboard final : public Pasteboard {
 public:
  std::vector<PasteboardItem> items() override;
  void clearContents() override;
  void writeItems(const std::vector<PasteboardItem>& items) override;
  std::int64_t changeCount() override;

  // Another program (or the user) copies `items`: clear, then one write.
  void simulateCopy(const std::vector<PasteboardItem>& items);
  // The same with one item holding `text` as plain text.
  void simulateCopyText(const std::string& text);
  // The plain text of the first item that has some; nullopt when none does.
  std::optional<std::string> string();
  // Whether any item carries `type`.
  bool hasType(const std::string& type);

 private:
  std::mutex mutex_;
  std::vector<PasteboardItem> items_;
  std::int64_t changeCount_ = 0;
};

}  // namespace sayloom
