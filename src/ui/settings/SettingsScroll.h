#pragma once
// The scrolling column most settings pages are laid out in: its parts stand
// 16 apart, leading-aligned, 24 in from every edge, over the backdrop (the
// viewport is transparent).
#include <QScrollArea>

class QVBoxLayout;

namespace sayloom {

class SettingsScroll : public QScrollArea {
  Q_OBJECT

 public:
  explicit SettingsScroll(QWidget* parent = nullptr, int spacing = 16, int inset = 24);

  // Adds `part` below the others; parts with a stretch share the height the
  // viewport has beyond what all parts need, and the column then ends with them.
  void add(QWidget* part, int stretch = 0);
  QVBoxLayout* column() const { return column_; }

 private:
  QVBoxLayout* column_ = nullptr;
};

}  // namespace sayloom
