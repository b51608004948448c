/*
 * Builds the shared frame for the Words & Snippets sheets: a title, a form area between two
 * dividers, and a button row at a fixed width. Subclasses fill form() and implement confirm();
 * present() fits the height to whatever the form holds at that moment and opens the dialog without
 * blocking. Both routes to confirm(), a click on the main button and Ctrl+Return, first check that
 * the button is enabled. A plain Return does nothing and an unmodified Escape rejects. wordsSymbol
 * draws four line symbols itself with QPainter and passes every other name to Symbol::pixmap.
 */
#include "ui/settings/words/WordsSheet.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

#include "ui/ReadablePalette.h"
#include "ui/settings/Symbol.h"

namespace sayloom {

WordsSheet::WordsSheet(const std::string& title, int width, const std::string& cancelTitle,
                       const std::string& mainTitle, QWidget* parent)
    : QDialog(parent), width_(width) {
  // The dialog deletes itself once it closes, so a caller must not use its own plain pointer to
  // the sheet after that; each presentation needs a new sheet.
  setAttribute(Qt::WA_DeleteOnClose);
  // Window-modal blocks input only to the parent's window, not to the rest of the application.
  setWindowModality(Qt::WindowModal);
  setWindowTitle(QString::fromStdString(title));
  useReadablePalette(this);
  // The outer column has no margins or spacing so the dividers run edge to edge; each section sets
  // its own padding instead.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  title_ = new QLabel(QString::fromStdString(title));
  title_->setFont(settingsstyle::font(settingsstyle::TextStyle::headline));
  title_->setContentsMargins(16, 12, 16, 12);
  column->addWidget(title_);
  column->addWidget(settingsstyle::divider());

  auto* formArea = new QWidget;
  // Subclasses add their rows to this layout through form(); fitHeight invalidates it and its
  // parent widget, formArea, before it measures.
  form_ = new QVBoxLayout(formArea);
  form_->setContentsMargins(20, 12, 20, 12);
  form_->setSpacing(8);
  column->addWidget(formArea);
  column->addWidget(settingsstyle::divider());

  auto* buttons = new QWidget;
  auto* row = new QHBoxLayout(buttons);
  row->setContentsMargins(16, 12, 16, 12);
  cancel_ = new QPushButton(QString::fromStdString(cancelTitle));
  main_ = new ProminentButton(QString::fromStdString(mainTitle));
  // Neither button takes a plain Return: only Ctrl+Return confirms.
  for (QPushButton* b : {cancel_, static_cast<QPushButton*>(main_)}) {
    // A QDialog otherwise lets Return press an auto-default or default push button; turning both
    // flags off on both buttons leaves Return to keyPressEvent.
    b->setAutoDefault(false);
    b->setDefault(false);
  }
  row->addWidget(cancel_);
  row->addStretch(1);
  row->addWidget(main_);
  column->addWidget(buttons);

  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  // This applies the same enabled test that keyPressEvent applies to Ctrl+Return, so a click can
  // only reach confirm() through it.
  connect(main_, &QPushButton::clicked, this, [this] {
    if (main_->isEnabled()) confirm();
  });
  // Only the width is fixed here; the height is set in fitHeight, which runs each time the sheet
  // is presented.
  setFixedWidth(width_);
}

void WordsSheet::present() {
  // Fitting before open() means the dialog first appears at its final height. open() returns at
  // once, unlike exec().
  fitHeight();
  open();
}

void WordsSheet::fitHeight() {
  // A part of the form shown or hidden since the last fit has only posted a
  // layout request; the form's hint must be taken afresh now, or a sheet
  // keeps the height of a rule text that has gone.
  form_->invalidate();
  // updateGeometry makes the outer column take the form area's new size hint rather than a cached
  // one.
  form_->parentWidget()->updateGeometry();
  // activate() applies the pending layout now instead of on a later turn of the event loop, so the
  // measurements below see it.
  layout()->activate();
  // When the content reports height-for-width, such as wrapping labels, the height is measured at
  // the fixed width; otherwise the plain size hint is used. Taking the larger of this and the
  // layout's minimum keeps rows from being squeezed: a hint of 180 with a minimum of 200 gives
  // 200.
  int height = layout()->hasHeightForWidth() ? layout()->heightForWidth(width_) : layout()->sizeHint().height();
  setFixedSize(width_, std::max(height, layout()->minimumSize().height()));
}

// Uses the caption font at demi-bold, and a secondary text colour taken from the label's own
// palette, so it follows the palette the sheet was given.
QLabel* WordsSheet::sectionHeader(const std::string& text) {
  auto* label = new QLabel(QString::fromStdString(text));
  QFont font = settingsstyle::font(settingsstyle::TextStyle::caption, QFont::DemiBold);
  label->setFont(font);
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, settingsstyle::secondary(p));
  label->setPalette(p);
  return label;
}

// Puts a caption-size title 3 pixels above the field in an unpadded column. The buddy link lets a
// mnemonic in the title move focus to the field.
QWidget* WordsSheet::titledField(const std::string& title, QLineEdit* field) {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(3);
  auto* label = new QLabel(QString::fromStdString(title));
  label->setFont(settingsstyle::font(settingsstyle::TextStyle::caption));
  label->setBuddy(field);
  field->setAccessibleName(label->text());
  column->addWidget(label);
  column->addWidget(field);
  return box;
}

void WordsSheet::keyPressEvent(QKeyEvent* event) {
  // Both the main Return key and the keypad Enter count.
  bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter) {
    // With Ctrl the event is accepted even when the main button is disabled, so it never reaches
    // the base handler.
    if (event->modifiers() & Qt::ControlModifier) {
      if (main_->isEnabled()) confirm();
      event->accept();
      return;
    }
    event->ignore();  // a plain Return confirms nothing
    return;
  }
  // Escape with any modifier falls through to QDialog's own handling below.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    reject();
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

// `name` must be a non-null C string, since it goes to strcmp. The four names decide whether this
// function draws the picture itself.
QPixmap wordsSymbol(const char* name, int size, const QColor& colour) {
  bool ours = !std::strcmp(name, "magnifyingglass") || !std::strcmp(name, "plus") ||
              !std::strcmp(name, "minus.circle") || !std::strcmp(name, "chevron.right");
  if (!ours) return Symbol::pixmap(name, size, colour);
  // Without an application object the ratio falls back to 1. The pixmap is allocated in device
  // pixels and tagged with the ratio, so it still draws at `size` logical pixels: size 16 at ratio
  // 2 gives a 32×32 buffer.
  qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
  QPixmap out(QSize(size, size) * ratio);
  out.setDevicePixelRatio(ratio);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  const double s = size;
  // The stroke grows with the symbol but never goes below 1.2: size 18 gives 2.0, size 9 would
  // give 1.0 and is raised to 1.2.
  p.setPen(QPen(colour, std::max(1.2, s / 9.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  // All coordinates are fractions of `s`, so each shape scales with the requested size.
  if (!std::strcmp(name, "magnifyingglass")) {
    p.drawEllipse(QPointF(s * 0.42, s * 0.42), s * 0.28, s * 0.28);
    p.drawLine(QPointF(s * 0.63, s * 0.63), QPointF(s * 0.88, s * 0.88));
  } else if (!std::strcmp(name, "plus")) {
    p.drawLine(QPointF(s * 0.5, s * 0.15), QPointF(s * 0.5, s * 0.85));
    p.drawLine(QPointF(s * 0.15, s * 0.5), QPointF(s * 0.85, s * 0.5));
  } else if (!std::strcmp(name, "minus.circle")) {
    p.drawEllipse(QPointF(s * 0.5, s * 0.5), s * 0.4, s * 0.4);
    p.drawLine(QPointF(s * 0.3, s * 0.5), QPointF(s * 0.7, s * 0.5));
  } else {
    // Only "chevron.right" remains among the names drawn here: an open arrowhead pointing right.
    p.drawPolyline(QPolygonF({QPointF(s * 0.38, s * 0.2), QPointF(s * 0.66, s * 0.5), QPointF(s * 0.38, s * 0.8)}));
  }
  return out;
}

}  // namespace sayloom
