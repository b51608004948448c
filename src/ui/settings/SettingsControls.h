#pragma once
// Two controls the settings pages need that Qt lacks as such: a segmented
// control (one of a few options, or none marked) and a stepper whose title
// shows the value. Both report only what the user does.
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QVBoxLayout;
class QToolButton;

namespace sayloom {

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
