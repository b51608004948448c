#pragma once
// Small pieces the Memory & Knowledge sections share: caption texts in the
// secondary colour, symbol buttons without a border, and emptying a layout
// that is filled again from a model.
#include <QLabel>
#include <QToolButton>

#include <string>

#include "ui/settings/Symbol.h"

class QFrame;
class QLayout;
class QVBoxLayout;

namespace sayloom::memoryui {

QString q(const std::string& text);
std::string s(const QString& text);
// A wrapping label in `style`, in the secondary colour when `dim`.
QLabel* text(const std::string& text, settingsstyle::TextStyle style, bool dim = false, bool selectable = false);
void dim(QWidget* widget);
// A plain line in the secondary colour between parts of a section.
QFrame* divider();
// A borderless button showing `symbol`, in the secondary colour.
QToolButton* symbolButton(const char* symbol, const QString& tip = {});
// A borderless text button in caption font.
QToolButton* linkButton(const std::string& title);
// Removes and deletes every item of `layout` (widgets and nested layouts).
void clear(QLayout* layout);
// A column with the sections' 8 all round and `spacing` between children.
QWidget* column(int spacing, QVBoxLayout** layout);

}  // namespace sayloom::memoryui
