/*
 * Turns a symbol name into a square pixmap in one colour. pixmap() first asks themeName() for a
 * freedesktop icon name; when the desktop theme has that icon, it paints it and recolours it.
 * Otherwise drawShape() draws the symbol from lines, arcs and fills scaled to the pixmap side. The
 * same file holds the settings window's type and colour helpers, which derive fonts from the
 * application font and a dimmed text colour from a palette.
 */
#include "ui/settings/Symbol.h"

#include <QFrame>

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include <cmath>
#include <map>
#include <string>

namespace sayloom {
namespace {

// Every coordinate is a fraction of the side `s`, so a symbol keeps its look at any size. The
// stroke is s / 11 wide but never under 1: 2 at s = 22, 1 at s = 8. Names with no branch fall
// through to a filled dot of radius 0.3 s.
void drawShape(QPainter& p, std::string_view name, double s, const QColor& colour) {
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(colour, std::max(1.0, s / 11.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // Switches to a solid fill with no outline. A branch that strokes again afterwards must restore
  // the pen and clear the brush itself, as the microphone does.
  auto filled = [&] {
    p.setBrush(colour);
    p.setPen(Qt::NoPen);
  };
  const QPointF c(s / 2, s / 2);
  if (name == "gearshape" || name == "gear") {
    // Eight spokes 45 degrees apart, each running from 0.30 s to 0.45 s out from the centre, form
    // the teeth around a ring of radius 0.28 s.
    for (int i = 0; i < 8; ++i) {
      double a = i * M_PI / 4;
      p.drawLine(c + QPointF(std::cos(a), std::sin(a)) * s * 0.30, c + QPointF(std::cos(a), std::sin(a)) * s * 0.45);
    }
    p.drawEllipse(c, s * 0.28, s * 0.28);
    p.drawEllipse(c, s * 0.10, s * 0.10);
  } else if (name == "mic.fill") {
    filled();
    p.drawRoundedRect(QRectF(s * 0.35, s * 0.08, s * 0.30, s * 0.52), s * 0.15, s * 0.15);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Qt arc angles are in sixteenths of a degree, counter-clockwise from three o'clock. Starting
    // at 180 and sweeping 180 traces the lower half, a cradle under the capsule.
    p.drawArc(QRectF(s * 0.22, s * 0.25, s * 0.56, s * 0.5), 180 * 16, 180 * 16);
    p.drawLine(QPointF(s * 0.5, s * 0.75), QPointF(s * 0.5, s * 0.92));
  } else if (name == "sparkles") {
    filled();
    // Each quadratic segment is pulled toward the star's centre, so the four points are joined by
    // inward-curving sides rather than straight ones.
    auto star = [&](QPointF at, double r) {
      QPainterPath path;
      path.moveTo(at + QPointF(0, -r));
      path.quadTo(at, at + QPointF(r, 0));
      path.quadTo(at, at + QPointF(0, r));
      path.quadTo(at, at + QPointF(-r, 0));
      path.quadTo(at, at + QPointF(0, -r));
      p.drawPath(path);
    };
    star(QPointF(s * 0.42, s * 0.55), s * 0.38);
    star(QPointF(s * 0.78, s * 0.22), s * 0.18);
  } else if (name == "character.book.closed" || name == "text.book.closed") {
    p.drawRoundedRect(QRectF(s * 0.2, s * 0.1, s * 0.6, s * 0.8), s * 0.08, s * 0.08);
    p.drawLine(QPointF(s * 0.32, s * 0.1), QPointF(s * 0.32, s * 0.9));
    p.drawLine(QPointF(s * 0.45, s * 0.38), QPointF(s * 0.7, s * 0.38));
    p.drawLine(QPointF(s * 0.45, s * 0.55), QPointF(s * 0.7, s * 0.55));
  } else if (name == "books.vertical") {
    filled();
    p.drawRect(QRectF(s * 0.12, s * 0.15, s * 0.18, s * 0.72));
    p.drawRect(QRectF(s * 0.38, s * 0.1, s * 0.18, s * 0.77));
    p.save();
    p.translate(s * 0.72, s * 0.2);
    p.rotate(15);
    p.drawRect(QRectF(0, 0, s * 0.16, s * 0.68));
    p.restore();
  } else if (name == "chart.bar") {
    filled();
    p.drawRect(QRectF(s * 0.14, s * 0.55, s * 0.18, s * 0.32));
    p.drawRect(QRectF(s * 0.41, s * 0.3, s * 0.18, s * 0.57));
    p.drawRect(QRectF(s * 0.68, s * 0.12, s * 0.18, s * 0.75));
  } else if (name == "clock.arrow.circlepath") {
    // The arc covers 300 of 360 degrees, leaving a 60-degree gap; the two lines from the centre
    // are the clock hands.
    p.drawArc(QRectF(s * 0.14, s * 0.14, s * 0.72, s * 0.72), 120 * 16, 300 * 16);
    p.drawLine(c, QPointF(s * 0.5, s * 0.3));
    p.drawLine(c, QPointF(s * 0.64, s * 0.6));
  } else if (name == "moon.stars") {
    QPainterPath moon;
    moon.addEllipse(QPointF(s * 0.45, s * 0.55), s * 0.32, s * 0.32);
    QPainterPath bite;
    bite.addEllipse(QPointF(s * 0.62, s * 0.42), s * 0.28, s * 0.28);
    filled();
    // The crescent is the disc minus an offset disc. Subtracting paths, rather than painting the
    // bite in a background colour, keeps the cut-out transparent.
    p.drawPath(moon.subtracted(bite));
    p.drawEllipse(QPointF(s * 0.8, s * 0.18), s * 0.06, s * 0.06);
  } else if (name == "minus.circle") {
    p.drawEllipse(c, s * 0.38, s * 0.38);
    p.drawLine(QPointF(s * 0.3, s * 0.5), QPointF(s * 0.7, s * 0.5));
  } else if (name == "trash") {
    p.drawLine(QPointF(s * 0.15, s * 0.25), QPointF(s * 0.85, s * 0.25));
    p.drawLine(QPointF(s * 0.4, s * 0.12), QPointF(s * 0.6, s * 0.12));
    p.drawRoundedRect(QRectF(s * 0.25, s * 0.25, s * 0.5, s * 0.62), s * 0.06, s * 0.06);
  } else if (name == "chevron.right" || name == "chevron.left") {
    // `dir` mirrors the chevron horizontally. At s = 10, right runs (3.8, 2.2) to (6.2, 5) to
    // (3.8, 7.8), and left mirrors that about x = 5.
    const double dir = name == "chevron.right" ? 1 : -1;
    p.drawLine(QPointF(s * 0.5 - dir * s * 0.12, s * 0.22), QPointF(s * 0.5 + dir * s * 0.12, s * 0.5));
    p.drawLine(QPointF(s * 0.5 + dir * s * 0.12, s * 0.5), QPointF(s * 0.5 - dir * s * 0.12, s * 0.78));
  } else if (name == "point.3.connected.trianglepath.dotted") {
    QPointF a(s * 0.5, s * 0.16), b(s * 0.18, s * 0.8), d(s * 0.82, s * 0.8);
    p.drawLine(a, b);
    p.drawLine(b, d);
    p.drawLine(d, a);
    filled();
    for (QPointF q : {a, b, d}) p.drawEllipse(q, s * 0.13, s * 0.13);
  } else if (name == "lock.fill" || name == "lock.shield") {
    p.drawArc(QRectF(s * 0.3, s * 0.1, s * 0.4, s * 0.5), 0, 180 * 16);
    p.drawLine(QPointF(s * 0.3, s * 0.35), QPointF(s * 0.3, s * 0.45));
    p.drawLine(QPointF(s * 0.7, s * 0.35), QPointF(s * 0.7, s * 0.45));
    filled();
    p.drawRoundedRect(QRectF(s * 0.2, s * 0.42, s * 0.6, s * 0.48), s * 0.08, s * 0.08);
  } else if (name == "info") {
    filled();
    p.drawEllipse(QPointF(s * 0.5, s * 0.2), s * 0.09, s * 0.09);
    p.drawRoundedRect(QRectF(s * 0.42, s * 0.38, s * 0.16, s * 0.5), s * 0.05, s * 0.05);
  } else if (name == "globe") {
    p.drawEllipse(c, s * 0.4, s * 0.4);
    p.drawEllipse(c, s * 0.17, s * 0.4);
    p.drawLine(QPointF(s * 0.1, s * 0.5), QPointF(s * 0.9, s * 0.5));
  } else if (name == "text.bubble") {
    p.drawRoundedRect(QRectF(s * 0.1, s * 0.12, s * 0.8, s * 0.58), s * 0.15, s * 0.15);
    p.drawLine(QPointF(s * 0.3, s * 0.7), QPointF(s * 0.22, s * 0.9));
    p.drawLine(QPointF(s * 0.28, s * 0.35), QPointF(s * 0.72, s * 0.35));
    p.drawLine(QPointF(s * 0.28, s * 0.5), QPointF(s * 0.6, s * 0.5));
  } else if (name == "keyboard") {
    p.drawRoundedRect(QRectF(s * 0.06, s * 0.22, s * 0.88, s * 0.56), s * 0.08, s * 0.08);
    for (int row = 0; row < 2; ++row)
      for (int i = 0; i < 4; ++i) p.drawPoint(QPointF(s * (0.22 + 0.19 * i), s * (0.38 + 0.14 * row)));
    p.drawLine(QPointF(s * 0.3, s * 0.66), QPointF(s * 0.7, s * 0.66));
  } else if (name == "checkmark.circle.fill" || name == "xmark.circle.fill") {
    filled();
    p.drawEllipse(c, s * 0.46, s * 0.46);
    // Clear mode erases whatever the pen touches, so the tick or cross becomes a transparent hole
    // through the filled disc. The cut pen is s / 8 wide, never under 1.5.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    QPen cut(Qt::black, std::max(1.5, s / 8.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(cut);
    // Only this branch's two names reach here, so the first letter tells the checkmark from the
    // cross.
    if (name[0] == 'c') {
      p.drawPolyline(QPolygonF({QPointF(s * 0.28, s * 0.52), QPointF(s * 0.44, s * 0.67), QPointF(s * 0.72, s * 0.36)}));
    } else {
      p.drawLine(QPointF(s * 0.33, s * 0.33), QPointF(s * 0.67, s * 0.67));
      p.drawLine(QPointF(s * 0.67, s * 0.33), QPointF(s * 0.33, s * 0.67));
    }
  } else if (name == "text.badge.plus") {
    p.drawLine(QPointF(s * 0.1, s * 0.3), QPointF(s * 0.55, s * 0.3));
    p.drawLine(QPointF(s * 0.1, s * 0.5), QPointF(s * 0.45, s * 0.5));
    p.drawLine(QPointF(s * 0.1, s * 0.7), QPointF(s * 0.4, s * 0.7));
    p.drawLine(QPointF(s * 0.75, s * 0.5), QPointF(s * 0.75, s * 0.9));
    p.drawLine(QPointF(s * 0.55, s * 0.7), QPointF(s * 0.95, s * 0.7));
  } else if (name == "app.badge") {
    p.drawRoundedRect(QRectF(s * 0.1, s * 0.2, s * 0.66, s * 0.7), s * 0.15, s * 0.15);
    filled();
    p.drawEllipse(QPointF(s * 0.78, s * 0.22), s * 0.15, s * 0.15);
  } else if (name == "waveform") {
    const double heights[] = {0.2, 0.45, 0.7, 0.4, 0.6, 0.25};
    for (int i = 0; i < 6; ++i) {
      // Six bars stand 0.152 s apart starting at x = 0.12 s; each is centred vertically and is as
      // tall as its `heights` entry times s.
      double x = s * (0.12 + 0.152 * i), h = s * heights[i];
      p.drawLine(QPointF(x, c.y() - h / 2), QPointF(x, c.y() + h / 2));
    }
  } else if (name == "cloud") {
    QPainterPath path;
    path.moveTo(s * 0.25, s * 0.75);
    // arcTo sweeps clockwise for negative spans, so the three arcs run left puff, top, right puff
    // before closeSubpath draws the flat base.
    path.arcTo(QRectF(s * 0.06, s * 0.42, s * 0.34, s * 0.33), 270, -180);
    path.arcTo(QRectF(s * 0.24, s * 0.2, s * 0.44, s * 0.44), 160, -150);
    path.arcTo(QRectF(s * 0.6, s * 0.42, s * 0.33, s * 0.33), 90, -180);
    path.closeSubpath();
    p.drawPath(path);
  } else if (name == "checkmark") {
    p.drawPolyline(QPolygonF({QPointF(s * 0.18, s * 0.52), QPointF(s * 0.4, s * 0.74), QPointF(s * 0.82, s * 0.26)}));
  } else if (name == "hand.raised") {
    for (int i = 0; i < 4; ++i) {
      double x = s * (0.3 + 0.13 * i);
      double top = s * (i == 1 || i == 2 ? 0.1 : 0.18);
      p.drawLine(QPointF(x, top), QPointF(x, s * 0.55));
    }
    p.drawLine(QPointF(s * 0.24, s * 0.6), QPointF(s * 0.12, s * 0.42));
    p.drawRoundedRect(QRectF(s * 0.24, s * 0.48, s * 0.5, s * 0.42), s * 0.14, s * 0.14);
  } else {
    filled();
    p.drawEllipse(c, s * 0.3, s * 0.3);
  }
}

}  // namespace

// The std::less<> comparator lets find() take the string_view directly, without building a
// std::string. Names not listed here, such as "lock.shield", get no theme name, so pixmap() draws
// them with drawShape().
const char* Symbol::themeName(std::string_view name) {
  static const std::map<std::string, const char*, std::less<>> names{
      {"gearshape", "preferences-system-symbolic"},
      {"gear", "preferences-system-symbolic"},
      {"mic.fill", "audio-input-microphone-symbolic"},
      {"lock.fill", "changes-prevent-symbolic"},
      {"info", "help-about-symbolic"},
      {"globe", "preferences-desktop-locale-symbolic"},
      {"keyboard", "input-keyboard-symbolic"},
      {"checkmark.circle.fill", "emblem-ok-symbolic"},
      {"checkmark", "object-select-symbolic"},
      {"xmark.circle.fill", "process-stop-symbolic"},
  };
  auto it = names.find(name);
  return it == names.end() ? "" : it->second;
}

QPixmap Symbol::pixmap(std::string_view name, int size, const QColor& colour) {
  // The pixmap holds size × ratio device pixels but is painted in logical units: size 14 at ratio
  // 2 gives a 28 × 28 image drawn as 14 × 14. Without an application object the ratio is 1.
  qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
  QPixmap out(QSize(size, size) * ratio);
  out.setDevicePixelRatio(ratio);
  out.fill(Qt::transparent);
  QPainter p(&out);
  const char* theme = themeName(name);
  if (*theme && QIcon::hasThemeIcon(theme)) {
    // Symbolic theme icons are shapes; take the shape and give it our colour.
    QIcon::fromTheme(theme).paint(&p, QRect(0, 0, size, size));
    // SourceIn keeps the icon's alpha and replaces its colour, so each covered pixel takes
    // `colour` at the icon's own coverage.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(QRect(0, 0, size, size), colour);
  } else {
    drawShape(p, name, size, colour);
  }
  return out;
}

namespace settingsstyle {

QFont font(TextStyle style, QFont::Weight weight) {
  QFont f = QApplication::font();
  // pointSizeF() is negative when the font is sized in pixels; 10 points is then the base.
  double base = f.pointSizeF() > 0 ? f.pointSizeF() : 10;
  // Chinese faces seldom have a semibold, and only a weight of Bold or more
  // gets a synthesized one; Latin faces matched at semibold draw their bold
  // anyway. Strong text is therefore Bold, so mixed titles read as one weight.
  if (weight >= QFont::DemiBold) weight = QFont::Bold;
  // Headline and title always come out Bold, at base + 0.5 and base + 4, whatever `weight` says.
  // Caption is base - 1.5 but never under 7, so 8.5 from a base of 10 and 7 from a base of 8. Body
  // keeps the base size.
  switch (style) {
    case TextStyle::headline:
      f.setPointSizeF(base + 0.5);
      f.setWeight(QFont::Bold);
      return f;
    case TextStyle::title:
      f.setPointSizeF(base + 4);
      f.setWeight(QFont::Bold);
      return f;
    case TextStyle::caption: f.setPointSizeF(std::max(7.0, base - 1.5)); break;
    case TextStyle::body: break;
  }
  f.setWeight(weight);
  return f;
}

QColor secondary(const QPalette& palette) {
  QColor c = palette.color(QPalette::WindowText);
  c.setAlphaF(0.6);
  return c;
}

bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightnessF() < 0.5; }

QFrame* divider() {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

}  // namespace settingsstyle
}  // namespace sayloom
