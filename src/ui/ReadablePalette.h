#pragma once
// Colours every window of ours can be read in, whatever the desktop's theme
// gives: button text at least 4.5:1 on its button in every state, disabled
// text dimmer than enabled text yet still readable, selection text readable
// on its highlight, and a red for destructive actions readable on a button.
// Ratios are the WCAG contrast ratios of relative luminance.
#include <QColor>
#include <QPalette>
#include <QPushButton>

class QWidget;

namespace sayloom {

namespace contrast {
// The least ratio text must have on its ground.
constexpr double text = 4.5;
// What enabled button text keeps, so that disabled text can stand between.
constexpr double enabledButton = 7.0;
double luminance(const QColor& colour);
double ratio(const QColor& a, const QColor& b);
// `colour` mixed toward black or white (whichever needs less) until it reads
// at `least` on `ground`; unchanged when it already does.
QColor readableOn(const QColor& colour, const QColor& ground, double least);
}  // namespace contrast

// `desktop` with the roles above made readable.
QPalette readablePalette(const QPalette& desktop);
// Red for the title of a destructive action, readable on `palette`'s button.
QColor destructiveRed(const QPalette& palette);
// Gives `window` (a top-level widget) the readable form of the application's
// palette, now and whenever the desktop's palette changes.
void useReadablePalette(QWidget* window);

// The main button of a sheet: filled with the highlight and lettered in the
// highlighted text while enabled, a plain button when disabled, so the two
// states differ at a glance.
class ProminentButton : public QPushButton {
 public:
  explicit ProminentButton(const QString& text, QWidget* parent = nullptr);
  // The fill and the text colour drawn in the current state.
  QColor fill() const;
  QColor textColour() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace sayloom
