/*
 * Presents the vocabulary as a searchable and sortable table, with add, delete and reset tools
 * above it and a sharing row below it. VocabularyTabModel holds the entries, the filtered indices
 * into them, the sort order and the selection as (original, corrected) pairs. VocabTableModel
 * exposes only the filtered rows to the view. rowsChanged resets that adapter and copies the
 * model's selection into the view under the syncingSelection_ flag, while selectionFromTable
 * copies the user's selection back. The sharing row redraws whenever the settings, the last sync
 * time or the sync problem changes.
 */
#include "ui/settings/words/VocabTab.h"

#include <QAbstractTableModel>
#include <algorithm>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include "history/VocabularySyncer.h"
#include "ui/ConfirmDestructive.h"
#include "ui/ReadablePalette.h"
#include "ui/settings/ClearScrollBars.h"
#include "ui/settings/Symbol.h"
#include "ui/settings/words/AddVocabSheet.h"

namespace sayloom {

using Column = VocabularyTabModel::Column;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Maps each view column to a model column; data, headerData and the sort handler all index through
// this array.
constexpr Column columns[] = {Column::original, Column::corrected, Column::frequency, Column::source};

// Works on a copy of the palette, so only this widget's chosen role changes.
void tint(QWidget* widget, const QColor& colour, QPalette::ColorRole role = QPalette::WindowText) {
  QPalette p = widget->palette();
  p.setColor(role, colour);
  widget->setPalette(p);
}

QToolButton* borderless(const std::string& title) {
  auto* button = new QToolButton;
  button->setText(q(title));
  button->setAutoRaise(true);
  return button;
}

// The tool row: a light veil over the card (painted, as a style sheet would
// pin the palette of the buttons on it).
class ToolRow : public QWidget {
 protected:
  // Painting is redone on every repaint, so the veil follows the Base colour of the current
  // palette.
  void paintEvent(QPaintEvent*) override {
    QColor veil = palette().color(QPalette::Base);
    veil.setAlphaF(0.35f);
    QPainter(this).fillRect(rect(), veil);
  }
};

}  // namespace

// The table's view of the model's filtered rows.
class VocabTableModel : public QAbstractTableModel {
 public:
  explicit VocabTableModel(VocabularyTabModel& model) : model_(model) {}

  // The table is flat, so any valid parent has no children.
  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(model_.filtered().size());
  }
  // The count must stay equal to the size of columns[].
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 4; }
  QVariant data(const QModelIndex& index, int role) const override {
    // Only DisplayRole is answered; every other role gets an empty QVariant and so the default
    // styling.
    if (!index.isValid() || role != Qt::DisplayRole) return {};
    const auto& e = entry(index.row());
    switch (columns[index.column()]) {
      case Column::original: return q(e.original);
      case Column::corrected: return q(e.corrected);
      case Column::frequency: return QString::number(e.frequency);  // no digit grouping
      case Column::source: return q(e.source);
    }
    return {};
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    // Out-of-range sections and vertical headers get no title.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > 3) return {};
    return q(VocabularyTabModel::columnTitle(columns[section]));
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
  }
  // The view row is an index into filtered(), which in turn indexes entries(). For example, with
  // filtered = {4, 9}, row 1 reads entries()[9]. The row must be below the filtered size.
  const VocabEntry& entry(int row) const { return model_.entries()[model_.filtered()[static_cast<std::size_t>(row)]]; }
  // The model has already changed by the time this runs, so nothing happens between begin and end.
  // The reset makes the view re-query every row and drops the view's selection.
  void reset() {
    beginResetModel();
    endResetModel();
  }

 private:
  VocabularyTabModel& model_;
};

VocabTab::VocabTab(VocabularyDB& store, VocabularySyncer& syncer, AppSettings& settings, QWidget* parent)
    : QWidget(parent), model_(store, syncer, settings), syncer_(syncer), settings_(settings) {
  // deleteSelected and resetAutoLearned receive this dialog and report whether anything changed,
  // which decides whether rows are refreshed.
  confirm_ = [this](const VocabularyTabModel::Question& question) {
    return confirmDestructive(question.message, question.informative, question.button, this);
  };
  // The adapter is owned by the tab rather than by the view, which is why the destructor detaches
  // the view first.
  tableModel_ = std::make_unique<VocabTableModel>(model_);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  const QColor secondary = settingsstyle::secondary(palette());

  // Tool row.
  auto* tools = new ToolRow;
  tools->setObjectName(QStringLiteral("vocabTools"));
  auto* toolRow = new QHBoxLayout(tools);
  toolRow->setContentsMargins(12, 8, 12, 8);
  toolRow->setSpacing(12);
  auto* glass = new QLabel;
  glass->setPixmap(wordsSymbol("magnifyingglass", 14, secondary));
  toolRow->addWidget(glass);
  search_ = new QLineEdit;
  search_->setFrame(false);
  search_->setPlaceholderText(q(VocabularyTabModel::searchPlaceholder()));
  search_->setAttribute(Qt::WA_MacShowFocusRect, false);
  toolRow->addWidget(search_, 1);
  clear_ = new QToolButton;
  clear_->setAutoRaise(true);
  clear_->setIcon(QIcon(Symbol::pixmap("xmark.circle.fill", 14, secondary)));
  // Hidden until the search field has text, as set by the search handler below.
  clear_->hide();
  toolRow->addWidget(clear_);
  auto* bar = new QFrame;
  bar->setFrameShape(QFrame::VLine);
  bar->setFixedHeight(20);
  toolRow->addWidget(bar);
  add_ = new QToolButton;
  add_->setAutoRaise(true);
  add_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  add_->setIcon(QIcon(wordsSymbol("plus", 12, palette().color(QPalette::ButtonText))));
  add_->setText(q(VocabularyTabModel::addTitle()));
  toolRow->addWidget(add_);
  delete_ = borderless(VocabularyTabModel::deleteSelectedTitle());
  toolRow->addWidget(delete_);
  reset_ = borderless(VocabularyTabModel::resetAutoLearnedTitle());
  // The red is reapplied on palette changes in changeEvent.
  tint(reset_, destructiveRed(palette()), QPalette::ButtonText);
  toolRow->addWidget(reset_);
  column->addWidget(tools);
  column->addWidget(settingsstyle::divider());

  // Table.
  table_ = new QTableView;
  table_->setModel(tableModel_.get());
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setContextMenuPolicy(Qt::NoContextMenu);
  table_->setAlternatingRowColors(true);
  useClearScrollBars(table_);
  table_->setFrameShape(QFrame::NoFrame);
  table_->verticalHeader()->hide();
  table_->verticalHeader()->setDefaultSectionSize(22);
  auto* header = table_->horizontalHeader();
  header->setSectionResizeMode(0, QHeaderView::Stretch);
  header->setSectionResizeMode(1, QHeaderView::Stretch);
  header->setSectionResizeMode(2, QHeaderView::Fixed);
  header->setSectionResizeMode(3, QHeaderView::Fixed);
  header->setSectionsClickable(true);
  header->setSortIndicatorShown(true);
  // This sets only the view's initial arrow, on the frequency column. Later the arrow is always
  // taken from the model's first sort key.
  header->setSortIndicator(2, Qt::DescendingOrder);
  // A selected row would set its headers in bold, wider than their columns.
  header->setHighlightSections(false);
  // Runs after the resize modes are set, so the fixed sections get their width.
  fitFixedColumns();
  column->addWidget(table_, 1);
  column->addWidget(settingsstyle::divider());

  // Sharing row.
  auto* sharing = new QWidget;
  auto* shareRow = new QHBoxLayout(sharing);
  shareRow->setContentsMargins(16, 6, 16, 6);
  sync_ = new QCheckBox(q(VocabularyTabModel::syncToggleTitle()));
  sync_->setToolTip(q(model_.syncHelp()));
  shareRow->addWidget(sync_);
  status_ = new QLabel;
  status_->setFont(settingsstyle::font(settingsstyle::TextStyle::caption));
  status_->setWordWrap(true);
  // Caps the status text at two caption lines plus 2 pixels.
  status_->setMaximumHeight(QFontMetrics(status_->font()).lineSpacing() * 2 + 2);
  shareRow->addWidget(status_, 1);
  syncNow_ = borderless(VocabularyTabModel::syncNowTitle());
  shareRow->addWidget(syncNow_);
  shareRow->addStretch(0);
  count_ = new QLabel;
  count_->setFont(settingsstyle::font(settingsstyle::TextStyle::caption));
  tint(count_, secondary);
  shareRow->addWidget(count_);
  column->addWidget(sharing);

  // Each change to the search text shows or hides the clear button, refilters and refreshes the
  // rows.
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
    clear_->setVisible(!text.isEmpty());
    model_.setSearchText(text.toStdString());
    rowsChanged();
  });
  // Clearing emits textChanged, so the search handler above refilters.
  connect(clear_, &QToolButton::clicked, search_, &QLineEdit::clear);
  connect(add_, &QToolButton::clicked, this, [this] { openAddSheet(); });
  connect(delete_, &QToolButton::clicked, this, [this] {
    if (model_.deleteSelected(confirm_)) rowsChanged();
  });
  connect(reset_, &QToolButton::clicked, this, [this] {
    if (model_.resetAutoLearned(confirm_)) rowsChanged();
  });
  // A sortable column that is already the first key flips its direction; any other sortable column
  // starts ascending. For example, clicking frequency while it sorts descending makes it
  // ascending.
  connect(header, &QHeaderView::sectionClicked, this, [this](int section) {
    Column clicked = columns[section];
    if (VocabularyTabModel::isSortable(clicked)) {
      // front() requires the model's sort order to be non-empty.
      const auto& first = model_.sortOrder().front();
      bool ascending = first.column == clicked ? !first.ascending : true;
      model_.sortBy(clicked, ascending);
      rowsChanged();
    }
    // The arrow is redrawn even after a click on an unsortable column, because the header moves
    // its own indicator on a click. This puts it back on the model's real first key.
    const auto& first = model_.sortOrder().front();
    int shown = 0;
    for (int i = 0; i < 4; ++i)
      if (columns[i] == first.column) shown = i;
    table_->horizontalHeader()->setSortIndicator(shown, first.ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
  });
  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { selectionFromTable(); });
  connect(sync_, &QCheckBox::toggled, this, [this](bool on) {
    // setSyncEnabled is called only when the box disagrees with the model.
    if (on != model_.syncEnabled()) model_.setSyncEnabled(on);
    refreshSharing();
  });
  connect(syncNow_, &QToolButton::clicked, this, [this] { model_.syncNow(); });

  // All three subscriptions redraw the same sharing row, each kept in a member for the tab's
  // lifetime.
  settingsChanges_ = settings_.subscribe([this](const AppSettings::Snapshot&) { refreshSharing(); });
  lastSyncChanges_ = syncer_.lastSync.subscribe([this](const std::optional<TimePoint>&) { refreshSharing(); });
  problemChanges_ = syncer_.problem.subscribe([this](const std::optional<std::string>&) { refreshSharing(); });
  refreshSharing();
  refreshButtons();
}

VocabTab::~VocabTab() {
  // The table goes before its model.
  table_->setModel(nullptr);
}

void VocabTab::fitFixedColumns() {
  // 80 wide, or as wide as the title and the sort arrow need.
  auto* header = table_->horizontalHeader();
  // For example, a size hint of 95 gives 95 and a hint of 60 gives 80.
  for (int section : {2, 3}) header->resizeSection(section, std::max(80, header->sectionSizeHint(section)));
}

void VocabTab::changeEvent(QEvent* event) {
  // The red that reads on a light button is too dark on a dark one.
  if (event->type() == QEvent::PaletteChange) tint(reset_, destructiveRed(palette()), QPalette::ButtonText);
  QWidget::changeEvent(event);
}

void VocabTab::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A spontaneous show, coming from outside the application such as a window being restored, does
  // not reload. Only a show triggered by the application reloads the entries.
  if (!event->spontaneous()) reload();
}

void VocabTab::reload() {
  model_.reload();
  rowsChanged();
}

AddVocabSheet* VocabTab::addSheet() const { return sheet_; }

AddVocabSheet* VocabTab::openAddSheet() {
  // Only one add sheet is kept; any previous one is closed before the next is made.
  if (sheet_) sheet_->close();
  // The rows are refreshed after every attempt, and whether the pair was taken is returned to the
  // sheet.
  sheet_ = new AddVocabSheet([this](std::string_view o, std::string_view c) {
    bool taken = model_.add(o, c);
    rowsChanged();
    return taken;
  }, this);
  sheet_->present();
  return sheet_;
}

void VocabTab::rowsChanged() {
  // The flag makes selectionFromTable ignore the selectionChanged signals that the reset and the
  // select below emit, so the model's selection is not overwritten.
  syncingSelection_ = true;
  tableModel_->reset();
  QItemSelection selected;
  const auto& rows = model_.filtered();
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto& e = model_.entries()[rows[r]];
    // The selection is matched by the (original, corrected) pair, so it survives re-filtering and
    // re-sorting.
    if (model_.selection().count(VocabPair{e.original, e.corrected})) {
      int row = static_cast<int>(r);
      // Each match covers all 4 columns, that is, the whole row.
      selected.select(tableModel_->index(row, 0), tableModel_->index(row, 3));
    }
  }
  table_->selectionModel()->select(selected, QItemSelectionModel::ClearAndSelect);
  syncingSelection_ = false;
  count_->setText(q(model_.countText()));
  refreshButtons();
}

void VocabTab::selectionFromTable() {
  if (syncingSelection_) return;
  // Rows the search hides keep their selection; the shown ones take the table's.
  auto selection = model_.selection();
  for (std::size_t i : model_.filtered()) {
    const auto& e = model_.entries()[i];
    selection.erase(VocabPair{e.original, e.corrected});
  }
  for (const QModelIndex& index : table_->selectionModel()->selectedRows()) {
    const auto& e = tableModel_->entry(index.row());
    selection.insert(VocabPair{e.original, e.corrected});
  }
  model_.setSelection(std::move(selection));
  refreshButtons();
}

// The delete button follows the model's rule for the current selection.
void VocabTab::refreshButtons() { delete_->setEnabled(model_.canDeleteSelected()); }

void VocabTab::refreshSharing() {
  bool on = model_.syncEnabled();
  if (sync_->isChecked() != on) {
    QSignalBlocker block(sync_);
    sync_->setChecked(on);
  }
  auto status = model_.syncStatus();
  // The status shows only while sync is on and the model has a status; Sync Now shows whenever
  // sync is on.
  status_->setVisible(on && status.has_value());
  syncNow_->setVisible(on);
  if (status) {
    status_->setText(q(status->text));
    // A problem is tinted with a fixed colour, and any other status with the secondary colour.
    tint(status_, status->isProblem ? QColor(0xd7, 0x26, 0x1e) : settingsstyle::secondary(palette()));
  }
}

}  // namespace sayloom
