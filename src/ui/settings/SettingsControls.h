#pragma once
// Two controls the settings pages need that Qt lacks as such: a segmented
// control (one of a few options, or none marked) and a stepper whose title
// shows the value. Both report only what the user does.
#include <QLayout>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QVBoxLayout;

namespace sayloom {

// Controls here are drawn from their palette, never from a style sheet: a
// style sheet fixes a widget's palette when it is first polished, and the
// window's readable palette would no longer reach it.

// One option of a segmented control: the chosen one filled with the
// highlight, the others plain.
class Segment : public QToolButton {
 public:
  explicit Segment(const QString& text, QWidget* parent = nullptr);
  QColor fill() const;
  QColor textColour() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A push button whose title starts at its leading edge.
class LeadingButton : public QPushButton {
 public:
  explicit LeadingButton(const QString& text, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A text link that is a button: no frame, no padding, so its text lines up
// with the text around it; underlined under the pointer.
class LinkButton : public QPushButton {
 public:
  explicit LinkButton(const QString& text, QWidget* parent = nullptr);
  QColor textColour() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
};

// A row of items that wraps onto further lines when the width runs out,
// as a line of text does; the height follows the width.
class FlowLayout : public QLayout {
 public:
  explicit FlowLayout(QWidget* parent = nullptr, int spacing = 8);
  ~FlowLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

 private:
  // Lays the items out in `rect` (only measuring unless `place`); the height used.
  int arrange(const QRect& rect, bool place) const;
  std::vector<QLayoutItem*> items_;
  int gap_;
};

class SegmentedControl : public QWidget {
 public:
  SegmentedControl(const std::vector<std::string>& labels, std::function<void(int)> chosen,
                   QWidget* parent = nullptr);
  // None marks no option.
  void setSelected(std::optional<int> index);
  std::optional<int> selected() const;
  QToolButton* button(int index) const;
  int count() const;

 private:
  QButtonGroup* group_ = nullptr;
};

class Stepper : public QWidget {
 public:
  explicit Stepper(std::function<void(int direction)> stepped, QWidget* parent = nullptr);
  void setTitle(const std::string& title);
  void setLimits(bool canGoDown, bool canGoUp);
  QLabel* title() const { return title_; }
  QToolButton* down() const { return down_; }
  QToolButton* up() const { return up_; }

 private:
  QLabel* title_ = nullptr;
  QToolButton* down_ = nullptr;
  QToolButton* up_ = nullptr;
};

// A check box whose title wraps in a narrow window and toggles the box when
// clicked, added to `column` in a row of its own; the box carries the title
// as its accessible name, and both carry `help` as their tooltip. Disable or
// hide the row (the box's parent) so the title follows the box.
QCheckBox* addCheckRow(const std::string& title, QVBoxLayout* column, const std::string& help = {});

}  // namespace sayloom
