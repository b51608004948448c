/*
 * Builds the nightly review group and keeps it in step with a NightlyReviewSectionModel, which
 * holds the review state, the running flag and the editors' text. The constructor seeds and loads
 * the model, lays out the widgets, then subscribes to the state, the running flag and the
 * settings. A state change refills the editors only while the model reports no unsaved edit, then
 * rebuilds the lists and refreshes. A running or settings change only refreshes. refresh copies
 * model values into fixed widgets, while rebuildLists throws away the whole list area and builds
 * it again.
 */
#include "ui/settings/memory/NightlyReviewSection.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "review/NightlyReviewer.h"
#include "ui/settings/GlassGroupBox.h"
#include "ui/settings/SettingsControls.h"
#include "ui/settings/memory/MemoryStyle.h"
#include "ui/settings/memory/RunChanges.h"

namespace sayloom {

using namespace memoryui;
using settingsstyle::TextStyle;
using Model = NightlyReviewSectionModel;

namespace {

// Caption text at demi-bold weight for each sub-heading of the group; unlike the explanations
// around it, it is not dimmed.
QLabel* heading(const std::string& title) {
  auto* label = text(title, TextStyle::caption);
  label->setFont(settingsstyle::font(TextStyle::caption, QFont::DemiBold));
  return label;
}

// Milliseconds since the epoch of TimePoint's clock. Runs are stored in the picker under this
// number so that findData can match a selected date to its item.
qint64 msOf(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

// Delegating constructor: it reads the reviewer's own observables and wraps the reviewer in the
// model's Reviewer handle, so the main constructor can also be driven by any other pair of
// observables.
NightlyReviewSection::NightlyReviewSection(AppSettings& settings, NightlyReviewer& reviewer, QWidget* parent)
    : NightlyReviewSection(settings, reviewer.state(), reviewer.running(), Model::Reviewer::of(reviewer), parent) {}

NightlyReviewSection::NightlyReviewSection(AppSettings& settings, Observable<NightlyReview::State>& state,
                                           Observable<bool>& running, Model::Reviewer reviewer, QWidget* parent)
    : QWidget(parent), model_(settings, std::move(reviewer)) {
  // The model takes the observables' current values and loads before any widget exists, so the
  // fillEditors, rebuildLists and refresh calls at the end of the constructor read a filled model.
  model_.update(state.get());
  model_.setRunning(running.get());
  model_.load();

  auto* box = GlassGroupBox::fill(this, Model::groupLabel());
  QVBoxLayout* inner = nullptr;
  box->content()->addWidget(column(10, &inner));

  switch_ = addCheckRow(Model::switchTitle(), inner);
  // clicked, not toggled: it fires only on a user click, so refresh calling setChecked does not
  // send the value back into the model.
  connect(switch_, &QCheckBox::clicked, this, [this](bool on) { model_.setNightlyReview(on); });
  inner->addWidget(text(Model::explanation(), TextStyle::caption, true));

  auto* runRow = new QHBoxLayout;
  runNow_ = new QPushButton(q(Model::runNowTitle()));
  connect(runNow_, &QPushButton::clicked, this, [this] { model_.runNow(); });
  runRow->addWidget(runNow_);
  // A QProgressBar with range 0 to 0 shows Qt's busy indicator instead of a percentage. Here it
  // serves as a 16 by 16 spinner whose visibility follows model_.spinning().
  auto* spinner = new QProgressBar;
  spinner->setRange(0, 0);
  spinner->setFixedSize(16, 16);
  spinner->setTextVisible(false);
  spinner_ = spinner;
  runRow->addWidget(spinner_);
  // Starts empty until refresh fills it from model_.status(). The stretch of 1 gives it the rest
  // of the row after the button and spinner.
  status_ = text("", TextStyle::caption, true);
  status_->setObjectName(QStringLiteral("reviewStatus"));
  runRow->addWidget(status_, 1);
  inner->addLayout(runRow);

  // Holds the pending, learned and run-change groups. rebuildLists empties and refills its layout,
  // and hides the widget when nothing was added.
  lists_ = new QWidget;
  listsLayout_ = new QVBoxLayout(lists_);
  listsLayout_->setContentsMargins(0, 0, 0, 0);
  listsLayout_->setSpacing(10);
  inner->addWidget(lists_);

  inner->addWidget(divider());
  inner->addWidget(heading(Model::memoryTitle()));
  inner->addWidget(text(Model::memoryExplanation(), TextStyle::caption, true));
  profile_ = new QPlainTextEdit;
  profile_->setObjectName(QStringLiteral("profileEditor"));
  profile_->setFont(settingsstyle::font(TextStyle::caption));
  profile_->setFixedHeight(70);
  profile_->setFrameShape(QFrame::StyledPanel);
  // Each keystroke pushes the profile text into the model and updates the counter at once.
  // filling_ stops the setPlainText in fillEditors from being reported as a user edit.
  connect(profile_, &QPlainTextEdit::textChanged, this, [this] {
    if (filling_) return;
    model_.editProfile(s(profile_->toPlainText()));
    counter_->setText(q(model_.counter()));
  });
  inner->addWidget(profile_);
  terms_ = new QLineEdit;
  terms_->setObjectName(QStringLiteral("termsField"));
  terms_->setFont(settingsstyle::font(TextStyle::caption));
  terms_->setPlaceholderText(q(Model::termsPlaceholder()));
  // textEdited, unlike textChanged, fires only for user typing, so the setText in fillEditors
  // needs no filling_ guard for this field.
  connect(terms_, &QLineEdit::textEdited, this, [this](const QString& t) { model_.editTerms(s(t)); });
  inner->addWidget(terms_);
  auto* memoryRow = new QHBoxLayout;
  save_ = new QPushButton(q(Model::saveTitle()));
  connect(save_, &QPushButton::clicked, this, [this] { model_.save(); });
  memoryRow->addWidget(save_);
  clear_ = new QPushButton(q(Model::clearTitle()));
  // Clearing changes the model's texts, so the editors are refilled at once to show the cleared
  // values.
  connect(clear_, &QPushButton::clicked, this, [this] {
    model_.clear();
    fillEditors();
  });
  memoryRow->addWidget(clear_);
  memoryRow->addStretch(1);
  counter_ = text("", TextStyle::caption, true);
  counter_->setWordWrap(false);
  memoryRow->addWidget(counter_);
  inner->addLayout(memoryRow);

  // The subscriptions hold a QPointer instead of this, so a callback arriving after the widget is
  // destroyed returns without touching it.
  QPointer<NightlyReviewSection> self(this);
  stateChanges_ = state.subscribe([self](const NightlyReview::State& s) {
    if (!self) return;
    self->model_.update(s);
    // Editors are overwritten only when the model reports no unsaved edit, so typing in progress
    // survives a republished state. The lists and status are always redrawn.
    if (!self->model_.edited()) self->fillEditors();
    self->rebuildLists();
    self->refresh();
  });
  runningChanges_ = running.subscribe([self](const bool& on) {
    if (!self) return;
    self->model_.setRunning(on);
    self->refresh();
  });
  settingsChanges_ = settings.subscribe([self](const AppSettings::Snapshot&) {
    if (self) self->refresh();
  });
  fillEditors();
  rebuildLists();
  refresh();
}

// Copies the model's current values into the fixed widgets and builds nothing, so it can run on
// every running or settings change.
void NightlyReviewSection::refresh() {
  switch_->setChecked(model_.nightlyReview());
  runNow_->setEnabled(model_.runNowEnabled());
  spinner_->setVisible(model_.spinning());
  status_->setText(q(model_.status()));
  counter_->setText(q(model_.counter()));
}

// Skips any editor that already holds the model's text, so its cursor and undo history stay in
// place. filling_ is raised around the writes so the textChanged handler does not feed them back
// into the model.
void NightlyReviewSection::fillEditors() {
  filling_ = true;
  if (s(profile_->toPlainText()) != model_.profile()) profile_->setPlainText(q(model_.profile()));
  if (s(terms_->text()) != model_.terms()) terms_->setText(q(model_.terms()));
  filling_ = false;
  // Set here because the textChanged handler returned early while filling_ was true.
  counter_->setText(q(model_.counter()));
}

// Rebuilds in a fixed order: pending suggestions, then learned ones, then the shown run's changes.
// Each group gets a divider and a heading, and appears only when it has content.
void NightlyReviewSection::rebuildLists() {
  // Cleared first because clear deletes the old combo box. It stays null unless a run is shown.
  picker_ = nullptr;
  clear(listsLayout_);
  auto addRows = [this](const std::vector<Model::SuggestionRow>& rows, bool learned) {
    for (const auto& row : rows) {
      auto* line = new QWidget;
      line->setObjectName(learned ? QStringLiteral("learnedRow") : QStringLiteral("pendingRow"));
      auto* h = new QHBoxLayout(line);
      h->setContentsMargins(0, 0, 0, 0);
      auto* texts = new QVBoxLayout;
      texts->setSpacing(2);
      texts->addWidget(text(row.text, TextStyle::caption, false, true));
      if (!row.reason.empty()) {
        auto* reason = text(row.reason, TextStyle::caption, true);
        QFont f = reason->font();
        // The reason is one point smaller than the caption but never below 7 points: a 12-point
        // caption gives 11, and a 7.5-point one gives 7.
        f.setPointSizeF(std::max(7.0, f.pointSizeF() - 1));
        reason->setFont(f);
        texts->addWidget(reason);
      }
      h->addLayout(texts, 1);
      auto* first = linkButton(row.firstButton);
      first->setObjectName(QStringLiteral("firstButton"));
      // The id is copied out of row so that each lambda keeps its own value after rows goes away.
      const std::string id = row.id;
      // On a learned row the first button undoes the learning; on a pending row it accepts the
      // suggestion. The optional second button dismisses in both cases.
      if (learned) {
        connect(first, &QToolButton::clicked, this, [this, id] { model_.undo(id); });
      } else {
        connect(first, &QToolButton::clicked, this, [this, id] { model_.accept(id); });
      }
      h->addWidget(first, 0, Qt::AlignTop);
      if (row.secondButton) {
        auto* second = linkButton(*row.secondButton);
        second->setObjectName(QStringLiteral("secondButton"));
        connect(second, &QToolButton::clicked, this, [this, id] { model_.dismiss(id); });
        h->addWidget(second, 0, Qt::AlignTop);
      }
      listsLayout_->addWidget(line);
    }
  };
  if (auto pending = model_.pendingRows(); !pending.empty()) {
    listsLayout_->addWidget(divider());
    listsLayout_->addWidget(heading(Model::toConfirmTitle()));
    addRows(pending, false);
  }
  if (auto learned = model_.learnedRows(); !learned.empty()) {
    listsLayout_->addWidget(divider());
    listsLayout_->addWidget(heading(Model::learnedTitle()));
    addRows(learned, true);
  }
  if (auto run = model_.shownRun()) {
    listsLayout_->addWidget(divider());
    auto* header = new QHBoxLayout;
    header->addWidget(heading(Model::changesTitle()));
    header->addStretch(1);
    picker_ = new QComboBox;
    picker_->setObjectName(QStringLiteral("runPicker"));
    picker_->setFixedWidth(180);
    for (const auto& option : model_.runOptions()) picker_->addItem(q(option.label), QVariant(msOf(option.date)));
    const auto selected = model_.pickerSelection();
    // When the model has no selection, or its date matches no option, findData yields -1 and the
    // picker shows nothing.
    picker_->setCurrentIndex(selected ? picker_->findData(QVariant(msOf(*selected))) : -1);
    // activated fires only on a user choice, not on the setCurrentIndex above. The options are
    // fetched again and the index range-checked before use. A full rebuild follows because the
    // RunChanges widget below shows exactly one run.
    connect(picker_, qOverload<int>(&QComboBox::activated), this, [this](int i) {
      const auto options = model_.runOptions();
      if (i < 0 || i >= static_cast<int>(options.size())) return;
      model_.chooseRun(options[static_cast<std::size_t>(i)].date);
      rebuildLists();
    });
    header->addWidget(picker_);
    listsLayout_->addLayout(header);
    listsLayout_->addWidget(new RunChanges(*run));
  }
  // Hidden when no group was added, so the empty container takes no space in the column.
  lists_->setVisible(listsLayout_->count() > 0);
}

}  // namespace sayloom
