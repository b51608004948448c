#pragma once
// Pixel checks for the screenshot tests: whether a window drew anything, and
// what a glyph looks like when the font has it (to tell glyphs from boxes).
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>

#include <cstdlib>

namespace sayloom::test {

// Pixels that differ clearly from `background`.
inline int inkPixels(const QImage& image, QRgb background) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      QRgb p = image.pixel(x, y);
      int d = std::abs(qRed(p) - qRed(background)) + std::abs(qGreen(p) - qGreen(background)) +
              std::abs(qBlue(p) - qBlue(background));
      if (d > 60) ++count;
    }
  }
  return count;
}

// `text` drawn black on white, 64x64.
inline QImage glyph(const QString& text, const QFont& font) {
  QImage image(64, 64, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setFont(font);
  painter.setPen(Qt::black);
  painter.drawText(image.rect(), Qt::AlignCenter, text);
  return image;
}

}  // namespace sayloom::test
