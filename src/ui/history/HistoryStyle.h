#pragma once
// Type sizes, the secondary colour and the small drawn symbols that the
// history window's widgets share.
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPalette>

namespace sayloom::historystyle {

enum class TextStyle { title2, body, callout, caption, caption2 };
enum class Symbol { magnifier, clock, bubble, clear, exportArrow };

QFont font(const QFont& base, TextStyle style, QFont::Weight weight = QFont::Normal);
QColor secondary(const QPalette& palette);
// Draws the symbol in `color` at `size` logical pixels.
QIcon symbol(Symbol which, const QColor& color, int size = 16);

}  // namespace sayloom::historystyle
