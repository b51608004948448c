/*
 * Builds a settings group whose widgets mirror an AIAccessSectionModel. build() creates the
 * widgets once, wires user clicks to the model's setters and actions, and points the model's
 * onChange at refresh(). refresh() then reapplies the check states, visibilities, texts and
 * enabled flags that depend on the model. Show and hide events tell the model that the section
 * appeared or disappeared.
 */
#include "ui/settings/AIAccessSection.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/settings/GlassGroupBox.h"
#include "ui/settings/SettingsControls.h"
#include "ui/settings/Symbol.h"

namespace sayloom {
namespace {

using namespace settingsstyle;

QString q(const std::string& s) { return QString::fromStdString(s); }

QLabel* caption(QColor colour) {
  auto* label = new QLabel;
  // Plain text, so model strings are never read as rich text.
  label->setTextFormat(Qt::PlainText);
  label->setFont(settingsstyle::font(TextStyle::caption));
  label->setWordWrap(true);
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, colour);
  label->setPalette(p);
  return label;
}

const QColor kRed(220, 53, 69);
// The set-up command label is capped at this many lines of the monospace font.
constexpr int kCommandLines = 3;

}  // namespace

AIAccessSection::AIAccessSection(AppSettings& settings, QWidget* parent) : QWidget(parent), model_(settings) {
  // Both constructors build immediately, so every widget pointer is set by the time construction
  // returns.
  build();
}

AIAccessSection::AIAccessSection(AppSettings& settings, MCPServer& server, std::shared_ptr<Pasteboard> pasteboard,
                                 QWidget* parent)
    : QWidget(parent), model_(settings, server, std::move(pasteboard)) {
  build();
}

// Clears the callback before the members are destroyed, so nothing the model does on its way out
// can reach refresh().
AIAccessSection::~AIAccessSection() { model_.onChange = nullptr; }

void AIAccessSection::build() {
  auto* box = GlassGroupBox::fill(this, AIAccessSectionModel::groupLabel());
  auto* inner = new QWidget;
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(8, 8, 8, 8);
  column->setSpacing(8);
  box->content()->addWidget(inner);

  enable_ = addCheckRow(AIAccessSectionModel::enableTitle(), column);
  description_ = caption(secondary(palette()));
  description_->setText(q(AIAccessSectionModel::description()));
  column->addWidget(description_);

  // Holds every row below the description; refresh() hides it as a whole while the server is off.
  serverRows_ = new QWidget;
  auto* rows = new QVBoxLayout(serverRows_);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(8);
  allowControl_ = addCheckRow(AIAccessSectionModel::allowControlTitle(), rows);

  heading_ = caption(palette().color(QPalette::WindowText));
  heading_->setText(q(AIAccessSectionModel::commandHeading()));
  rows->addWidget(heading_);
  command_ = new QLabel;
  command_->setObjectName(QStringLiteral("setupCommand"));
  command_->setTextFormat(Qt::PlainText);
  command_->setWordWrap(true);
  command_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // The system fixed-width font, at the caption style's point size.
  mono.setPointSizeF(settingsstyle::font(TextStyle::caption).pointSizeF());
  command_->setFont(mono);
  // Three lines of the monospace font plus 2 px; a longer command is cut off at that height.
  command_->setMaximumHeight(QFontMetrics(mono).lineSpacing() * kCommandLines + 2);
  rows->addWidget(command_);
  unreadable_ = caption(kRed);
  unreadable_->setText(q(AIAccessSectionModel::unreadableText()));
  rows->addWidget(unreadable_);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  copy_ = new QPushButton;
  reveal_ = new QPushButton;
  newKey_ = new QPushButton(q(AIAccessSectionModel::newKeyTitle()));
  newKey_->setToolTip(q(AIAccessSectionModel::newKeyHelp()));
  buttons->addWidget(copy_, 0, Qt::AlignVCenter);
  buttons->addWidget(reveal_, 0, Qt::AlignVCenter);
  buttons->addWidget(newKey_, 0, Qt::AlignVCenter);
  buttons->addStretch(1);
  rows->addLayout(buttons);
  storeFailed_ = caption(kRed);
  storeFailed_->setText(q(AIAccessSectionModel::storeFailedText()));
  rows->addWidget(storeFailed_);
  column->addWidget(serverRows_);

  // Uses clicked, not toggled: setChecked() in refresh() does not emit clicked, so a refresh never
  // writes back to the model.
  connect(enable_, &QCheckBox::clicked, this, [this](bool on) { model_.setEnabled(on); });
  connect(allowControl_, &QCheckBox::clicked, this, [this](bool on) { model_.setAllowControl(on); });
  connect(copy_, &QPushButton::clicked, this, [this] { model_.copy(); });
  // Each press flips between the masked and the shown command.
  connect(reveal_, &QPushButton::clicked, this, [this] { model_.setRevealed(!model_.revealed()); });
  connect(newKey_, &QPushButton::clicked, this, [this] { model_.newKey(); });
  // Every model change redraws the whole section; the call below shows the initial state.
  model_.onChange = [this] { refresh(); };
  refresh();
}

void AIAccessSection::refresh() {
  bool on = model_.enabled();
  enable_->setChecked(on);
  // The server-dependent rows appear only while the server is on.
  serverRows_->setVisible(on);
  allowControl_->setChecked(model_.allowControl());
  // The heading and the command appear only when the model has a command.
  bool hasCommand = model_.command().has_value();
  heading_->setVisible(hasCommand);
  command_->setVisible(hasCommand);
  // Only the masked text is ever on screen unless the user asked to see it.
  command_->setText(q(model_.shownCommand()));
  unreadable_->setVisible(model_.showsUnreadable());
  storeFailed_->setVisible(model_.storeFailed());
  copy_->setText(q(AIAccessSectionModel::copyTitle(model_.copied())));
  copy_->setEnabled(model_.canCopy());
  reveal_->setText(q(AIAccessSectionModel::revealTitle(model_.revealed())));
  // Show/Hide is usable only when there is a command to reveal; Copy follows the model's own
  // canCopy().
  reveal_->setEnabled(hasCommand);
}

void AIAccessSection::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // appeared() runs after the base show handling, and disappeared() runs before the base hide
  // handling.
  model_.appeared();
}

void AIAccessSection::hideEvent(QHideEvent* event) {
  model_.disappeared();
  QWidget::hideEvent(event);
}

}  // namespace sayloom
