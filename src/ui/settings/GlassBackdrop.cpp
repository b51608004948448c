#include "ui/settings/GlassBackdrop.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

#include "settings/GlassStyle.h"
#include "ui/settings/Symbol.h"

namespace sayloom {
namespace {

// The spots are blurred on a copy this many times smaller than the area.
constexpr int kScale = 8;

QColor colourOf(const Rgb& rgb, double alpha = 1.0) {
  return QColor::fromRgbF(static_cast<float>(rgb.r), static_cast<float>(rgb.g), static_cast<float>(rgb.b),
                          static_cast<float>(alpha));
}

// One box-blur pass along rows (horizontal) or columns, edges clamped.
void boxPass(QImage& image, int radius, bool horizontal) {
  const int w = image.width(), h = image.height();
  const int lines = horizontal ? h : w, length = horizontal ? w : h;
  auto* bits = reinterpret_cast<QRgb*>(image.bits());
  const qsizetype stride = image.bytesPerLine() / 4;
  const qsizetype lineStep = horizontal ? stride : 1, step = horizontal ? 1 : stride;
  std::vector<QRgb> line(static_cast<size_t>(length));
  const int window = 2 * radius + 1;
  for (int l = 0; l < lines; ++l) {
    QRgb* start = bits + l * lineStep;
    auto at = [&](int i) { return start[std::clamp(i, 0, length - 1) * step]; };
    int r = 0, g = 0, b = 0;
    for (int i = -radius; i <= radius; ++i) {
      QRgb p = at(i);
      r += qRed(p), g += qGreen(p), b += qBlue(p);
    }
    for (int i = 0; i < length; ++i) {
      line[static_cast<size_t>(i)] = qRgb(r / window, g / window, b / window);
      QRgb out = at(i - radius), in = at(i + radius + 1);
      r += qRed(in) - qRed(out), g += qGreen(in) - qGreen(out), b += qBlue(in) - qBlue(out);
    }
    for (int i = 0; i < length; ++i) start[i * step] = line[static_cast<size_t>(i)];
  }
}

}  // namespace

GlassBackdrop::GlassBackdrop(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAccessibleName(QString());  // decoration only
}

bool GlassBackdrop::isDark() const { return settingsstyle::isDark(palette()); }

QImage GlassBackdrop::render(QSize size, bool dark) {
  QSize small((size.width() + kScale - 1) / kScale, (size.height() + kScale - 1) / kScale);
  small = small.expandedTo(QSize(1, 1));
  BackdropSpec backdrop = backdropSpec(size.width(), size.height(), dark);
  QImage image(small, QImage::Format_RGB32);
  image.fill(colourOf(backdrop.ground));
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (const auto& circle : backdrop.circles) {
      p.setBrush(colourOf(circle.colour, circle.opacity));
      double r = circle.diameter / 2 / kScale;
      p.drawEllipse(QPointF(circle.centreX / kScale, circle.centreY / kScale), r, r);
    }
  }
  // Three box passes come close to a Gaussian of the blur radius (taken as
  // its standard deviation); every spot has nearly the same radius, so one
  // blur of the middle one serves them all.
  double sigma = backdrop.circles[1].blurRadius / kScale;
  int radius = std::max(1, static_cast<int>(std::lround(std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0) / 2.0)));
  for (int pass = 0; pass < 3; ++pass) {
    boxPass(image, radius, true);
    boxPass(image, radius, false);
  }
  return image;
}

void GlassBackdrop::paintEvent(QPaintEvent* event) {
  bool dark = isDark();
  if (cache_.isNull() || cachedSize_ != size() || cachedDark_ != dark) {
    // Scaled up once per size, so other repaints are a plain copy.
    cache_ = render(size(), dark).scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    cachedSize_ = size();
    cachedDark_ = dark;
  }
  QPainter p(this);
  p.drawImage(event->rect(), cache_, event->rect());
}

void GlassBackdrop::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) {
    cache_ = QImage();
    update();
  }
  QWidget::changeEvent(event);
}

}  // namespace sayloom
