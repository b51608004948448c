/*
 * Builds the session history group over a SessionHistorySectionModel and keeps it matched to the
 * settings. The constructor first installs default handlers for the four replaceable functions. It
 * then lays out the switch, the retention row, the excluded-apps editor and the bottom buttons,
 * and connects each control to a model call. A settings subscription calls refresh, which sets the
 * controls from the model, hides the retention and exclusion parts while logging is off, and
 * rebuilds the excluded list only when its ids changed. Destructive actions ask confirm first and
 * pass completion callbacks that check a QPointer.
 */
#include "ui/settings/memory/SessionLoggingSection.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "settings/GlassStyle.h"
#include "ui/ConfirmDestructive.h"
#include "ui/history/SessionsRootView.h"
#include "ui/history/SessionsWindowController.h"
#include "ui/settings/GlassGroupBox.h"
#include "ui/settings/SettingsControls.h"
#include "ui/settings/memory/MemoryStyle.h"

namespace sayloom {

using namespace memoryui;
using settingsstyle::TextStyle;
using Model = SessionHistorySectionModel;

namespace {

// The system fixed-pitch font at the caption point size, used for app ids in the field and in the
// list.
QFont monospacedCaption() {
  QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  f.setPointSizeF(settingsstyle::font(TextStyle::caption).pointSizeF());
  return f;
}

}  // namespace

SessionLoggingSection::SessionLoggingSection(AppSettings& settings, Model::Apps apps, Model::Services services,
                                             QWidget* parent)
    : QWidget(parent), model_(settings, std::move(apps), std::move(services)) {
  // The defaults are set before any button exists. Every slot calls through these members, so a
  // function assigned later replaces the default.
  confirm = [this](const Alert& a) { return confirmDestructive(a.message, a.informative, a.button, window()); };
  // Opens a modal file dialog for .desktop files that starts in the first of the model's
  // application folders and lists all of them in the sidebar; with no folders the dialog keeps its
  // own start. Cancelling or selecting nothing yields nullopt, which the Choose slot ignores.
  chooseDesktopFile = [this]() -> std::optional<std::filesystem::path> {
    QFileDialog dialog(window());
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(QStringLiteral("*.desktop"));
    QList<QUrl> places;
    for (const auto& folder : Model::applicationFolders()) places.push_back(QUrl::fromLocalFile(q(folder.string())));
    if (!places.isEmpty()) {
      dialog.setDirectory(places.front().toLocalFile());
      dialog.setSidebarUrls(places);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return std::filesystem::path(s(dialog.selectedFiles().front()));
  };
  showSessionsWindow = [] { SessionsWindowController::shared().show(); };
  warn = [this](const std::string& text) { QMessageBox::warning(window(), QString(), q(text)); };

  auto* box = GlassGroupBox::fill(this, Model::groupLabel());
  QVBoxLayout* inner = nullptr;
  box->content()->addWidget(column(10, &inner));

  switch_ = addCheckRow(Model::switchTitle(), inner);
  switch_->setObjectName(QStringLiteral("memorySwitch"));
  connect(switch_, &QCheckBox::clicked, this, [this](bool on) { model_.setLoggingEnabled(on); });
  inner->addWidget(text(Model::explanation(), TextStyle::caption, true));

  // The retention row is a widget of its own so that refresh can hide it as a whole when logging
  // is off.
  retentionRow_ = new QWidget;
  auto* retentionLine = new QHBoxLayout(retentionRow_);
  retentionLine->setContentsMargins(0, 0, 0, 0);
  auto* retentionLabel = new QLabel(q(Model::retentionLabel()));
  retentionLabel->setFixedWidth(kLabeledFieldLabelWidth);
  retentionLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  retentionLine->addWidget(retentionLabel);
  retention_ = new QComboBox;
  retention_->setFixedWidth(140);
  // The items follow the order of retentionOptions, so an item index doubles as the option index
  // passed to chooseRetention and read back from selectedRetention.
  for (const auto& option : Model::retentionOptions()) retention_->addItem(q(option.label));
  connect(retention_, qOverload<int>(&QComboBox::activated), this,
          [this](int i) { model_.chooseRetention(static_cast<std::size_t>(i)); });
  retentionLine->addWidget(retention_);
  purge_ = new QPushButton(q(Model::purgeTitle()));
  // Purge asks first. The model's purge may finish later, so its callback checks the QPointer
  // before refreshing; refresh also runs at once after starting it.
  connect(purge_, &QPushButton::clicked, this, [this] {
    if (!confirm(model_.purgeAlert())) return;
    QPointer<SessionLoggingSection> self(this);
    model_.purge([self] {
      if (self) self->refresh();
    });
    refresh();
  });
  retentionLine->addWidget(purge_);
  retentionLine->addStretch(1);
  inner->addWidget(retentionRow_);

  excluded_ = new QWidget;
  auto* excludedColumn = new QVBoxLayout(excluded_);
  excludedColumn->setContentsMargins(0, 0, 0, 0);
  excludedColumn->setSpacing(4);
  excludedColumn->addWidget(text(Model::excludedTitle(), TextStyle::caption));
  excludedRows_ = new QVBoxLayout;
  excludedRows_->setSpacing(4);
  excludedColumn->addLayout(excludedRows_);
  auto* addLine = new QHBoxLayout;
  field_ = new QLineEdit;
  field_->setPlaceholderText(QStringLiteral("com.example.app"));
  field_->setFont(monospacedCaption());
  addLine->addWidget(field_, 1);
  add_ = new QPushButton(q(Model::addTitle()));
  // The field is rewritten from typed only when add reports success. On failure it keeps exactly
  // what the user typed.
  auto addTyped = [this] {
    std::string typed = s(field_->text());
    if (model_.add(typed)) field_->setText(q(typed));
  };
  connect(add_, &QPushButton::clicked, this, addTyped);
  // The Add button follows the field text on every change, using the same addEnabled check that
  // refresh uses.
  connect(field_, &QLineEdit::textChanged, this, [this] { add_->setEnabled(Model::addEnabled(s(field_->text()))); });
  addLine->addWidget(add_);
  choose_ = new QPushButton(q(Model::chooseAppTitle()));
  connect(choose_, &QPushButton::clicked, this, [this] {
    if (auto file = chooseDesktopFile()) model_.addChosen(*file);
  });
  addLine->addWidget(choose_);
  excludedColumn->addLayout(addLine);
  inner->addWidget(excluded_);

  auto* buttons = new QHBoxLayout;
  open_ = new QPushButton(q(Model::openSessionsTitle()));
  connect(open_, &QPushButton::clicked, this, [this] { showSessionsWindow(); });
  buttons->addWidget(open_);
  buttons->addStretch(1);
  deleteAll_ = new QPushButton(q(Model::deleteAllTitle()));
  // Delete All confirms with the model's fixed alert. Its completion may come later, and a
  // warning, when present, is shown only if the widget still exists.
  connect(deleteAll_, &QPushButton::clicked, this, [this] {
    if (!confirm(Model::deleteAllAlert())) return;
    QPointer<SessionLoggingSection> self(this);
    model_.deleteAll([self](std::optional<std::string> warning) {
      if (self && warning) self->warn(*warning);
    });
  });
  buttons->addWidget(deleteAll_);
  inner->addLayout(buttons);

  QPointer<SessionLoggingSection> self(this);
  settingsChanges_ = settings.subscribe([self](const AppSettings::Snapshot&) {
    if (self) self->refresh();
  });
  refresh();
}

void SessionLoggingSection::refresh() {
  const bool on = model_.loggingEnabled();
  switch_->setChecked(on);
  retentionRow_->setVisible(on);
  excluded_->setVisible(on);
  const auto selected = model_.selectedRetention();
  // When the model reports no selected option, index -1 leaves the combo showing nothing.
  retention_->setCurrentIndex(selected ? static_cast<int>(*selected) : -1);
  purge_->setEnabled(model_.purgeEnabled());
  add_->setEnabled(Model::addEnabled(s(field_->text())));
  rebuildExcluded();
}

// Skips the rebuild when the model's ids match those last shown and the layout still holds one
// item per id. This way a settings change that leaves the list as it was does not recreate the
// rows and their buttons.
void SessionLoggingSection::rebuildExcluded() {
  const auto rows = model_.excludedRows();
  std::vector<std::string> ids;
  for (const auto& row : rows) ids.push_back(row.id);
  if (ids == shownList_ && excludedRows_->count() == static_cast<int>(ids.size())) return;
  shownList_ = ids;
  clear(excludedRows_);
  for (const auto& row : rows) {
    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("excludedRow"));
    auto* h = new QHBoxLayout(line);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    // The name prefix appears only for rows that have a name, and the id always follows in the
    // fixed font. Plain text format keeps names and ids from being read as rich text.
    if (row.name) {
      auto* name = new QLabel(q(Model::rowPrefix(row)));
      name->setTextFormat(Qt::PlainText);
      name->setFont(settingsstyle::font(TextStyle::caption));
      h->addWidget(name);
    }
    auto* id = new QLabel(q(row.id));
    id->setTextFormat(Qt::PlainText);
    id->setFont(monospacedCaption());
    id->setObjectName(QStringLiteral("excludedID"));
    h->addWidget(id);
    h->addStretch(1);
    auto* remove = symbolButton("minus.circle");
    remove->setObjectName(QStringLiteral("removeExcluded"));
    // The id is captured by value. The slot only tells the model; it does not remove the row
    // widget itself.
    connect(remove, &QToolButton::clicked, this, [this, idText = row.id] { model_.remove(idText); });
    h->addWidget(remove);
    excludedRows_->addWidget(line);
  }
}

}  // namespace sayloom
