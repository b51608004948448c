/*
 * Builds one card of the session detail from an EntryGroup: the first entry's finalText in body
 * style with the badge from SessionDetailModel::badge beside it when that is not empty, then one
 * captioned line per text from SessionDetailModel::rawTexts, then the time from cardTime. Fonts
 * and the secondary colour are read once from the row's own font and palette at construction and
 * set explicitly on the labels. paintEvent lays a faint rounded fill under the ordinary frame
 * drawing.
 */
#include "ui/history/EntryGroupRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "history/SessionDetailModel.h"
#include "ui/history/HistoryStyle.h"

namespace sayloom {
namespace {

using historystyle::TextStyle;

// Dictated text is shown as written, never read as markup.
QLabel* selectableText(const std::string& text, const QFont& font, QWidget* parent) {
  auto* label = new QLabel(QString::fromStdString(text), parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setFont(font);
  // Expanding horizontally, so the text takes the line's width and pushes the badge to the right
  // edge.
  label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  return label;
}

void setColor(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  widget->setPalette(palette);
}

}  // namespace

EntryGroupRow::EntryGroupRow(EntryGroup group, QWidget* parent) : QFrame(parent), group_(std::move(group)) {
  const QFont base = font();
  // Read once; a later palette change does not recolour labels that were given this colour
  // explicitly.
  const QColor secondary = historystyle::secondary(palette());
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(8, 8, 8, 8);
  stack->setSpacing(4);

  auto* top = new QHBoxLayout;
  top->setSpacing(8);
  text_ = selectableText(group_.first().finalText, historystyle::font(base, TextStyle::body), this);
  top->addWidget(text_, 1, Qt::AlignTop);
  std::string badge = SessionDetailModel::badge(group_);
  if (!badge.empty()) {
    badge_ = new QLabel(QString::fromStdString(badge), this);
    QFont badgeFont = historystyle::font(base, TextStyle::caption2);
    badge_->setFont(badgeFont);
    QColor accent = palette().color(QPalette::Highlight);
    // The background is the highlight colour at alpha 51 of 255, about 20%. The radius is half the
    // font height plus the 4px of vertical padding, making a pill: a font 14px high gives (14 + 4)
    // / 2 = 9px.
    badge_->setStyleSheet(QStringLiteral("QLabel { background-color: rgba(%1, %2, %3, 51); border-radius: %4px;"
                                         " padding: 2px 6px; }")
                              .arg(accent.red())
                              .arg(accent.green())
                              .arg(accent.blue())
                              .arg((QFontMetrics(badgeFont).height() + 4) / 2));
    top->addWidget(badge_, 0, Qt::AlignTop);
  }
  stack->addLayout(top);

  const QFont caption = historystyle::font(base, TextStyle::caption);
  const QFont caption2 = historystyle::font(base, TextStyle::caption2);
  for (const auto& raw : SessionDetailModel::rawTexts(group_)) {
    auto* line = new QHBoxLayout;
    line->setSpacing(4);
    // rawLabel is a char string converted as Latin-1, so it should hold only Latin-1 characters.
    auto* label = new QLabel(QString::fromLatin1(SessionDetailModel::rawLabel), this);
    label->setFont(caption2);
    setColor(label, secondary);
    line->addWidget(label, 0, Qt::AlignTop);
    auto* text = selectableText(raw, caption, this);
    setColor(text, secondary);
    line->addWidget(text, 1, Qt::AlignTop);
    stack->addLayout(line);
  }

  auto* time = new QLabel(QString::fromStdString(SessionDetailModel::cardTime(group_)), this);
  time->setFont(caption2);
  setColor(time, secondary);
  stack->addWidget(time);
}

void EntryGroupRow::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The fill is the text colour at 6% alpha, so it darkens a light window and lightens a dark one.
  QColor fill = palette().color(QPalette::WindowText);
  fill.setAlphaF(0.06f);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(QRectF(rect()), 6, 6);
  // The frame is drawn after the fill so that any frame line lies on top of it.
  QFrame::paintEvent(event);
}

}  // namespace sayloom
