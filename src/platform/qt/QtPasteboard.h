#pragma once
// The desktop clipboard through Qt (on X11 the CLIPBOARD selection). Create
// and use it on the thread of the QGuiApplication, after the application.
//
// X11 has one clipboard owner offering one set of types: items() lists at
// most one item, and a write replaces the contents, merging the items given
// into one. The change count counts Qt's dataChanged signals, so another
// program's copy moves it once the event loop has seen it. Contents marked
// for password managers (x-kde-passwordManagerHint "secret") read as
// concealed; transient or concealed contents written here carry that hint
// too, so clipboard managers that honour it keep no copy. items() waits for
// another owner's answer (Qt's own wait); readItems does not.
#include <QClipboard>
#include <QObject>

#include <cstdint>

#include "platform/desktop/Pasteboard.h"

namespace sayloom {

class QtPasteboard final : public Pasteboard {
 public:
  static constexpr const char* passwordManagerHintType = "x-kde-passwordManagerHint";

  // The clipboard, or the primary selection (QClipboard::Selection).
  explicit QtPasteboard(QClipboard::Mode mode = QClipboard::Clipboard);
  ~QtPasteboard() override;
  QtPasteboard(const QtPasteboard&) = delete;
  QtPasteboard& operator=(const QtPasteboard&) = delete;

  std::vector<PasteboardItem> items() override;
  // Our own contents at once; another owner's are read off the main thread.
  void readItems(std::function<void(std::optional<std::vector<PasteboardItem>>)> done) override;
  void clearContents() override;
  void writeItems(const std::vector<PasteboardItem>& items) override;
  std::int64_t changeCount() override;

 private:
  QClipboard* clipboard_;
  QClipboard::Mode mode_;
  QMetaObject::Connection connection_;
  std::int64_t changeCount_ = 0;
};

}  // namespace sayloom
