/*
 * Builds the session detail pane once and refills it from SessionDetailModel whenever setSession
 * or present is called. The constructor lays out a fixed header (name, export button, date, count,
 * bundle id, summary) above a scrolling column of cards. Every refill goes through rebuild(),
 * which rewrites the labels and replaces all cards. Export runs a save dialog that proposes a
 * folder and the model's file name. writeMarkdown then sends the model's Markdown through
 * QSaveFile, so the target file changes only when commit succeeds, and a failure ends in a warning
 * box.
 */
#include "ui/history/SessionDetailView.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "core/TextPicker.h"
#include "ui/history/EntryGroupRow.h"
#include "ui/history/HistoryStyle.h"

namespace sayloom {
namespace {

using historystyle::Symbol;
using historystyle::TextStyle;

// Converts the model's std::string text to QString, reading it as UTF-8.
QString qs(const std::string& text) { return QString::fromStdString(text); }

// The label never interprets markup, so session text shows literally. A non-null color replaces
// only the WindowText role of the label's own palette and leaves the other roles as they were.
QLabel* plainLabel(QWidget* parent, const QFont& font, const QColor* color = nullptr) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(font);
  if (color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, *color);
    label->setPalette(palette);
  }
  return label;
}

// Rasterises the drawn symbol at size×size. The constructor passes the caption's line height so
// the icon matches the text beside it.
QLabel* symbolLabel(QWidget* parent, Symbol symbol, const QColor& color, int size) {
  auto* label = new QLabel(parent);
  label->setPixmap(historystyle::symbol(symbol, color, size).pixmap(size, size));
  return label;
}

// Uses the Documents folder only when the platform reports one and it exists as a directory.
// Otherwise, for example with an empty location or a missing folder, it falls back to the home
// directory.
QString proposedFolder() {
  QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (!documents.isEmpty() && QFileInfo(documents).isDir()) return documents;
  return QDir::homePath();
}

}  // namespace

SessionDetailView::SessionDetailView(QWidget* parent) : QWidget(parent) {
  // The base font and secondary colour are read once here and set explicitly on each label built
  // below.
  const QFont base = font();
  const QColor secondary = historystyle::secondary(palette());
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QWidget(this);
  auto* headerStack = new QVBoxLayout(header);
  headerStack->setContentsMargins(16, 16, 16, 16);
  headerStack->setSpacing(6);

  auto* titleRow = new QHBoxLayout;
  name_ = plainLabel(header, historystyle::font(base, TextStyle::title2, QFont::DemiBold));
  titleRow->addWidget(name_, 1);
  // The export icon takes the ButtonText colour so it matches the button's caption rather than the
  // secondary grey of the info row.
  export_ = new QPushButton(historystyle::symbol(Symbol::exportArrow, palette().color(QPalette::ButtonText)),
                            QString::fromLatin1(SessionDetailModel::exportTitle), header);
  // Turning autoDefault off keeps the button from becoming the default button that Return would
  // press.
  export_->setAutoDefault(false);
  connect(export_, &QPushButton::clicked, this, [this] { exportMarkdown(); });
  titleRow->addWidget(export_);
  headerStack->addLayout(titleRow);

  const QFont caption = historystyle::font(base, TextStyle::caption);
  // Clock and bubble icons are sized to the caption's line height so they line up with the date
  // and count text.
  const int iconSize = QFontMetrics(caption).height();
  auto* info = new QHBoxLayout;
  info->setSpacing(4);
  info->addWidget(symbolLabel(header, Symbol::clock, secondary, iconSize));
  date_ = plainLabel(header, caption, &secondary);
  info->addWidget(date_);
  info->addSpacing(12);
  info->addWidget(symbolLabel(header, Symbol::bubble, secondary, iconSize));
  count_ = plainLabel(header, caption, &secondary);
  info->addWidget(count_);
  info->addSpacing(12);
  // The bundle id uses the smaller caption2 size; rebuild hides it when the session has none.
  bundle_ = plainLabel(header, historystyle::font(base, TextStyle::caption2), &secondary);
  info->addWidget(bundle_);
  info->addStretch(1);
  headerStack->addLayout(info);

  summary_ = plainLabel(header, historystyle::font(base, TextStyle::callout), &secondary);
  summary_->setWordWrap(true);
  // The summary is selectable so it can be copied. The grey background at alpha 26 of 255 tints it
  // on both light and dark palettes.
  summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  summary_->setStyleSheet(
      QStringLiteral("QLabel { background-color: rgba(128, 128, 128, 26); border-radius: 6px; padding: 8px; }"));
  headerStack->addWidget(summary_);
  column->addWidget(header);

  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  column->addWidget(divider);

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // The vertical bar is always shown so the width of the cards does not jump when their total
  // height crosses the viewport. widgetResizable makes the card column follow the viewport width.
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // cards_ is created without a parent; setWidget below hands its ownership to the scroll area.
  cards_ = new QWidget;
  cardStack_ = new QVBoxLayout(cards_);
  cardStack_->setContentsMargins(16, 16, 16, 16);
  cardStack_->setSpacing(10);
  scroll->setWidget(cards_);
  column->addWidget(scroll, 1);
  // Fills the pane from the default empty session so every label has a defined state before any
  // session arrives.
  rebuild();
}

// Updates the existing model in place instead of replacing it, then redraws everything through
// rebuild().
void SessionDetailView::setSession(const VSession& session) {
  model_.setSession(session);
  rebuild();
}

// Replaces the model outright and calls loadEntries before rebuild, so the cards reflect what is
// read at this moment.
void SessionDetailView::present(const VSession& session) {
  model_ = SessionDetailModel(session);
  model_.loadEntries();
  rebuild();
}

void SessionDetailView::rebuild() {
  const VSession& session = model_.session();
  name_->setText(qs(model_.headerName()));
  date_->setText(qs(model_.headerDate()));
  count_->setText(qs(model_.countText()));
  // Text and visibility both follow the optional, so a session without a bundle id leaves no stale
  // text in the info row.
  bundle_->setText(session.appBundleID ? qs(*session.appBundleID) : QString());
  bundle_->setVisible(session.appBundleID.has_value());
  auto summary = model_.shownSummary();
  summary_->setText(summary ? qs(*summary) : QString());
  summary_->setVisible(summary.has_value());

  // Repeated takeAt(0) empties the whole layout, including the previous trailing stretch. That
  // stretch's widget() is null, so deleting it does nothing. Each card is deleted at once rather
  // than later.
  while (QLayoutItem* item = cardStack_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  // The trailing stretch keeps the cards packed at the top when they do not fill the scroll area.
  for (auto& group : model_.groupedEntries()) cardStack_->addWidget(new EntryGroupRow(std::move(group), cards_));
  cardStack_->addStretch(1);
}

void SessionDetailView::exportMarkdown() {
  // The dialog opens on the proposed folder with the model's file name already filled in.
  QString proposed = QDir(proposedFolder()).filePath(qs(model_.markdownFileName()));
  QFileDialog dialog(this, QString::fromLatin1(SessionDetailModel::exportTitle));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilter(QStringLiteral("Markdown (*.md)"));
  dialog.setDefaultSuffix(QStringLiteral("md"));  // a typed name without it still ends in .md
  dialog.selectFile(proposed);
  // Cancelling, or accepting with nothing selected, ends silently; only a failed write reports
  // anything.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  QString path = dialog.selectedFiles().front();
  if (path.isEmpty()) return;
  QString error;
  // Success shows nothing. On failure the message names only the file, not the full path, followed
  // by the system's reason.
  if (writeMarkdown(path, &error)) return;
  QString file = QFileInfo(path).fileName();
  QMessageBox::warning(this, qs(L("Export failed", "导出失败")),
                       qs(L("The session could not be saved as “", "无法将这段记录保存为“")) + file +
                           qs(L("”: ", "”：")) + error);
}

// QSaveFile writes to a temporary file and replaces `path` only on commit, so a failure at any
// step leaves an existing file untouched. `error` may be null when the caller does not need the
// reason.
bool SessionDetailView::writeMarkdown(const QString& path, QString* error) const {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    if (error) *error = file.errorString();
    return false;
  }
  const std::string text = model_.markdown();
  // A short write counts as a failure. cancelWriting makes sure the partial data is never
  // committed.
  if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
    if (error) *error = file.errorString();
    file.cancelWriting();
    return false;
  }
  // commit moves the written data into place; if that fails, the failure is reported the same way
  // as the earlier ones.
  if (!file.commit()) {
    if (error) *error = file.errorString();
    return false;
  }
  return true;
}

}  // namespace sayloom
