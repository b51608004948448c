/*
 * Shows one row per item that AIConsentRowsModel::items derives from the endpoints: the service
 * name, a smaller status caption under it and a checkbox beside them. Each change of the
 * prompter's current question or of its revision, and each setEndpoints, rebuilds the whole list
 * through refresh, which swaps in a new inner list widget rather than editing rows. A click hands
 * its row and new state to AIConsentRowsModel::setOn and then queues another refresh. items_ and
 * drawn_ are filled in the same order, which switchAt, nameAt and statusAt depend on.
 */
#include "ui/consent/AIConsentRowsView.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QVBoxLayout>

namespace sayloom {
namespace {

// Names and hosts come from the settings: never read them as markup.
QLabel* plainLabel(const std::string& text, QWidget* parent) {
  auto* label = new QLabel(QString::fromStdString(text), parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

// Only a font with a point size is shrunk to 85%; a pixel-sized font keeps its size. A QLabel
// paints its text in WindowText, so giving that role the palette's PlaceholderText colour dims it.
void makeCaption(QLabel* label) {
  QFont font = label->font();
  if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * 0.85);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
  label->setPalette(palette);
}

}  // namespace

AIConsentRowsView::AIConsentRowsView(std::vector<AIConsent::Endpoint> endpoints, AIConsentPrompter& prompter,
                                     QWidget* parent)
    : QWidget(parent), endpoints_(std::move(endpoints)), prompter_(prompter) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  // The subscriptions sit in optionals so the destructor can drop them before any other member is
  // destroyed; every delivery rebuilds all rows.
  currentChanges_.emplace(prompter_.subscribeCurrent([this](const AIConsentPrompter::Current&) { refresh(); }));
  revisionChanges_.emplace(prompter_.subscribeRevision([this](int) { refresh(); }));
  refresh();
}

AIConsentRowsView::~AIConsentRowsView() {
  // No delivery may reach a half-destroyed view.
  currentChanges_.reset();
  revisionChanges_.reset();
}

void AIConsentRowsView::setEndpoints(std::vector<AIConsent::Endpoint> endpoints) {
  endpoints_ = std::move(endpoints);
  refresh();
}

void AIConsentRowsView::refresh() {
  items_ = AIConsentRowsModel::items(endpoints_);
  // drawn_ points at widgets of the list about to be deleted, so it is emptied together with the
  // new items_ to keep the indices matched.
  drawn_.clear();
  if (list_) {
    // Later: the click that led here may still be on its way out of a switch.
    list_->hide();
    list_->deleteLater();
  }
  // A new container on each refresh; the old one is hidden at once and deleted later, and the new
  // one is appended to layout_ at the end.
  list_ = new QWidget(this);
  auto* rows = new QVBoxLayout(list_);
  rows->setContentsMargins(0, 0, 0, 0);
  for (const auto& item : items_) {
    auto* line = new QHBoxLayout;
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = plainLabel(item.name, list_);
    auto* status = plainLabel(item.status, list_);
    makeCaption(status);
    texts->addWidget(name);
    texts->addWidget(status);
    line->addLayout(texts, 1);
    auto* toggle = new QCheckBox(list_);
    toggle->setChecked(item.isOn);
    toggle->setAccessibleName(QString::fromStdString(item.name));
    line->addWidget(toggle, 0, Qt::AlignVCenter);
    rows->addLayout(line);
    drawn_.push_back({toggle, name, status});

    // The row is copied into the lambda because items_ is replaced on the next refresh.
    AIConsent::Row row = item.row;
    // clicked is emitted for user clicks and not for setChecked, so setting the initial state
    // above does not call setOn.
    connect(toggle, &QCheckBox::clicked, this, [this, row](bool on) {
      AIConsentRowsModel::setOn(row, on, prompter_);
      // A switch turned on stays off until every role is allowed; read the
      // state again once this click is done.
      QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
    });
  }
  layout_->addWidget(list_);
}

// at() throws std::out_of_range for an index outside drawn_; a negative index becomes a huge
// size_t and throws too.
QAbstractButton* AIConsentRowsView::switchAt(int index) const { return drawn_.at(static_cast<std::size_t>(index)).toggle; }

QLabel* AIConsentRowsView::nameAt(int index) const { return drawn_.at(static_cast<std::size_t>(index)).name; }

QLabel* AIConsentRowsView::statusAt(int index) const { return drawn_.at(static_cast<std::size_t>(index)).status; }

}  // namespace sayloom
