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

// The small copy's pixels as floats, one plane per channel, so that the
// blur and the enlargement keep the fractions that 8 bits would round away.
struct Planes {
  int w = 0, h = 0;
  std::vector<float> c[3];
  float& at(int ch, int x, int y) { return c[ch][static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)]; }
};

// One box-blur pass along rows (horizontal) or columns, edges clamped.
void boxPass(Planes& planes, int radius, bool horizontal) {
  const int lines = horizontal ? planes.h : planes.w, length = horizontal ? planes.w : planes.h;
  std::vector<float> line(static_cast<size_t>(length));
  const float window = static_cast<float>(2 * radius + 1);
  for (auto& plane : planes.c) {
    for (int l = 0; l < lines; ++l) {
      auto index = [&](int i) {
        i = std::clamp(i, 0, length - 1);
        return horizontal ? static_cast<size_t>(l) * static_cast<size_t>(planes.w) + static_cast<size_t>(i)
                          : static_cast<size_t>(i) * static_cast<size_t>(planes.w) + static_cast<size_t>(l);
      };
      double sum = 0;
      for (int i = -radius; i <= radius; ++i) sum += plane[index(i)];
      for (int i = 0; i < length; ++i) {
        line[static_cast<size_t>(i)] = static_cast<float>(sum / window);
        sum += plane[index(i + radius + 1)] - plane[index(i - radius)];
      }
      for (int i = 0; i < length; ++i) plane[index(i)] = line[static_cast<size_t>(i)];
    }
  }
}

// A fixed 4x4 ordered dither in [-0.5, 0.5): the rounding to 8 bits no
// longer lines up into steps along the smooth gradients.
float dither(int x, int y) {
  static constexpr int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  return (static_cast<float>(bayer[y & 3][x & 3]) + 0.5f) / 16.0f - 0.5f;
}

}  // namespace

GlassBackdrop::GlassBackdrop(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAccessibleName(QString());  // decoration only
}

bool GlassBackdrop::isDark() const { return settingsstyle::isDark(palette()); }

QImage GlassBackdrop::render(QSize size, bool dark) {
  size = size.expandedTo(QSize(1, 1));
  QSize small((size.width() + kScale - 1) / kScale + 1, (size.height() + kScale - 1) / kScale + 1);
  BackdropSpec backdrop = backdropSpec(size.width(), size.height(), dark);
  // The spots, drawn in 16 bits per channel.
  QImage spots(small, QImage::Format_RGBX64);
  spots.fill(colourOf(backdrop.ground));
  {
    QPainter p(&spots);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (const auto& circle : backdrop.circles) {
      p.setBrush(colourOf(circle.colour, circle.opacity));
      double r = circle.diameter / 2 / kScale;
      p.drawEllipse(QPointF(circle.centreX / kScale, circle.centreY / kScale), r, r);
    }
  }
  Planes planes;
  planes.w = small.width();
  planes.h = small.height();
  for (auto& plane : planes.c) plane.resize(static_cast<size_t>(planes.w) * static_cast<size_t>(planes.h));
  for (int y = 0; y < planes.h; ++y) {
    const auto* row = reinterpret_cast<const QRgba64*>(spots.constScanLine(y));
    for (int x = 0; x < planes.w; ++x) {
      planes.at(0, x, y) = row[x].red() / 257.0f;
      planes.at(1, x, y) = row[x].green() / 257.0f;
      planes.at(2, x, y) = row[x].blue() / 257.0f;
    }
  }
  // Three box passes come close to a Gaussian of the blur radius (taken as
  // its standard deviation); every spot has nearly the same radius, so one
  // blur of the middle one serves them all.
  double sigma = backdrop.circles[1].blurRadius / kScale;
  int radius = std::max(1, static_cast<int>(std::lround(std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0) / 2.0)));
  for (int pass = 0; pass < 3; ++pass) {
    boxPass(planes, radius, true);
    boxPass(planes, radius, false);
  }
  // Enlarged with a bilinear blend of the small pixels (each stands for the
  // centre of its square), dithered to 8 bits: first along the rows of the
  // small copy, then between two such rows for each line of the area.
  const int width = size.width();
  std::vector<int> left(static_cast<size_t>(width));
  std::vector<float> weight(static_cast<size_t>(width));
  for (int x = 0; x < width; ++x) {
    float fx = std::max(0.0f, (static_cast<float>(x) + 0.5f) / kScale - 0.5f);
    left[static_cast<size_t>(x)] = std::min(static_cast<int>(fx), planes.w - 1);
    weight[static_cast<size_t>(x)] = fx - static_cast<float>(left[static_cast<size_t>(x)]);
  }
  // Row r of the small copy widened to the area, channels interleaved.
  std::vector<std::vector<float>> wide(static_cast<size_t>(planes.h));
  auto widened = [&](int r) -> const std::vector<float>& {
    auto& row = wide[static_cast<size_t>(r)];
    if (!row.empty()) return row;
    row.resize(static_cast<size_t>(width) * 3);
    for (int ch = 0; ch < 3; ++ch) {
      const float* line = &planes.at(ch, 0, r);
      for (int x = 0; x < width; ++x) {
        int x0 = left[static_cast<size_t>(x)], x1 = std::min(x0 + 1, planes.w - 1);
        row[static_cast<size_t>(x) * 3 + static_cast<size_t>(ch)] =
            line[x0] + (line[x1] - line[x0]) * weight[static_cast<size_t>(x)];
      }
    }
    return row;
  };
  QImage out(size, QImage::Format_RGB32);
  for (int y = 0; y < size.height(); ++y) {
    float fy = std::max(0.0f, (static_cast<float>(y) + 0.5f) / kScale - 0.5f);
    int y0 = std::min(static_cast<int>(fy), planes.h - 1), y1 = std::min(y0 + 1, planes.h - 1);
    float ty = fy - static_cast<float>(y0);
    const std::vector<float>& top = widened(y0);
    const std::vector<float>& bottom = widened(y1);
    auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < width; ++x) {
      const float d = dither(x, y) + 0.5f;
      int channel[3];
      for (int ch = 0; ch < 3; ++ch) {
        size_t i = static_cast<size_t>(x) * 3 + static_cast<size_t>(ch);
        float value = top[i] + (bottom[i] - top[i]) * ty + d;
        channel[ch] = std::clamp(static_cast<int>(value), 0, 255);
      }
      row[x] = qRgb(channel[0], channel[1], channel[2]);
    }
  }
  return out;
}

void GlassBackdrop::paintEvent(QPaintEvent* event) {
  bool dark = isDark();
  if (cache_.isNull() || cachedSize_ != size() || cachedDark_ != dark) {
    // Drawn once per size, so other repaints are a plain copy.
    cache_ = render(size(), dark);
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
