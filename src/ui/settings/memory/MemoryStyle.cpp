/*
 * Makes and removes the small widgets of the memory tabs. Each widget maker returns a widget with
 * no parent, for the caller's layout to take; clear() empties a layout so it can be refilled.
 */
#include "ui/settings/memory/MemoryStyle.h"

#include <QFrame>

#include <QLayout>
#include <QVBoxLayout>

namespace sayloom::memoryui {

// Both conversions use UTF-8.
QString q(const std::string& text) { return QString::fromStdString(text); }
std::string s(const QString& text) { return text.toStdString(); }

void dim(QWidget* widget) {
  // All three roles get the same colour. After WindowText is dimmed, secondary() reads it again,
  // but it sets the alpha rather than multiplying it, so the alpha stays 0.6.
  QPalette p = widget->palette();
  p.setColor(QPalette::WindowText, settingsstyle::secondary(p));
  p.setColor(QPalette::ButtonText, settingsstyle::secondary(p));
  p.setColor(QPalette::Text, settingsstyle::secondary(p));
  widget->setPalette(p);
}

QFrame* divider() {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  dim(line);
  return line;
}

QLabel* text(const std::string& value, settingsstyle::TextStyle style, bool dimmed, bool selectable) {
  auto* label = new QLabel(q(value));
  label->setTextFormat(Qt::PlainText);
  label->setFont(settingsstyle::font(style));
  label->setWordWrap(true);
  if (dimmed) dim(label);
  if (selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  return label;
}

QToolButton* symbolButton(const char* symbol, const QString& tip) {
  auto* button = new QToolButton;
  button->setAutoRaise(true);
  button->setIcon(QIcon(Symbol::pixmap(symbol, 14, settingsstyle::secondary(button->palette()))));
  button->setIconSize(QSize(14, 14));
  button->setCursor(Qt::PointingHandCursor);
  if (!tip.isEmpty()) {
    button->setToolTip(tip);
    button->setAccessibleName(tip);
  }
  return button;
}

QToolButton* linkButton(const std::string& title) {
  auto* button = new QToolButton;
  button->setAutoRaise(true);
  button->setText(q(title));
  button->setFont(settingsstyle::font(settingsstyle::TextStyle::caption));
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

void clear(QLayout* layout) {
  // Taking item 0 until none remain empties the layout front to back. For a widget, deleting the
  // item frees only its wrapper; a nested layout is emptied first and then deleted as the item
  // itself.
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Out of the tree at once (finders no longer see it), freed once its
      // own signal, which may have led here, has returned.
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    if (QLayout* inner = item->layout()) clear(inner);
    delete item;
  }
}

QWidget* column(int spacing, QVBoxLayout** layout) {
  auto* widget = new QWidget;
  auto* v = new QVBoxLayout(widget);
  v->setContentsMargins(8, 8, 8, 8);
  v->setSpacing(spacing);
  // Children gather at the top instead of spreading over spare height. `layout` must point to
  // valid storage, since the new layout is written through it.
  v->setAlignment(Qt::AlignTop);
  *layout = v;
  return widget;
}

}  // namespace sayloom::memoryui
