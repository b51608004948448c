/*
 * Implements the palette-drawn controls of the settings pages. A SegmentedControl puts one
 * checkable Segment per label into an exclusive QButtonGroup whose ids are the label indices. A
 * click passes that index to the caller's callback, while setSelected changes the marks without
 * calling it. Stepper only reports -1 or +1 and leaves the title and limits to its owner.
 * FlowLayout measures and places items with the one routine arrange(). addCheckRow pairs a check
 * box with a wrapping title that forwards clicks to it.
 */
#include "ui/settings/SettingsControls.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace sayloom {

SegmentedControl::SegmentedControl(const std::vector<std::string>& labels, std::function<void(int)> chosen,
                                   QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  for (size_t i = 0; i < labels.size(); ++i) {
    auto* button = new Segment(QString::fromStdString(labels[i]));
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    group_->addButton(button, static_cast<int>(i));
    row->addWidget(button);
  }
  // Only user clicks reach `chosen`. setSelected(id) afterwards marks the clicked segment through
  // the same path programmatic selection uses.
  QObject::connect(group_, &QButtonGroup::idClicked, this, [this, chosen = std::move(chosen)](int id) {
    if (chosen) chosen(id);
    setSelected(id);
  });
}

Segment::Segment(const QString& text, QWidget* parent) : QToolButton(parent) {
  setText(text);
  setCheckable(true);
  setAutoRaise(false);
  setObjectName(QStringLiteral("segment"));
}

QColor Segment::fill() const {
  // Checked segments take the highlight and the others take the button colour, each from the
  // Disabled group when the segment is disabled.
  if (!isChecked()) return palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Button);
  return palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Highlight);
}

QColor Segment::textColour() const {
  if (!isEnabled()) return palette().color(QPalette::Disabled, isChecked() ? QPalette::HighlightedText : QPalette::ButtonText);
  return palette().color(QPalette::Active, isChecked() ? QPalette::HighlightedText : QPalette::ButtonText);
}

QSize Segment::sizeHint() const {
  QFontMetrics metrics(font());
  // Adds 22 pixels across and 10 down to the text size: text 50 by 16 gives 72 by 26.
  // minimumSizeHint returns the same, so a crowded row never cuts a label.
  return {metrics.horizontalAdvance(text()) + 22, metrics.height() + 10};
}

void Segment::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // A pressed, unchecked segment is drawn darker. The checked one's border takes its fill colour
  // so it reads as one block; unchecked ones get the Mid outline.
  p.fillRect(rect(), isDown() && !isChecked() ? fill().darker(110) : fill());
  QColor edge = isChecked() ? fill() : palette().color(QPalette::Mid);
  p.setPen(edge);
  // The outline rect is one pixel short on the right and bottom, so the one-pixel pen stays inside
  // the widget.
  p.drawRect(QRect(0, 0, width() - 1, height() - 1));
  if (hasFocus()) {
    QColor ring = palette().color(QPalette::Active, QPalette::Highlight);
    // On the checked segment the dotted focus ring uses the highlighted-text colour; a
    // highlight-coloured ring would vanish into the highlight fill.
    p.setPen(QPen(isChecked() ? palette().color(QPalette::Active, QPalette::HighlightedText) : ring, 1, Qt::DotLine));
    p.drawRect(rect().adjusted(2, 2, -3, -3));
  }
  p.setPen(textColour());
  p.drawText(rect(), Qt::AlignCenter | Qt::TextShowMnemonic, text());
}

LeadingButton::LeadingButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

void LeadingButton::paintEvent(QPaintEvent*) {
  QStylePainter p(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  // The style draws only the bevel. The text is then drawn left-aligned, 8 pixels in from each
  // side, instead of centred.
  option.text.clear();
  p.drawControl(QStyle::CE_PushButtonBevel, option);
  p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
  p.drawText(rect().adjusted(8, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, text());
}

LinkButton::LinkButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
  setFlat(true);
  setCursor(Qt::PointingHandCursor);
  // WA_Hover turns on hover tracking. enterEvent and leaveEvent repaint, so the underline follows
  // the pointer.
  setAttribute(Qt::WA_Hover);
}

QColor LinkButton::textColour() const { return palette().color(QPalette::Active, QPalette::Link); }

QSize LinkButton::sizeHint() const {
  QFontMetrics metrics(font());
  // The text size plus 1 and 2 pixels of slack and no padding, so the link lines up with the text
  // around it.
  return {metrics.horizontalAdvance(text()) + 1, metrics.height() + 2};
}

void LinkButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QFont f = font();
  f.setUnderline(underMouse());
  p.setFont(f);
  p.setPen(textColour());
  p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text());
  if (hasFocus()) {
    p.setPen(QPen(palette().color(QPalette::Active, QPalette::Highlight), 1, Qt::DotLine));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

void LinkButton::enterEvent(QEnterEvent* event) {
  update();
  QPushButton::enterEvent(event);
}

void LinkButton::leaveEvent(QEvent* event) {
  update();
  QPushButton::leaveEvent(event);
}

FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent), gap_(spacing) {
  setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
  // The layout owns its items. takeAt hands an item back to the caller without deleting it.
  for (QLayoutItem* item : items_) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.push_back(item); }

QLayoutItem* FlowLayout::itemAt(int index) const {
  return index >= 0 && index < count() ? items_[static_cast<size_t>(index)] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
  if (index < 0 || index >= count()) return nullptr;
  QLayoutItem* item = items_[static_cast<size_t>(index)];
  items_.erase(items_.begin() + index);
  return item;
}

// Only measures: with place false, arrange sets no geometry and returns the height the items need
// at this width.
int FlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

QSize FlowLayout::sizeHint() const {
  // All on one line.
  int width = 0, height = 0;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    width += (width ? gap_ : 0) + item->sizeHint().width();
    height = std::max(height, item->sizeHint().height());
  }
  return {width, height};
}

QSize FlowLayout::minimumSize() const {
  // The widest item alone on its line.
  QSize least;
  for (QLayoutItem* item : items_)
    if (!item->isEmpty()) least = least.expandedTo(item->minimumSize());
  return least;
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool place) const {
  int x = rect.x(), y = rect.y(), line = 0;
  for (QLayoutItem* item : items_) {
    // Empty items, such as hidden widgets, take neither space nor a gap.
    if (item->isEmpty()) continue;
    QSize size = item->sizeHint().boundedTo(QSize(rect.width(), QWIDGETSIZE_MAX));
    // An item wraps only when something already sits on the line, so an item wider than the rect
    // still gets a line, clamped to the rect's width. Example: width 100, gap 8, three items 40 by
    // 20. The first two go at x 0 and 48. The third would run from 96 past 100, so it moves to y
    // 28, and 48 is returned.
    if (x > rect.x() && x + size.width() > rect.x() + rect.width()) {
      x = rect.x();
      y += line + gap_;
      line = 0;
    }
    if (place) item->setGeometry(QRect(QPoint(x, y), size));
    x += size.width() + gap_;
    line = std::max(line, size.height());
  }
  return y + line - rect.y();
}

void SegmentedControl::setSelected(std::optional<int> index) {
  // An exclusive group cannot show "none"; lift it while clearing.
  group_->setExclusive(false);
  // A null index unchecks every button; otherwise only the button whose id equals the index stays
  // checked.
  for (QAbstractButton* b : group_->buttons()) b->setChecked(index && group_->id(b) == *index);
  group_->setExclusive(true);
}

std::optional<int> SegmentedControl::selected() const {
  int id = group_->checkedId();
  // checkedId gives -1 when nothing is checked, and that becomes nullopt.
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
  // Each button passes only its direction. The stepper keeps no value, so after a step the owner
  // updates the title and calls setLimits.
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
    // click() toggles the box and emits its signals as a real click would; a disabled title
    // ignores the click.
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
  // Top-aligned, so the box stays beside the first line when the title wraps; the label takes the
  // remaining width.
  line->addWidget(box, 0, Qt::AlignTop);
  line->addWidget(label, 1);
  column->addWidget(row);
  return box;
}

}  // namespace sayloom
