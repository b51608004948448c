#include "ui/settings/SettingsControls.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace sayloom {

SegmentedControl::SegmentedControl(const std::vector<std::string>& labels, std::function<void(int)> chosen,
                                   QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  for (size_t i = 0; i < labels.size(); ++i) {
    auto* button = new QToolButton;
    button->setText(QString::fromStdString(labels[i]));
    button->setCheckable(true);
    button->setAutoRaise(false);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    group_->addButton(button, static_cast<int>(i));
    button->setObjectName(QStringLiteral("segment"));
    row->addWidget(button);
  }
  // The chosen segment stands out in either appearance.
  setStyleSheet(QStringLiteral(
      "QToolButton#segment { padding: 3px 10px; border: 1px solid palette(mid); background: palette(button); }"
      "QToolButton#segment:checked { background: palette(highlight); color: palette(highlighted-text); "
      "border-color: palette(highlight); }"
      "QToolButton#segment:disabled { color: palette(mid); }"));
  QObject::connect(group_, &QButtonGroup::idClicked, this, [this, chosen = std::move(chosen)](int id) {
    if (chosen) chosen(id);
    setSelected(id);
  });
}

void SegmentedControl::setSelected(std::optional<int> index) {
  // An exclusive group cannot show "none"; lift it while clearing.
  group_->setExclusive(false);
  for (QAbstractButton* b : group_->buttons()) b->setChecked(index && group_->id(b) == *index);
  group_->setExclusive(true);
}

std::optional<int> SegmentedControl::selected() const {
  int id = group_->checkedId();
  return id < 0 ? std::nullopt : std::optional<int>(id);
}

QToolButton* SegmentedControl::button(int index) const { return static_cast<QToolButton*>(group_->button(index)); }

int SegmentedControl::count() const { return static_cast<int>(group_->buttons().size()); }

Stepper::Stepper(std::function<void(int)> stepped, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  title_ = new QLabel;
  down_ = new QToolButton;
  down_->setText(QStringLiteral("−"));
  up_ = new QToolButton;
  up_->setText(QStringLiteral("+"));
  row->addWidget(title_);
  row->addWidget(down_);
  row->addWidget(up_);
  row->addStretch(1);
  QObject::connect(down_, &QToolButton::clicked, this, [stepped] { stepped(-1); });
  QObject::connect(up_, &QToolButton::clicked, this, [stepped] { stepped(+1); });
}

void Stepper::setTitle(const std::string& title) { title_->setText(QString::fromStdString(title)); }

void Stepper::setLimits(bool canGoDown, bool canGoUp) {
  down_->setEnabled(canGoDown);
  up_->setEnabled(canGoUp);
}

namespace {

class CheckTitle : public QLabel {
 public:
  CheckTitle(const QString& text, QCheckBox* box) : QLabel(text), box_(box) {
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && isEnabled()) box_->click();
    QLabel::mouseReleaseEvent(event);
  }

 private:
  QCheckBox* box_;
};

}  // namespace

QCheckBox* addCheckRow(const std::string& title, QVBoxLayout* column, const std::string& help) {
  auto* row = new QWidget;
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(4);
  auto* box = new QCheckBox;
  box->setAccessibleName(QString::fromStdString(title));
  auto* label = new CheckTitle(QString::fromStdString(title), box);
  if (!help.empty()) {
    box->setToolTip(QString::fromStdString(help));
    label->setToolTip(QString::fromStdString(help));
  }
  line->addWidget(box, 0, Qt::AlignTop);
  line->addWidget(label, 1);
  column->addWidget(row);
  return box;
}

}  // namespace sayloom
