/*
 * Sizes and draws the two custom row kinds of the history list, session rows and search results,
 * and leaves day headers to QStyledItemDelegate. Each row carries its content in item data roles,
 * which sizeHint and paint read with the same fonts and paddings so the reserved height matches
 * what is drawn. sizeHint estimates whether the text needs one line or two from its unwrapped
 * width. paint lays out the first line with QTextLayout and elides everything after it onto a
 * second line. Painting draws the style's background first, then the text, using highlighted
 * colours when the row is selected.
 */
#include "ui/history/SessionRow.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>

#include "ui/history/HistoryStyle.h"

namespace sayloom {
namespace {

using historystyle::TextStyle;

constexpr int padX = 8;  // inside the row's highlight
// padY is the inset at the top and bottom of the text area; paint adds 2 more pixels at the top.
constexpr int padY = 2;
// spacing is the gap between the stacked lines of a session row.
constexpr int spacing = 2;
// resultSpacing is the gap between a result's text and its name and time line.
constexpr int resultSpacing = 4;

// The row rectangle can have zero width when sizes are asked for before layout; the view's
// viewport width is then used instead. Padding is removed and the result is floored at 40. For
// example, a 300-pixel row leaves 284 for text, and a 60-pixel row still gets 40.
int rowWidth(const QStyleOptionViewItem& option) {
  int width = option.rect.width();
  if (width <= 0) {
    if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget)) width = view->viewport()->width();
  }
  return std::max(40, width - 2 * padX);
}

// Draws `text` wrapped into at most two lines, the second elided; the height used.
int drawTwoLines(QPainter* painter, const QFont& font, const QString& text, QRect area) {
  QFontMetrics metrics(font);
  QTextLayout layout(text, font);
  QTextOption textOption;
  textOption.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(textOption);
  layout.beginLayout();
  QString firstLine, rest;
  // Only the first line is laid out at the area width. Everything after it becomes the second
  // line, which is elided rather than wrapped again.
  QTextLine line = layout.createLine();
  if (line.isValid()) {
    line.setLineWidth(area.width());
    firstLine = text.mid(line.textStart(), line.textLength());
    rest = text.mid(line.textStart() + line.textLength());
  }
  layout.endLayout();
  // Newlines become spaces so each drawn piece fits on the single line its rectangle holds.
  firstLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
  rest.replace(QLatin1Char('\n'), QLatin1Char(' '));
  painter->setFont(font);
  int y = area.top();
  painter->drawText(QRect(area.left(), y, area.width(), metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    firstLine.trimmed());
  y += metrics.height();
  // A second line is drawn only if something other than whitespace remains, so a short text
  // returns one line height.
  if (!rest.trimmed().isEmpty()) {
    painter->drawText(QRect(area.left(), y, area.width(), metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      metrics.elidedText(rest.trimmed(), Qt::ElideRight, area.width()));
    y += metrics.height();
  }
  return y - area.top();
}

}  // namespace

// Flattens newlines and compares the text's full advance with `width`. The result is one line
// height if the text fits and two otherwise. For example, a 14-pixel line with text 500 pixels
// wide at width 284 gives 28.
int SessionRow::twoLineHeight(const QFont& font, const QString& text, int width) {
  QFontMetrics metrics(font);
  QString flat = text;
  flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return metrics.horizontalAdvance(flat) > width ? 2 * metrics.height() : metrics.height();
}

// Heights are summed in the order paint stacks the lines. A session row gets padding, the name
// line, spacing and the time line, plus spacing and the summary when there is one. A result row
// gets its text, resultSpacing and the name and time line.
QSize SessionRow::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  int kind = index.data(kindRole).toInt();
  if (kind == header) return QStyledItemDelegate::sizeHint(option, index);
  const QFont base = option.font;
  const int width = rowWidth(option);
  int height = 2 * padY;
  QFontMetrics caption2(historystyle::font(base, TextStyle::caption2));
  if (kind == session) {
    QFontMetrics callout(historystyle::font(base, TextStyle::callout, QFont::Medium));
    height += callout.height() + spacing + caption2.height();
    QString summary = index.data(summaryRole).toString();
    if (!summary.isEmpty()) {
      height += spacing + twoLineHeight(historystyle::font(base, TextStyle::caption), summary, width);
    }
  } else {
    height += twoLineHeight(historystyle::font(base, TextStyle::callout), index.data(textRole).toString(), width) +
              resultSpacing + caption2.height();
  }
  // Width adds the padding back. The extra 4 covers the 2 pixels paint adds above the text and
  // leaves 2 below it.
  return QSize(width + 2 * padX, height + 4);
}

void SessionRow::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  int kind = index.data(kindRole).toInt();
  if (kind == header) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  // The background and selection as the style draws them, without text.
  QStyleOptionViewItem background = option;
  // initStyleOption fills in the item's own data. Clearing the text afterwards makes drawControl
  // paint only the background, focus and selection, while the text is drawn here.
  initStyleOption(&background, index);
  background.text.clear();
  const QWidget* widget = option.widget;
  // Without a widget, the application style draws the background.
  QStyle* style = widget ? widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

  // save and restore bracket every pen, font, brush and render-hint change, so the painter goes
  // back to the view unchanged.
  painter->save();
  const bool selected = option.state & QStyle::State_Selected;
  const QPalette& palette = option.palette;
  QColor primary = palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
  // On a selected row the secondary text also uses the highlighted colour so it stays readable on
  // the highlight.
  QColor second = selected ? primary : historystyle::secondary(palette);
  // The text area is inset by padX on both sides, by padY plus 2 at the top and by padY at the
  // bottom.
  QRect area = option.rect.adjusted(padX, padY + 2, -padX, -padY);
  const QFont base = option.font;
  QFont caption2 = historystyle::font(base, TextStyle::caption2);
  QFontMetrics caption2Metrics(caption2);

  if (kind == session) {
    QFont name = historystyle::font(base, TextStyle::callout, QFont::Medium);
    QFontMetrics nameMetrics(name);
    // The count capsule at the right of the name line.
    QString count = index.data(countRole).toString();
    // The capsule is 12 pixels wider and 2 taller than the count text in caption2, and it is
    // centred vertically on the name line. For example, a count 20 wide in a 16-high font gives a
    // 32×18 capsule.
    int capsuleW = caption2Metrics.horizontalAdvance(count) + 12;
    int capsuleH = caption2Metrics.height() + 2;
    // The +1 makes the capsule end exactly on area.right(), because a QRect's right edge is left +
    // width - 1.
    QRect capsule(area.right() - capsuleW + 1, area.top() + (nameMetrics.height() - capsuleH) / 2, capsuleW, capsuleH);
    QColor fill = historystyle::secondary(palette);
    // The fill is the secondary colour at 15% opacity, whether or not the row is selected.
    fill.setAlphaF(0.15f);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(fill);
    painter->drawRoundedRect(capsule, capsuleH / 2.0, capsuleH / 2.0);
    painter->setPen(second);
    painter->setFont(caption2);
    painter->drawText(capsule, Qt::AlignCenter, count);

    painter->setPen(primary);
    painter->setFont(name);
    // The name is elided so that the capsule and a 6-pixel gap stay free.
    QRect nameRect(area.left(), area.top(), area.width() - capsuleW - 6, nameMetrics.height());
    painter->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
                      nameMetrics.elidedText(index.data(nameRole).toString(), Qt::ElideRight, nameRect.width()));
    int y = area.top() + nameMetrics.height() + spacing;
    QString summary = index.data(summaryRole).toString();
    if (!summary.isEmpty()) {
      painter->setPen(second);
      // The summary may use the space down to the area's bottom, and y advances only by the height
      // it actually used.
      y += drawTwoLines(painter, historystyle::font(base, TextStyle::caption), summary,
                        QRect(area.left(), y, area.width(), area.bottom() - y)) +
           spacing;
    }
    painter->setPen(second);
    painter->setFont(caption2);
    painter->drawText(QRect(area.left(), y, area.width(), caption2Metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      index.data(timeRole).toString());
  } else {
    painter->setPen(primary);
    int used = drawTwoLines(painter, historystyle::font(base, TextStyle::callout), index.data(textRole).toString(),
                            area);
    int y = area.top() + used + resultSpacing;
    painter->setPen(second);
    painter->setFont(caption2);
    QRect line(area.left(), y, area.width(), caption2Metrics.height());
    // The time is drawn right-aligned first. The name then gets the rest of the line, less the
    // time's width and a 6-pixel gap, and is elided on the right.
    painter->drawText(line, Qt::AlignRight | Qt::AlignVCenter, index.data(timeRole).toString());
    int timeW = caption2Metrics.horizontalAdvance(index.data(timeRole).toString());
    painter->drawText(line.adjusted(0, 0, -timeW - 6, 0), Qt::AlignLeft | Qt::AlignVCenter,
                      caption2Metrics.elidedText(index.data(nameRole).toString(), Qt::ElideRight,
                                                 line.width() - timeW - 6));
  }
  painter->restore();
}

}  // namespace sayloom
