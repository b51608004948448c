#pragma once
// The small symbols of the settings window, by name ("gearshape",
// "lock.shield", ...): the desktop theme's icon for the name when the theme
// has one, tinted to the colour asked for, else a shape drawn here.
#include <QColor>
#include <QFont>
#include <QPixmap>

#include <string_view>

class QFrame;

namespace sayloom {

class Symbol {
 public:
  // `size` logical pixels square, drawn in `colour`.
  static QPixmap pixmap(std::string_view name, int size, const QColor& colour);
  // The freedesktop icon name tried first, empty when none fits.
  static const char* themeName(std::string_view name);
};

// Type styles of the settings window, from the application font.
namespace settingsstyle {
enum class TextStyle { headline, body, caption, title };
QFont font(TextStyle style, QFont::Weight weight = QFont::Normal);
QColor secondary(const QPalette& palette);
// Whether the palette is a dark one (its window colour's lightness below 0.5).
bool isDark(const QPalette& palette);
// A thin sunken line across a group, between its parts.
QFrame* divider();
}  // namespace settingsstyle

}  // namespace sayloom
