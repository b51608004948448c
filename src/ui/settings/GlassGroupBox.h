#pragma once
// The frosted card of every titled group in the settings window: the label
// (a symbol and a headline title) above the content, 16 inside a rounded
// card with a thin light border and a soft shadow, as wide as the page.
#include <QWidget>

#include <string>

#include "settings/PageContent.h"

class QLabel;
class QVBoxLayout;

namespace sayloom {

class GlassGroupBox : public QWidget {
  Q_OBJECT

 public:
  // A card without a label when `label` is empty.
  explicit GlassGroupBox(const std::optional<GroupLabel>& label, QWidget* parent = nullptr);

  // A card filling `section` edge to edge; `section` has no layout yet.
  static GlassGroupBox* fill(QWidget* section, const std::optional<GroupLabel>& label);
  // Where the group's content goes (a leading-aligned column).
  QVBoxLayout* content() const { return content_; }
  QLabel* titleLabel() const { return title_; }
  // The content, not the space below it, takes the height the card is given.
  void growContent();

  static constexpr int shadowRoom = 10;  // below the card, for its shadow

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QLabel* title_ = nullptr;
  QLabel* icon_ = nullptr;
  std::string symbol_;
  QVBoxLayout* content_ = nullptr;
  QVBoxLayout* column_ = nullptr;
};

}  // namespace sayloom
