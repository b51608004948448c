/*
 * Lays out an optional symbol-and-title row above a content column and paints a rounded
 * translucent card with a stacked shadow and a thin inner border. The layout's bottom margin
 * leaves shadowRoom free, and paintEvent takes the same amount off the card, so the shadow falls
 * inside the widget's own rect. A trailing stretch keeps the content at the top unless growContent
 * hands that stretch to the content. The symbol is tinted with the text colour, so it is redrawn
 * on each palette change.
 */
#include "ui/settings/GlassGroupBox.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "settings/GlassStyle.h"
#include "ui/settings/Symbol.h"

namespace sayloom {

using M = GlassGroupMetrics;

// The new layout is installed on `section`, which is why it must not have one already.
GlassGroupBox* GlassGroupBox::fill(QWidget* section, const std::optional<GroupLabel>& label) {
  auto* outer = new QVBoxLayout(section);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* box = new GlassGroupBox(label);
  outer->addWidget(box);
  return box;
}

GlassGroupBox::GlassGroupBox(const std::optional<GroupLabel>& label, QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* column = column_ = new QVBoxLayout(this);
  // The extra bottom margin is the room paintEvent leaves under the card for the shadow.
  column->setContentsMargins(M::inset, M::inset, M::inset, M::inset + shadowRoom);
  column->setSpacing(M::labelSpacing);
  if (label) {
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    auto* icon = icon_ = new QLabel;
    // The symbol name is kept so changeEvent can draw the pixmap again in a new colour.
    symbol_ = label->symbol;
    icon->setPixmap(Symbol::pixmap(symbol_, 16, palette().color(QPalette::WindowText)));
    title_ = new QLabel(QString::fromStdString(label->title));
    title_->setFont(settingsstyle::font(settingsstyle::TextStyle::headline));
    row->addWidget(icon);
    row->addWidget(title_);
    row->addStretch(1);
    column->addLayout(row);
  }
  content_ = new QVBoxLayout;
  content_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(content_);
  column->addStretch(1);  // a card taller than its content keeps it at the top
}

void GlassGroupBox::growContent() {
  column_->setStretchFactor(content_, 1);
  // count() - 1 is the trailing stretch only while nothing has been added to column_ since the
  // constructor.
  column_->setStretch(column_->count() - 1, 0);
}

// icon_ is null for a card without a label, so only labelled cards redraw a pixmap.
void GlassGroupBox::changeEvent(QEvent* event) {
  // The symbol is drawn in the text colour, which a change of appearance changes.
  if (event->type() == QEvent::PaletteChange && icon_)
    icon_->setPixmap(Symbol::pixmap(symbol_, 16, palette().color(QPalette::WindowText)));
  QWidget::changeEvent(event);
}

void GlassGroupBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // One pixel in on every side, and shadowRoom off the bottom, matching the layout's margin.
  QRectF card = QRectF(rect()).adjusted(1, 1, -1, -1 - shadowRoom);
  // A soft shadow: a few widening rounded rectangles, faint, shifted down.
  p.setPen(Qt::NoPen);
  const int rings = 5;
  // Outermost first; each ring adds shadowOpacity / 5, so the area under all five reaches about
  // the full opacity. The growth runs from shadowRadius / 2 for ring 5 down to shadowRadius / 10
  // for ring 1.
  for (int i = rings; i >= 1; --i) {
    double grow = M::shadowRadius * i / rings / 2;
    QColor shade(0, 0, 0);
    shade.setAlphaF(static_cast<float>(M::shadowOpacity / rings));
    p.setBrush(shade);
    p.drawRoundedRect(card.adjusted(-grow / 2, M::shadowOffsetY - grow / 2, grow / 2, grow / 2 + M::shadowOffsetY / 2),
                      M::cornerRadius + grow / 2, M::cornerRadius + grow / 2);
  }
  // The material: a thin veil of the window's tone over the backdrop.
  bool dark = settingsstyle::isDark(palette());
  // Both veils are 55% opaque, so the backdrop still shows through the card.
  QColor veil = dark ? QColor::fromRgbF(0.16f, 0.15f, 0.19f, 0.55f) : QColor::fromRgbF(1.0f, 1.0f, 1.0f, 0.55f);
  QPainterPath shape;
  shape.addRoundedRect(card, M::cornerRadius, M::cornerRadius);
  p.fillPath(shape, veil);
  // The border, inside the edge.
  QColor edge(255, 255, 255);
  edge.setAlphaF(static_cast<float>(M::borderOpacity));
  p.setPen(QPen(edge, M::borderWidth));
  p.setBrush(Qt::NoBrush);
  // A pen is centred on its path, so insetting by half its width keeps the whole stroke inside the
  // card; the radius shrinks by the same amount to stay concentric.
  double half = M::borderWidth / 2;
  p.drawRoundedRect(card.adjusted(half, half, -half, -half), M::cornerRadius - half, M::cornerRadius - half);
}

}  // namespace sayloom
