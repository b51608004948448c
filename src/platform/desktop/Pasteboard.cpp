#include "platform/desktop/Pasteboard.h"

#include <mutex>

#include "platform/dispatch/SharedInstance.h"

namespace sayloom {
namespace {

// Until the application installs the desktop's clipboard (the Qt backend
// needs a running application), writes stay inside this process, as in a
// command-line program without a display.
class ProcessPasteboard final : public Pasteboard {
 public:
  std::vector<PasteboardItem> items() override {
    std::lock_guard lock(mutex_);
    return items_;
  }
  void clearContents() override {
    std::lock_guard lock(mutex_);
    items_.clear();
    ++changeCount_;
  }
  void writeItems(const std::vector<PasteboardItem>& items) override {
    std::lock_guard lock(mutex_);
    if (items.empty()) return;
    items_.insert(items_.end(), items.begin(), items.end());
    ++changeCount_;
  }
  std::int64_t changeCount() override {
    std::lock_guard lock(mutex_);
    return changeCount_;
  }

 private:
  std::mutex mutex_;
  std::vector<PasteboardItem> items_;
  std::int64_t changeCount_ = 0;
};

SharedInstance<Pasteboard, ProcessPasteboard>& instance() {
  static SharedInstance<Pasteboard, ProcessPasteboard> shared;
  return shared;
}

}  // namespace

std::shared_ptr<Pasteboard> Pasteboard::shared() { return instance().get(); }

void Pasteboard::install(std::shared_ptr<Pasteboard> pasteboard) { instance().install(std::move(pasteboard)); }

}  // namespace sayloom
