/*
 * Shared text styling and small line icons for the history views. font scales a base font by a
 * fixed factor for each text style and sets the weight; secondary is the palette's
 * placeholder-text colour. symbol paints a pixmap at twice the requested size with a device pixel
 * ratio of 2, and all its coordinates are fractions of the size, so each drawing keeps its shape
 * at any size.
 */
#include "ui/history/HistoryStyle.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace sayloom::historystyle {

QFont font(const QFont& base, TextStyle style, QFont::Weight weight) {
  double factor = 1.0;
  switch (style) {
    case TextStyle::title2: factor = 1.35; break;
    case TextStyle::body: factor = 1.0; break;
    case TextStyle::callout: factor = 0.95; break;
    case TextStyle::caption: factor = 0.85; break;
    case TextStyle::caption2: factor = 0.8; break;
  }
  QFont result = base;
  // A point-sized font is scaled as a float; a pixel-sized one is rounded to whole pixels, so 12px
  // at caption2 gives 12 * 0.8 + 0.5 = 10.1, which truncates to 10. A font with neither keeps its
  // size and only gets the weight.
  if (result.pointSizeF() > 0) {
    result.setPointSizeF(result.pointSizeF() * factor);
  } else if (result.pixelSize() > 0) {
    result.setPixelSize(static_cast<int>(result.pixelSize() * factor + 0.5));
  }
  result.setWeight(weight);
  return result;
}

QColor secondary(const QPalette& palette) { return palette.color(QPalette::PlaceholderText); }

QIcon symbol(Symbol which, const QColor& color, int size) {
  QPixmap pixmap(size * 2, size * 2);
  // With a ratio of 2 the pixmap counts as size by size in logical units, and the painter draws in
  // those units.
  pixmap.setDevicePixelRatio(2.0);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const double s = size;
  // The stroke width follows the size: a 16-unit icon gets a 1.6-unit pen.
  QPen pen(color, s / 10.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  switch (which) {
    case Symbol::magnifier:
      p.drawEllipse(QRectF(s * 0.15, s * 0.15, s * 0.5, s * 0.5));
      p.drawLine(QPointF(s * 0.58, s * 0.58), QPointF(s * 0.85, s * 0.85));
      break;
    case Symbol::clock:
      p.drawEllipse(QRectF(s * 0.12, s * 0.12, s * 0.76, s * 0.76));
      p.drawLine(QPointF(s * 0.5, s * 0.5), QPointF(s * 0.5, s * 0.28));
      p.drawLine(QPointF(s * 0.5, s * 0.5), QPointF(s * 0.66, s * 0.6));
      break;
    case Symbol::bubble: {
      QPainterPath path;
      path.addRoundedRect(QRectF(s * 0.1, s * 0.15, s * 0.8, s * 0.55), s * 0.15, s * 0.15);
      path.moveTo(s * 0.3, s * 0.7);
      path.lineTo(s * 0.25, s * 0.9);
      path.lineTo(s * 0.48, s * 0.7);
      p.drawPath(path);
      break;
    }
    case Symbol::clear:
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawEllipse(QRectF(s * 0.08, s * 0.08, s * 0.84, s * 0.84));
      // The cross is always white, whatever colour the disc is given.
      p.setPen(QPen(Qt::white, s / 9.0, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(s * 0.35, s * 0.35), QPointF(s * 0.65, s * 0.65));
      p.drawLine(QPointF(s * 0.65, s * 0.35), QPointF(s * 0.35, s * 0.65));
      break;
    case Symbol::exportArrow:
      p.drawPolyline(QPolygonF({QPointF(s * 0.3, s * 0.45), QPointF(s * 0.2, s * 0.45), QPointF(s * 0.2, s * 0.9),
                                QPointF(s * 0.8, s * 0.9), QPointF(s * 0.8, s * 0.45), QPointF(s * 0.7, s * 0.45)}));
      p.drawLine(QPointF(s * 0.5, s * 0.1), QPointF(s * 0.5, s * 0.62));
      p.drawPolyline(QPolygonF({QPointF(s * 0.35, s * 0.25), QPointF(s * 0.5, s * 0.1), QPointF(s * 0.65, s * 0.25)}));
      break;
  }
  return QIcon(pixmap);
}

}  // namespace sayloom::historystyle
