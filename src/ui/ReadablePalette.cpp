#include "ui/ReadablePalette.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QWidget>

#include <cmath>
#include <optional>

namespace sayloom {
namespace {

QColor mix(const QColor& from, const QColor& to, double t) {
  auto at = [t](float a, float b) { return static_cast<float>(a + (b - a) * t); };
  return QColor::fromRgbF(at(from.redF(), to.redF()), at(from.greenF(), to.greenF()), at(from.blueF(), to.blueF()));
}

}  // namespace

namespace contrast {
namespace {

double linear(double channel) {
  return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

// The least t for which mix(from, to, t) reads at `least` on `ground`, or
// none when even `to` does not. The ratio grows with t along the way taken.
std::optional<double> leastMix(const QColor& from, const QColor& to, const QColor& ground, double least) {
  if (ratio(to, ground) < least) return std::nullopt;
  double low = 0, high = 1;
  for (int i = 0; i < 24; ++i) {
    double mid = (low + high) / 2;
    (ratio(mix(from, to, mid), ground) >= least ? high : low) = mid;
  }
  return high;
}

}  // namespace

double luminance(const QColor& colour) {
  QColor c = colour.toRgb();
  return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

double ratio(const QColor& a, const QColor& b) {
  double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableOn(const QColor& colour, const QColor& ground, double least) {
  if (ratio(colour, ground) >= least) return colour;
  // Only one way moves away from the ground; the other one is never enough.
  QColor away = luminance(ground) > 0.18 ? QColor(Qt::black) : QColor(Qt::white);
  auto t = leastMix(colour, away, ground, least);
  if (!t) return away;
  QColor out = mix(colour, away, *t);
  out.setAlphaF(colour.alphaF());
  return out;
}

}  // namespace contrast

namespace {

using contrast::readableOn;

// Text as dim as it may be on `ground` and still read: the least mix of
// the ground toward `text` that reaches the text ratio, with a little room.
QColor dimmed(const QColor& text, const QColor& ground) {
  double low = 0, high = 1;
  for (int i = 0; i < 24; ++i) {
    double mid = (low + high) / 2;
    (contrast::ratio(mix(ground, text, mid), ground) >= contrast::text + 0.2 ? high : low) = mid;
  }
  return mix(ground, text, high);
}

class PaletteFollower : public QObject {
 public:
  // Found again by name: without its own meta-object, findChild of this type
  // would take any child object for one.
  static constexpr const char* kName = "sayloom-palette-follower";
  explicit PaletteFollower(QWidget* window) : QObject(window), window_(window) {
    setObjectName(kName);
    window->installEventFilter(this);
    apply();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && event->type() == QEvent::ApplicationPaletteChange) apply();
    return false;
  }

 private:
  void apply() { window_->setPalette(readablePalette(QApplication::palette())); }
  QWidget* window_;
};

}  // namespace

QPalette readablePalette(const QPalette& desktop) {
  QPalette p = desktop;
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    auto fix = [&](QPalette::ColorRole text, QPalette::ColorRole ground, double least) {
      p.setColor(group, text, readableOn(desktop.color(group, text), desktop.color(group, ground), least));
    };
    fix(QPalette::ButtonText, QPalette::Button, contrast::enabledButton);
    fix(QPalette::WindowText, QPalette::Window, contrast::enabledButton);
    fix(QPalette::Text, QPalette::Base, contrast::enabledButton);
    fix(QPalette::Link, QPalette::Window, contrast::text);
    // The highlight gives way, not its text: white stays white on a deeper blue.
    p.setColor(group, QPalette::Highlight,
               readableOn(desktop.color(group, QPalette::Highlight), p.color(group, QPalette::HighlightedText),
                          contrast::text));
  }
  // Disabled: the same grounds, text between them and the enabled text.
  for (auto ground : {QPalette::Button, QPalette::Window, QPalette::Base})
    p.setColor(QPalette::Disabled, ground, p.color(QPalette::Active, ground));
  p.setColor(QPalette::Disabled, QPalette::ButtonText,
             dimmed(p.color(QPalette::Active, QPalette::ButtonText), p.color(QPalette::Active, QPalette::Button)));
  p.setColor(QPalette::Disabled, QPalette::WindowText,
             dimmed(p.color(QPalette::Active, QPalette::WindowText), p.color(QPalette::Active, QPalette::Window)));
  p.setColor(QPalette::Disabled, QPalette::Text,
             dimmed(p.color(QPalette::Active, QPalette::Text), p.color(QPalette::Active, QPalette::Base)));
  return p;
}

QColor destructiveRed(const QPalette& palette) {
  return readableOn(QColor(0xd7, 0x26, 0x1e), palette.color(QPalette::Active, QPalette::Button), contrast::text);
}

void useReadablePalette(QWidget* window) {
  if (!window->findChild<QObject*>(PaletteFollower::kName, Qt::FindDirectChildrenOnly)) new PaletteFollower(window);
}

ProminentButton::ProminentButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

QColor ProminentButton::fill() const {
  return isEnabled() ? palette().color(QPalette::Active, QPalette::Highlight)
                     : palette().color(QPalette::Disabled, QPalette::Button);
}

QColor ProminentButton::textColour() const {
  return isEnabled() ? palette().color(QPalette::Active, QPalette::HighlightedText)
                     : palette().color(QPalette::Disabled, QPalette::ButtonText);
}

void ProminentButton::paintEvent(QPaintEvent* event) {
  if (!isEnabled()) {
    QPushButton::paintEvent(event);
    return;
  }
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor background = fill();
  QColor letters = textColour();
  if (isDown()) background = contrast::luminance(letters) > 0.5 ? background.darker(115) : background.lighter(115);
  QRectF shape = QRectF(rect()).adjusted(2, 2, -2, -2);
  p.setPen(Qt::NoPen);
  p.setBrush(background);
  p.drawRoundedRect(shape, 5, 5);
  if (hasFocus()) {
    QColor ring = palette().color(QPalette::Active, QPalette::WindowText);
    ring.setAlphaF(0.55f);
    p.setPen(QPen(ring, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 6.5, 6.5);
  }
  p.setPen(letters);
  p.setFont(font());
  p.drawText(rect(), Qt::AlignCenter | Qt::TextShowMnemonic, text());
}

}  // namespace sayloom
