/*
 * Adapts the Qt clipboard, or the primary selection, to the Pasteboard interface. Reads fold every
 * data format of the one owner into a single item. Protocol targets are skipped, "text/plain" in
 * either spelling becomes one text entry, and a password-manager hint of "secret" adds a concealed
 * marker. Writes merge all given items into one QMimeData, and set that hint when anything is
 * transient or concealed. A change counter follows Qt's changed signal for this mode. readItems
 * answers at once for our own contents, and otherwise reads through SelectionReader, returning the
 * result on the main queue.
 */
#include "platform/qt/QtPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <algorithm>
#include <string_view>

#include "platform/desktop/SelectionReader.h"
#include "platform/dispatch/DispatchQueue.h"

namespace sayloom {
namespace {

constexpr std::string_view qtPlainText = "text/plain";
// An owner that has not answered by then counts as unreadable.
constexpr Duration kOwnerBound{0.5};

// Another owner's types come from its TARGETS list, which also names the
// selection protocol's own targets (TARGETS, TIMESTAMP, MULTIPLE, UTF8_STRING
// ...). Those are all upper case; data types are not.
bool isProtocolTarget(const QString& format) {
  // Example: "TARGETS" and "UTF8_STRING" count as protocol targets, while "text/html" does not; a
  // format with no letters at all also counts as one.
  return std::none_of(format.begin(), format.end(), [](QChar c) { return c.isLower(); });
}

}  // namespace

QtPasteboard::QtPasteboard(QClipboard::Mode mode) : clipboard_(QGuiApplication::clipboard()), mode_(mode) {
  // The lambda captures this, which is why the destructor disconnects it.
  connection_ = QObject::connect(clipboard_, &QClipboard::changed, [this](QClipboard::Mode changed) {
    // Counts only changes to this pasteboard's mode, so a selection change does not move a
    // clipboard counter.
    if (changed == mode_) ++changeCount_;
  });
}

QtPasteboard::~QtPasteboard() { QObject::disconnect(connection_); }

std::int64_t QtPasteboard::changeCount() { return changeCount_; }

std::vector<PasteboardItem> QtPasteboard::items() {
  const QMimeData* mime = clipboard_->mimeData(mode_);
  if (!mime) return {};
  PasteboardItem item;
  bool concealed = false;
  for (const QString& format : mime->formats()) {
    if (isProtocolTarget(format)) continue;
    std::string type = format.toStdString();
    if (type == qtPlainText || type == plainTextType) {
      // Both spellings of plain text are taken from mime->text() once; a second spelling would
      // only duplicate it.
      if (std::any_of(item.begin(), item.end(), [](const auto& entry) { return entry.first == plainTextType; })) continue;
      QByteArray text = mime->text().toUtf8();
      item.emplace_back(plainTextType, std::string(text.constData(), static_cast<std::size_t>(text.size())));
      continue;
    }
    QByteArray data = mime->data(format);
    // Trimmed, so "secret\n" also marks the contents concealed; the hint itself is still listed as
    // a type.
    if (type == passwordManagerHintType && data.trimmed() == "secret") concealed = true;
    item.emplace_back(std::move(type), std::string(data.constData(), static_cast<std::size_t>(data.size())));
  }
  // The marker is added after the loop, so it shows up whatever the hint's position among the
  // formats.
  if (concealed) item.emplace_back(concealedType, "");
  // Contents made only of protocol targets read as no items at all.
  if (item.empty()) return {};
  return {item};
}

void QtPasteboard::readItems(std::function<void(std::optional<std::vector<PasteboardItem>>)> done) {
  // Qt already holds our own data, so no owner needs to be asked.
  const bool own = mode_ == QClipboard::Clipboard ? clipboard_->ownsClipboard() : clipboard_->ownsSelection();
  if (own) {
    done(items());
    return;
  }
  // Waits at most kOwnerBound for another owner; the callback may run on another thread, so the
  // answer is moved onto the main queue before done runs.
  SelectionReader::read(mode_ == QClipboard::Clipboard ? "CLIPBOARD" : "PRIMARY", kOwnerBound,
                        [done = std::move(done)](SelectionReader::Items items) {
                          MainQueue::shared().async([done, items = std::move(items)] { done(items); });
                        });
}

void QtPasteboard::clearContents() { clipboard_->clear(mode_); }

void QtPasteboard::writeItems(const std::vector<PasteboardItem>& items) {
  // An empty list leaves the clipboard as it was rather than clearing it.
  if (items.empty()) return;
  auto* mime = new QMimeData;
  bool marked = false;
  for (const auto& item : items) {
    for (const auto& [type, data] : item) {
      QString format = QString::fromStdString(type);
      if (mime->hasFormat(format)) continue;  // the first item's bytes win
      QByteArray bytes(data.data(), static_cast<qsizetype>(data.size()));
      // Plain text goes through setText, so Qt offers its own text targets for it; only the first
      // plain text wins.
      if (type == plainTextType || type == qtPlainText) {
        if (!mime->hasText()) mime->setText(QString::fromUtf8(bytes));
        continue;
      }
      // The marker types are still written as data; they only add the hint below.
      if (type == transientType || type == concealedType) marked = true;
      mime->setData(format, bytes);
    }
  }
  // A hint the caller supplied is kept as given.
  if (marked && !mime->hasFormat(passwordManagerHintType)) mime->setData(passwordManagerHintType, "secret");
  // Qt takes ownership of mime here.
  clipboard_->setMimeData(mime, mode_);
}

}  // namespace sayloom
