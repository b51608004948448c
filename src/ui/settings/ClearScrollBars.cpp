/*
 * Repaints scroll bars through a QProxyStyle subclass. For CC_ScrollBar it hands the base style
 * only the sub-controls left after removing groove, slider and page areas, then paints the groove
 * and handle itself from the active WindowText colour. clearScrollBarStyle makes a single instance
 * on first call and parents it to qApp. useClearScrollBars puts that instance on both scroll bars
 * of an area and turns on hover, which the handle's highlight depends on.
 */
#include "ui/settings/ClearScrollBars.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyleOptionSlider>

namespace sayloom {
namespace {

class ClearScrollBarStyle : public QProxyStyle {
 public:
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                          const QWidget* widget) const override {
    // The cast yields null for options that are not slider options; those, and every control other
    // than a scroll bar, go to the base style untouched.
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || !bar) {
      QProxyStyle::drawComplexControl(control, option, painter, widget);
      return;
    }
    // The desktop style draws the arrows; the track and the handle are ours.
    QStyleOptionSlider rest = *bar;
    // Removing these bits from the copy keeps the base style from painting the track and handle
    // that are painted below.
    rest.subControls &= ~(SC_ScrollBarGroove | SC_ScrollBarSlider | SC_ScrollBarAddPage | SC_ScrollBarSubPage);
    // When no sub-control is left to draw, the base style is not called at all.
    if (rest.subControls) QProxyStyle::drawComplexControl(control, &rest, painter, widget);
    // The Active colour group is used, so the tint stays the same whether or not the window has
    // focus.
    QColor ink = bar->palette.color(QPalette::Active, QPalette::WindowText);
    QRect groove = subControlRect(control, bar, SC_ScrollBarGroove, widget);
    QRect handle = subControlRect(control, bar, SC_ScrollBarSlider, widget);
    // Saving and restoring the painter keeps the antialiasing hint, pen and brush set here from
    // leaking into later painting.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    QColor track = ink;
    // The track is the text colour at 7% opacity.
    track.setAlphaF(0.07f);
    painter->fillRect(groove, track);
    // A disabled bar, or one whose handle rectangle is invalid, shows only the track.
    if (handle.isValid() && (bar->state & State_Enabled)) {
      // The handle darkens only when the slider is the active sub-control and is either hovered or
      // pressed.
      bool active = (bar->activeSubControls & SC_ScrollBarSlider) && (bar->state & (State_MouseOver | State_Sunken));
      QColor fill = ink;
      fill.setAlphaF(active ? 0.7f : 0.5f);
      // The handle is inset 2.5 px on each side, and the radius is half the shorter side. For
      // example, a 12x80 handle becomes 7x75 with radius 3.5, which rounds the ends fully.
      QRectF shape = QRectF(handle).adjusted(2.5, 2.5, -2.5, -2.5);
      double round = std::min(shape.width(), shape.height()) / 2;
      painter->setBrush(fill);
      painter->drawRoundedRect(shape, round, round);
    }
    painter->restore();
  }
};

}  // namespace

QStyle* clearScrollBarStyle() {
  // Lives as long as the application; the desktop style stays its base.
  static QStyle* style = [] {
    auto* made = new ClearScrollBarStyle;
    made->setParent(qApp);
    return made;
  }();
  return style;
}

void useClearScrollBars(QAbstractScrollArea* area) {
  // Both bars get the style even when one is switched off by policy, so a later policy change
  // still shows this look.
  for (QScrollBar* bar : {area->verticalScrollBar(), area->horizontalScrollBar()}) {
    bar->setStyle(clearScrollBarStyle());
    // WA_Hover makes Qt send hover events and set State_MouseOver, which drawComplexControl needs
    // for the highlight.
    bar->setAttribute(Qt::WA_Hover);
  }
}

}  // namespace sayloom
