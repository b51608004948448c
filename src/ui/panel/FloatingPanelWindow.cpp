/*
 * Draws the dictation pill in an on-top window that takes no focus, and carries out the
 * FloatingPanelView calls for measuring text, placing, fading and hiding it. attach() replays the
 * model's fields into a private copy, shown_, then observes the model. Each change updates shown_,
 * rebuilds content_ with FloatingContent::of and repaints, while audio-level changes also drive
 * two eased animations, one for the glow and one for the microphone. paintEvent recomputes the
 * layout from the current window size with the same line-breaking helper the measurements use, so
 * sizes and drawing agree. Fade-out callbacks are collected and posted to the main queue when the
 * fade ends, is overtaken by a fade-in, or the window is ordered out.
 */
#include "ui/panel/FloatingPanelWindow.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEasingCurve>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QRadialGradient>
#include <QScreen>
#include <QTextLayout>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/dispatch/DispatchQueue.h"

namespace sayloom {
namespace {

// Dark-scheme system colours.
const QColor kGreen(48, 209, 88);
// Colour of the warning triangle and of error text; kGreen serves the glow, microphone, check and
// its fade.
const QColor kRed(255, 69, 58);

// Uses the view's explicit length, so the text needs no terminating null.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Text for QTextLayout, which breaks lines only at the line separator.
QString layoutText(std::string_view text) {
  QString s = qs(text);
  s.replace(QLatin1Char('\n'), QChar::LineSeparator);
  return s;
}

// Width of the text without wrapping: its widest line.
double naturalWidth(const QFont& font, std::string_view text) {
  QFontMetricsF metrics(font);
  double widest = 0;
  // Measured per '\n'-separated line: for "ab\ncdef" the result is the advance of "cdef".
  for (const QString& line : qs(text).split(QLatin1Char('\n'))) widest = std::max(widest, metrics.horizontalAdvance(line));
  return widest;
}

// The CSS/SwiftUI timing curves, so the fades feel as specified.
QEasingCurve cubic(double x1, double y1, double x2, double y2) {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  // A single segment from (0,0) to (1,1) with the two given control points; easeOut and easeIn
  // below pass the ease-out and ease-in control points.
  curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
  return curve;
}
QEasingCurve easeOut() { return cubic(0, 0, 0.58, 1); }
QEasingCurve easeIn() { return cubic(0.42, 0, 1, 1); }

// Lays `text` out in lines of `width`; the same rule measures and draws, so
// the window's size and what it paints agree.
void layOut(QTextLayout& layout, double width) {
  QTextOption option;
  // Breaks at word boundaries and, for a word longer than `width`, inside the word, so no line is
  // wider than `width`.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.setCacheEnabled(true);
  layout.beginLayout();
  double y = 0;
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    // Line heights include leading, and each line starts directly under the last from y 0, so the
    // sum of the heights is the block's height.
    line.setLeadingIncluded(true);
    line.setLineWidth(width);
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout.endLayout();
}

// Where badge, text and capsule go inside a window of `size`.
struct Geometry {
  QRectF cell;
  QRectF text;
  QRectF capsule;
};

Geometry geometryFor(const FloatingContent& content, const QFont& font, QSizeF size) {
  using C = FloatingContent;
  QFontMetricsF metrics(font);
  double textWidth = 0;
  double textHeight = 0;
  if (!content.text.empty()) {
    // Room left for text beside the cell, clamped at 0. A zero width leaves textWidth 0, and then
    // no text rectangle is made.
    double available = std::max(0.0, size.width() - C::cellSize - C::spacing - C::trailingPadding);
    double natural = naturalWidth(font, content.text);
    if (content.oneLine) {
      textWidth = std::min(natural, available);
      textHeight = metrics.lineSpacing();
    } else {
      // Wrapped text is as wide as its longest line, up to wrapWidth and never wider than the room
      // available.
      textWidth = std::min(natural <= FloatingPanel::wrapWidth ? natural : FloatingPanel::wrapWidth, available);
      QTextLayout layout(layoutText(content.text), font);
      // Uses the same +0.5 slack as paintEvent, so both break the lines at the same places.
      layOut(layout, textWidth + 0.5);
      // Only the first maxRecordingLines lines count toward the height; the paint draws no more
      // than that and ends the last one with an ellipsis.
      int lines = std::min(layout.lineCount(), C::maxRecordingLines);
      for (int i = 0; i < lines; ++i) textHeight += layout.lineAt(i).height();
      textHeight += 2 * C::verticalPadding;
    }
  }
  double stackWidth = C::cellSize + (textWidth > 0 ? C::spacing + textWidth + C::trailingPadding : 0);
  double stackHeight = std::max(C::cellSize, textHeight);
  // The badge-and-text stack is centred in the window: with a window 300 wide and a stack 200
  // wide, its left edge is at 50.
  QRectF stack((size.width() - stackWidth) / 2, (size.height() - stackHeight) / 2, stackWidth, stackHeight);
  Geometry g;
  g.cell = QRectF(stack.left(), stack.center().y() - C::cellSize / 2, C::cellSize, C::cellSize);
  if (textWidth > 0) {
    // The text block leaves out the vertical padding, so it sits centred inside the padded stack;
    // one-line text uses a single line spacing.
    double lineBlock = content.oneLine ? metrics.lineSpacing() : textHeight - 2 * C::verticalPadding;
    g.text = QRectF(g.cell.right() + C::spacing, stack.center().y() - lineBlock / 2, textWidth, lineBlock);
  }
  // The capsule background covers exactly the stack, padding included.
  g.capsule = stack;
  return g;
}

void drawCapsule(QPainter& p, const QRectF& rect, double alpha) {
  // Half the shorter side, so both ends are full semicircles.
  double radius = std::min(rect.width(), rect.height()) / 2;
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgbF(0, 0, 0, alpha));
  p.drawRoundedRect(rect, radius, radius);
}

void drawGlow(QPainter& p, QPointF centre, double opacity, double scale) {
  // A disc the size of the cell, softened by a blur of radius 8.
  constexpr double blur = 8;
  // The scale derived from the drawn level grows the disc from a radius of half the cell.
  double radius = FloatingContent::cellSize / 2 * scale;
  double outer = radius + blur;
  QRadialGradient gradient(centre, outer);
  QColor solid = kGreen;
  solid.setAlphaF(std::clamp(opacity, 0.0, 1.0));
  QColor clear = kGreen;
  clear.setAlphaF(0);
  gradient.setColorAt(0, solid);
  // Solid out to radius - blur, then fading to clear at radius + blur. When the radius is under 8,
  // the stop clamps to 0 and the whole disc fades from its centre.
  gradient.setColorAt(std::max(0.0, (radius - blur) / outer), solid);
  gradient.setColorAt(1, clear);
  p.setPen(Qt::NoPen);
  p.setBrush(gradient);
  p.drawEllipse(centre, outer, outer);
}

void drawDisc(QPainter& p, QPointF centre) {
  double r = FloatingContent::badgeSize / 2;
  p.setPen(Qt::NoPen);
  // The dark disc under each badge symbol, badgeSize across, drawn for every pill.
  p.setBrush(QColor::fromRgbF(0, 0, 0, FloatingContent::discOpacity));
  p.drawEllipse(centre, r, r);
}

// Drawn in coordinates around the centre and scaled as a whole by the microphone scale; save and
// restore keep the transform from reaching later drawing.
void drawMicrophone(QPainter& p, QPointF centre, double scale) {
  p.save();
  p.translate(centre);
  p.scale(scale, scale);
  p.setPen(Qt::NoPen);
  p.setBrush(kGreen);
  p.drawRoundedRect(QRectF(-3.5, -9, 7, 12), 3.5, 3.5);
  QPen pen(kGreen, 1.8, Qt::SolidLine, Qt::RoundCap);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  QPainterPath holder;
  holder.moveTo(-6.5, -2.5);
  // Starting from the left, a 180-degree counter-clockwise sweep in Qt's angles passes through the
  // bottom, giving a U-shaped holder whose lowest point, at y 4.5, meets the stem.
  holder.arcTo(QRectF(-6.5, -8.5, 13, 13), 180, 180);
  p.drawPath(holder);
  p.drawLine(QPointF(0, 4.5), QPointF(0, 8));
  p.drawLine(QPointF(-3.5, 8), QPointF(3.5, 8));
  p.restore();
}

void drawWarning(QPainter& p, QPointF centre) {
  p.save();
  p.translate(centre);
  QPainterPath triangle;
  triangle.moveTo(0, -8.5);
  triangle.lineTo(9.5, 7.5);
  triangle.lineTo(-9.5, 7.5);
  triangle.closeSubpath();
  // Stroking the outline in the fill's red with round joins rounds off the triangle's corners.
  p.setPen(QPen(kRed, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(kRed);
  p.drawPath(triangle);
  p.setPen(Qt::NoPen);
  // The exclamation mark, a bar and a dot, in near-black over the red.
  p.setBrush(QColor(20, 20, 20));
  p.drawRoundedRect(QRectF(-1.1, -3.5, 2.2, 6.5), 1, 1);
  p.drawEllipse(QPointF(0, 5), 1.2, 1.2);
  p.restore();
}

void drawCheck(QPainter& p, QPointF centre) {
  p.save();
  p.translate(centre);
  p.setPen(QPen(kGreen, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  QPainterPath check;
  check.moveTo(-6.5, 0.5);
  check.lineTo(-2, 5);
  check.lineTo(6.5, -5.5);
  p.drawPath(check);
  p.restore();
}

void drawSpinner(QPainter& p, QPointF centre, int phase) {
  constexpr int spokes = 8;
  p.save();
  p.translate(centre);
  for (int i = 0; i < spokes; ++i) {
    // The spoke at the phase is brightest; the ones behind it fade.
    int age = (phase - i + spokes) % spokes;
    QColor colour(255, 255, 255);
    // With phase 2, spoke 2 has age 0 and alpha 1, spoke 1 has age 1 and alpha about 0.89, and
    // spoke 3 has age 7 and alpha 0.25.
    colour.setAlphaF(1.0 - 0.75 * age / (spokes - 1));
    p.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap));
    // Spoke 0 points straight up; larger angles turn clockwise on screen because y grows
    // downwards.
    double angle = 2 * M_PI * i / spokes - M_PI / 2;
    p.drawLine(QPointF(3.5 * std::cos(angle), 3.5 * std::sin(angle)),
               QPointF(7.5 * std::cos(angle), 7.5 * std::sin(angle)));
  }
  p.restore();
}

// The window as assistive technologies see it: the pill's label as its name
// and the level or the notice as its value.
class PanelAccessible : public QAccessibleWidget {
 public:
  explicit PanelAccessible(FloatingPanelWindow* window) : QAccessibleWidget(window, QAccessible::StaticText) {}
  QString text(QAccessible::Text t) const override {
    auto* window = static_cast<FloatingPanelWindow*>(widget());
    switch (t) {
      case QAccessible::Name: return QString::fromStdString(window->content().accessibleLabel);
      case QAccessible::Value:
      // Value and Description both give the accessible value, matching the DescriptionChanged
      // event that contentChanged sends.
      case QAccessible::Description: return QString::fromStdString(window->content().accessibleValue);
      default: return QAccessibleWidget::text(t);
    }
  }
};

QAccessibleInterface* panelAccessibleFactory(const QString&, QObject* object) {
  // Any other object gets nullptr, so Qt falls back to its own interfaces for it.
  if (auto* window = qobject_cast<FloatingPanelWindow*>(object)) return new PanelAccessible(window);
  return nullptr;
}

}  // namespace

FloatingPanelWindow::FloatingPanelWindow()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint) {
  // Installed once per process, when the first window is constructed.
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(panelAccessibleFactory);
    return true;
  }();
  (void)factoryInstalled;

  setAttribute(Qt::WA_ShowWithoutActivating);
  // The translucent background lets everything outside the capsule show through; paintEvent clears
  // to transparent each time.
  setAttribute(Qt::WA_TranslucentBackground);
  setFocusPolicy(Qt::NoFocus);
  setWindowTitle(QStringLiteral("Sayloom"));
  resize(static_cast<int>(FloatingPanel::baseSize), static_cast<int>(FloatingPanel::baseSize));

  fade_ = new QPropertyAnimation(this, "windowOpacity", this);
  // Only a finished fade-out does anything; a finished fade-in leaves the window at full opacity.
  connect(fade_, &QPropertyAnimation::finished, this, [this] {
    if (fadingOut_) finishFadeOut();
  });

  glowAnimation_ = new QVariantAnimation(this);
  // Durations are given in seconds and converted to milliseconds here.
  glowAnimation_->setDuration(static_cast<int>(FloatingContent::glowAnimationSeconds * 1000));
  glowAnimation_->setEasingCurve(easeOut());
  connect(glowAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    glowLevel_ = v.toDouble();
    update();
  });
  micAnimation_ = new QVariantAnimation(this);
  micAnimation_->setDuration(static_cast<int>(FloatingContent::micAnimationSeconds * 1000));
  micAnimation_->setEasingCurve(easeOut());
  connect(micAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    micLevel_ = v.toDouble();
    update();
  });

  spinnerTimer_ = new QTimer(this);
  spinnerTimer_->setInterval(100);
  connect(spinnerTimer_, &QTimer::timeout, this, [this] {
    // Eight phases for the eight spokes: a full turn every 800 ms.
    spinnerPhase_ = (spinnerPhase_ + 1) % 8;
    update();
  });

  // Initial content comes from the default values of shown_, before any model is attached.
  content_ = FloatingContent::of(shown_);
}

FloatingPanelWindow::~FloatingPanelWindow() {
  // Ends the model's callbacks before the members they touch are destroyed.
  observation_.reset();
  fade_->stop();
}

std::unique_ptr<FloatingPanel> FloatingPanelWindow::makePanel() {
  // The panel receives a shared window; attach then connects the window to the panel's own model.
  auto window = std::make_shared<FloatingPanelWindow>();
  auto panel = std::make_unique<FloatingPanel>(window);
  window->attach(panel->model());
  return panel;
}

void FloatingPanelWindow::attach(FloatingPanelModel& model) {
  using F = FloatingPanelModel::Field;
  // Replays every field, so shown_ and the drawn content match the model before observation
  // starts.
  for (F field : {F::audioLevel, F::isRefining, F::partialText, F::toastText, F::errorText}) {
    modelChanged(model, field);
  }
  // The observer runs inside the setter, while the model is surely alive.
  observation_ = model.observe([this, &model](F field) { modelChanged(model, field); });
}

void FloatingPanelWindow::modelChanged(const FloatingPanelModel& model, FloatingPanelModel::Field field) {
  using F = FloatingPanelModel::Field;
  switch (field) {
    case F::audioLevel:
      // The audio level is both copied and animated: the glow and the microphone each ease from
      // their drawn value to the new level.
      shown_.setAudioLevel(model.audioLevel());
      animateLevel(glowAnimation_, glowLevel_, model.audioLevel());
      animateLevel(micAnimation_, micLevel_, model.audioLevel());
      break;
    case F::isRefining: shown_.setRefining(model.isRefining()); break;
    case F::partialText: shown_.setPartialText(model.partialText()); break;
    case F::toastText: shown_.setToastText(model.toastText()); break;
    case F::errorText: shown_.setErrorText(model.errorText()); break;
  }
  // Every field change rebuilds the content and repaints.
  contentChanged();
}

void FloatingPanelWindow::animateLevel(QVariantAnimation* animation, double& shown, double target) {
  animation->stop();
  // While the window is hidden there is nothing to watch, so the drawn level jumps straight to the
  // target.
  if (!QWidget::isVisible()) {
    shown = target;  // nothing to watch: jump
    return;
  }
  // Starting from the drawn value means a level that arrives mid-animation continues smoothly
  // instead of snapping back.
  animation->setStartValue(shown);
  animation->setEndValue(target);
  animation->start();
}

void FloatingPanelWindow::contentChanged() {
  FloatingContent next = FloatingContent::of(shown_);
  // Comparing before the move lets the accessibility events fire only for the texts that actually
  // changed.
  bool nameChanged = next.accessibleLabel != content_.accessibleLabel;
  bool valueChanged = next.accessibleValue != content_.accessibleValue;
  content_ = std::move(next);
  updateSpinner();
  update();
  if (nameChanged) {
    QAccessibleEvent event(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
  }
  if (valueChanged) {
    QAccessibleEvent event(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
  }
}

void FloatingPanelWindow::updateSpinner() {
  bool spinning = content_.pill == FloatingContent::Pill::recording && content_.spinner && QWidget::isVisible();
  // Started only when not already running, so repeated content changes do not restart its 100 ms
  // interval.
  if (spinning && !spinnerTimer_->isActive()) spinnerTimer_->start();
  if (!spinning) spinnerTimer_->stop();
}

double FloatingPanelWindow::singleLineWidth(std::string_view text) const {
  return naturalWidth(font(), text);
}

// Sums every line; unlike geometryFor, it applies no maxRecordingLines cap.
double FloatingPanelWindow::wrappedHeight(std::string_view text, double width) const {
  QTextLayout layout(layoutText(text), font());
  layOut(layout, width);
  double height = 0;
  for (int i = 0; i < layout.lineCount(); ++i) height += layout.lineAt(i).height();
  return height;
}

double FloatingPanelWindow::lineHeight() const {
  QFontMetricsF metrics(font());
  // Ascent plus descent plus leading, the same per-line height that setLeadingIncluded gives
  // laid-out lines.
  return metrics.ascent() + metrics.descent() + metrics.leading();
}

// Records the size only; the window is neither moved nor resized.
void FloatingPanelWindow::setContentSize(PanelSize size) { contentSize_ = size; }

QRect FloatingPanelWindow::placement(PanelSize size) {
  // Rounded up, so fractional sizes never clip the content.
  int width = static_cast<int>(std::ceil(size.width));
  int height = static_cast<int>(std::ceil(size.height));
  QScreen* screen = QGuiApplication::primaryScreen();
  // Without a primary screen, the frame goes to x 0 and y bottomMargin.
  if (!screen) return QRect(0, bottomMargin, width, height);
  QRect area = screen->availableGeometry();
  // Centred, its bottom edge 100 px above the bottom: it grows upwards.
  int x = area.x() + (area.width() - width) / 2;
  // Example: a usable area at 0,0 of 1920x1040 and a 300x60 panel give x 810 and y 1040 - 100 - 60
  // = 880.
  int y = area.y() + area.height() - bottomMargin - height;
  return QRect(x, y, width, height);
}

void FloatingPanelWindow::place(PanelSize size) {
  contentSize_ = size;
  QRect frame = placement(size);
  // The geometry is set only when it differs; a repaint follows either way.
  if (geometry() != frame) setGeometry(frame);
  update();
}

void FloatingPanelWindow::fadeIn() {
  fade_->stop();
  // A fade-out that was under way loses: its callers hear it ended.
  fadingOut_ = false;
  releaseFadeOutCallbacks();
  // Opacity goes to 0 before show(), so the window never flashes at full opacity; each fade-in
  // starts from 0, even if the window is already visible.
  setWindowOpacity(0);
  if (!QWidget::isVisible()) show();
  raise();
  fade_->setDuration(fadeInMs);
  fade_->setEasingCurve(easeOut());
  fade_->setStartValue(0.0);
  fade_->setEndValue(1.0);
  fade_->start();
}

void FloatingPanelWindow::fadeOut(std::function<void()> finished) {
  fade_->stop();
  // Callbacks accumulate across repeated fade-outs, and all of them are released together.
  if (finished) fadeOutDone_.push_back(std::move(finished));
  fadingOut_ = true;
  fade_->setDuration(fadeOutMs);
  fade_->setEasingCurve(easeIn());
  // Starting from the current opacity lets a fade-out interrupt a fade-in without a jump.
  fade_->setStartValue(windowOpacity());
  fade_->setEndValue(0.0);
  fade_->start();
}

void FloatingPanelWindow::finishFadeOut() {
  // The window stays shown at opacity 0; finishing the fade does not hide it.
  fadingOut_ = false;
  releaseFadeOutCallbacks();
}

void FloatingPanelWindow::releaseFadeOutCallbacks() {
  // The list is swapped out first, so callbacks added while these run land in a fresh list; each
  // one is posted to the main queue instead of being called here.
  auto callbacks = std::exchange(fadeOutDone_, {});
  for (auto& callback : callbacks) MainQueue::shared().async(std::move(callback));
}

void FloatingPanelWindow::orderOut() {
  fade_->stop();
  fadingOut_ = false;
  // Hides at once and restores full opacity, so a later plain show is not invisible.
  hide();
  setWindowOpacity(1);
  releaseFadeOutCallbacks();
}

void FloatingPanelWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The spinner timer follows visibility, so it ticks only while the window is shown.
  updateSpinner();
}

void FloatingPanelWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  updateSpinner();
}

void FloatingPanelWindow::paintEvent(QPaintEvent*) {
  using Pill = FloatingContent::Pill;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Source mode overwrites the previous frame with transparency; SourceOver then blends the
  // drawing normally.
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.fillRect(rect(), Qt::transparent);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);

  const FloatingContent& c = content_;
  // The layout is recomputed from the window's current size on every paint.
  Geometry g = geometryFor(c, font(), QSizeF(size()));
  if (c.capsule) drawCapsule(p, g.capsule, c.capsuleAlpha);

  QPointF centre = g.cell.center();
  // The glow appears only while recording, and only when the content asks for it.
  if (c.pill == Pill::recording && c.glow) {
    drawGlow(p, centre, FloatingContent::glowOpacityFor(glowLevel_), FloatingContent::glowScaleFor(glowLevel_));
  }
  drawDisc(p, centre);
  switch (c.pill) {
    case Pill::error: drawWarning(p, centre); break;
    case Pill::notice: drawCheck(p, centre); break;
    case Pill::recording:
      if (c.spinner) {
        drawSpinner(p, centre, spinnerPhase_);
      } else {
        drawMicrophone(p, centre, FloatingContent::micScaleFor(micLevel_));
      }
      break;
  }

  // No text rectangle was set, either because the text is empty or because there is no room for
  // it.
  if (g.text.isEmpty()) return;
  p.setFont(font());
  p.setPen(c.pill == Pill::error ? kRed : QColor(Qt::white));
  if (c.oneLine) {
    // Notices and errors are one line: a line break reads as a space.
    QString text = qs(c.text).replace(QLatin1Char('\n'), QLatin1Char(' '));
    QFontMetricsF metrics(font());
    // A little slack: the width is the text's own when it fits.
    QString shown = metrics.horizontalAdvance(text) <= g.text.width() + 0.5
                        ? text
                        : metrics.elidedText(text, Qt::ElideRight, g.text.width());
    p.drawText(g.text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    return;
  }
  QString text = layoutText(c.text);
  QTextLayout layout(text, font());
  layOut(layout, g.text.width() + 0.5);
  p.save();
  // The clip reaches one pixel past the text rectangle, so the +0.5 layout slack does not cut
  // glyph edges, while lines beyond the last shown one still cannot spill out.
  p.setClipRect(g.text.adjusted(0, 0, 1, 1));
  int lines = std::min(layout.lineCount(), FloatingContent::maxRecordingLines);
  for (int i = 0; i < lines; ++i) {
    QTextLine line = layout.lineAt(i);
    if (i == lines - 1 && layout.lineCount() > lines) {
      // The last shown line ends in an ellipsis when more text follows.
      QString rest = text.mid(line.textStart()).replace(QChar::LineSeparator, QLatin1Char(' '));
      QString elided = QFontMetricsF(font()).elidedText(rest, Qt::ElideRight, g.text.width());
      QPointF origin = g.text.topLeft() + line.position();
      p.drawText(QRectF(origin, QSizeF(g.text.width() + 1, line.height())), Qt::AlignLeft | Qt::TextSingleLine,
                 elided);
    } else {
      line.draw(&p, g.text.topLeft());
    }
  }
  p.restore();
}

}  // namespace sayloom
