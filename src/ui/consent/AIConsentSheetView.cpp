/*
 * Builds the consent sheet from AIConsentSheetModel::make(prompter.current()): a scrolled column
 * with the title, the sections, the policy note and links and the off note, with an Allow and a
 * Don't Allow button below it that answer the prompter. refresh runs on each change of the
 * prompter's question or revision and replaces the scrolled widget outright; an empty model hides
 * both the scroll area and the buttons. arrangeButtons chooses between a row and a column from the
 * buttons' size hints, runs again after each refresh and resize, and rebuilds the layout only when
 * that choice changes.
 */
#include "ui/consent/AIConsentSheetView.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/ReadablePalette.h"

namespace sayloom {
namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Service names and hosts come from the settings: never read them as markup.
QLabel* plainLabel(const std::string& text, QWidget* parent) {
  auto* label = new QLabel(qs(text), parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

// Only a point-sized font is scaled; bold is always set to the given value, so passing false also
// clears bold inherited from the widget's font.
void scaleFont(QWidget* widget, double factor, bool bold) {
  QFont font = widget->font();
  if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * factor);
  font.setBold(bold);
  widget->setFont(font);
}

// Headings and the off note take the placeholder-text colour as their WindowText, which a QLabel
// draws its text in.
void makeSecondary(QWidget* widget) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
  widget->setPalette(palette);
}

// The widget is built without a parent; the scroll area takes ownership of it in refresh.
QWidget* buildQuestion(const AIConsentSheetModel& model) {
  auto* question = new QWidget;
  auto* stack = new QVBoxLayout(question);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(AIConsentSheetModel::spacing);

  auto* title = plainLabel(model.title, question);
  scaleFont(title, 1.25, true);
  title->setAccessibleDescription(QStringLiteral("heading"));
  stack->addWidget(title);

  for (const auto& section : model.sections) {
    auto* block = new QVBoxLayout;
    block->setSpacing(AIConsentSheetModel::sectionSpacing);
    auto* heading = plainLabel(section.heading, question);
    scaleFont(heading, 0.85, true);
    makeSecondary(heading);
    heading->setAccessibleDescription(QStringLiteral("heading"));
    block->addWidget(heading);
    for (const auto& line : section.lines) block->addWidget(plainLabel(line, question));
    stack->addLayout(block);
  }

  auto* policies = new QVBoxLayout;
  policies->setSpacing(AIConsentSheetModel::policySpacing);
  policies->addWidget(plainLabel(model.policyNote, question));
  for (const auto& link : model.links) {
    // The only rich-text labels: the url and the title are HTML-escaped before going into the
    // anchor, so quotes and angle brackets in either stay text inside it.
    auto* label = new QLabel(question);
    label->setTextFormat(Qt::RichText);
    label->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                       .arg(qs(link.url).toHtmlEscaped(), qs(link.title).toHtmlEscaped()));
    // With external links on, a click on the anchor goes to QDesktopServices::openUrl instead of
    // only emitting linkActivated.
    label->setOpenExternalLinks(true);
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    policies->addWidget(label);
  }
  auto* off = plainLabel(model.offNote, question);
  makeSecondary(off);
  policies->addWidget(off);
  stack->addLayout(policies);
  // The stretch keeps the question at the top when the scroll area is taller than its content.
  stack->addStretch(1);
  return question;
}

}  // namespace

AIConsentSheetView::AIConsentSheetView(AIConsentPrompter& prompter, QWidget* parent)
    : QWidget(parent), prompter_(prompter) {
  auto* layout = new QVBoxLayout(this);
  const int m = AIConsentSheetModel::margin;
  layout->setContentsMargins(m, m, m, m);
  layout->setSpacing(AIConsentSheetModel::spacing);

  scroll_ = new QScrollArea(this);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  layout->addWidget(scroll_, 1);

  buttons_ = new QWidget(this);
  // Allow is the filled ProminentButton; both texts come from the model in refresh.
  allow_ = new ProminentButton(QString(), buttons_);
  dontAllow_ = new QPushButton(buttons_);
  for (auto* button : {allow_, dontAllow_}) {
    button->setAutoDefault(false);  // no key answers for the user
    button->setDefault(false);
    // A click must not leave the focus on a button: the next question comes
    // up in the same window, and a blank typed on would answer it.
    button->setFocusPolicy(Qt::TabFocus);
  }
  layout->addWidget(buttons_);
  // Clicks only answer; the view is redrawn through the prompter's subscriptions, not here.
  connect(allow_, &QPushButton::clicked, this, [this] { prompter_.answer(true); });
  connect(dontAllow_, &QPushButton::clicked, this, [this] { prompter_.answer(false); });

  // Held in optionals so the destructor can drop them before any other member goes.
  currentChanges_.emplace(prompter_.subscribeCurrent([this](const AIConsentPrompter::Current&) { refresh(); }));
  revisionChanges_.emplace(prompter_.subscribeRevision([this](int) { refresh(); }));
  refresh();
}

AIConsentSheetView::~AIConsentSheetView() {
  // No delivery may reach a half-destroyed view.
  currentChanges_.reset();
  revisionChanges_.reset();
}

// The widget returned is deleted by the next refresh, so a caller must not keep it.
QWidget* AIConsentSheetView::questionWidget() const { return scroll_->widget(); }

void AIConsentSheetView::refresh() {
  model_ = AIConsentSheetModel::make(prompter_.current());
  // setWidget deletes the previous question widget; an empty model still gets a blank widget so
  // none of the old question remains.
  scroll_->setWidget(model_.isEmpty ? new QWidget : buildQuestion(model_));
  allow_->setText(qs(model_.allowTitle));
  dontAllow_->setText(qs(model_.dontAllowTitle));
  scroll_->setVisible(!model_.isEmpty);
  buttons_->setVisible(!model_.isEmpty);
  // The button texts change with the question, so their widths and the choice of layout have to be
  // checked again.
  arrangeButtons();
}

void AIConsentSheetView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  arrangeButtons();
}

void AIConsentSheetView::arrangeButtons() {
  // With a margin of 20 on a 440-wide sheet, available is 400; hints of 180 and 160 plus a spacing
  // of 12 need 352, so the buttons sit in a row, while an Allow hint of 240 needs 412 and stacks
  // them.
  const int available = width() - 2 * AIConsentSheetModel::margin;
  const int needed = allow_->sizeHint().width() + dontAllow_->sizeHint().width() + AIConsentSheetModel::spacing;
  const bool stack = needed > available;
  // Before the first layout exists this never returns early, so the first call always builds one.
  if (buttons_->layout() && stack == stacked_) return;
  stacked_ = stack;
  // Deleting a layout does not delete its widgets; both buttons stay children of buttons_ and are
  // put into the new layout.
  delete buttons_->layout();
  if (stack) {
    auto* column = new QVBoxLayout(buttons_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(AIConsentSheetModel::stackedButtonSpacing);
    column->addWidget(allow_, 0, Qt::AlignHCenter);
    column->addWidget(dontAllow_, 0, Qt::AlignHCenter);
  } else {
    auto* row = new QHBoxLayout(buttons_);
    row->setContentsMargins(0, 0, 0, 0);
    // In a row Don't Allow stays left and Allow right with the stretch between; stacked, Allow
    // comes first.
    row->addWidget(dontAllow_);
    row->addStretch(1);
    row->addWidget(allow_);
  }
}

}  // namespace sayloom
