/*
 * Lists the per-app profiles from a PerAppListModel and opens the sheets that edit and add them.
 * The layout has a header with Add, the list, and a footer with Reset, a save-failure line and the
 * count. rebuild recreates every row from the model. It runs when the tab is built or shown by the
 * program, after the sheets save, and after a reset or delete that the model reports as done. One
 * editor sheet and one add sheet are kept at a time; opening another closes the earlier one.
 */
#include "ui/settings/words/PerAppTab.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/desktop/AppCatalog.h"
#include "ui/ConfirmDestructive.h"
#include "ui/settings/ClearScrollBars.h"
#include "ui/settings/Symbol.h"
#include "ui/settings/words/ProfileSheets.h"

namespace sayloom {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

void tint(QWidget* widget, const QColor& colour) {
  QPalette p = widget->palette();
  p.setColor(QPalette::WindowText, colour);
  widget->setPalette(p);
}

// The row is built detached and handed to the list with setItemWidget. The object names name and
// summary are how nameLabel and summaryLabel find its labels again.
QWidget* profileRow(const AppProfile& profile, const QPalette& palette) {
  auto* row = new QWidget;
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(8, 2, 8, 2);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* name = new QLabel(q(profile.displayName));
  name->setObjectName(QStringLiteral("name"));
  name->setFont(settingsstyle::font(settingsstyle::TextStyle::body, QFont::Medium));
  auto* summary = new QLabel(q(PerAppListModel::summary(profile)));
  summary->setObjectName(QStringLiteral("summary"));
  summary->setFont(settingsstyle::font(settingsstyle::TextStyle::caption));
  tint(summary, settingsstyle::secondary(palette));
  texts->addWidget(name);
  texts->addWidget(summary);
  line->addLayout(texts);
  line->addStretch(1);
  auto* chevron = new QLabel;
  chevron->setPixmap(wordsSymbol("chevron.right", 10, settingsstyle::secondary(palette)));
  line->addWidget(chevron);
  return row;
}

}  // namespace

// model_ is given *catalog_, so the catalog passed in must be non-null; the tab's shared pointer
// keeps it alive alongside the model.
PerAppTab::PerAppTab(AppProfileStore& store, std::shared_ptr<AppCatalog> catalog, QWidget* parent)
    : QWidget(parent), catalog_(std::move(catalog)), model_(store, *catalog_) {
  // Passed into resetToDefaults and deleteProfile, whose result decides whether the list is
  // rebuilt.
  confirm_ = [this](const PerAppListModel::Question& question) {
    return confirmDestructive(question.message, question.informative, question.button, this);
  };
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  const QColor secondary = settingsstyle::secondary(palette());

  auto* header = new QWidget;
  auto* top = new QHBoxLayout(header);
  top->setContentsMargins(16, 8, 16, 8);
  add_ = new QToolButton;
  add_->setAutoRaise(true);
  add_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  add_->setIcon(QIcon(wordsSymbol("plus", 12, palette().color(QPalette::ButtonText))));
  add_->setText(q(PerAppListModel::addTitle()));
  top->addWidget(add_);
  top->addStretch(1);
  auto* note = new QLabel(q(PerAppListModel::headerNote()));
  note->setFont(settingsstyle::font(settingsstyle::TextStyle::caption));
  tint(note, secondary);
  top->addWidget(note);
  column->addWidget(header);
  column->addWidget(settingsstyle::divider());

  list_ = new QListWidget;
  list_->setAlternatingRowColors(true);
  useClearScrollBars(list_);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  column->addWidget(list_, 1);
  column->addWidget(settingsstyle::divider());

  auto* footer = new QWidget;
  auto* bottom = new QHBoxLayout(footer);
  bottom->setContentsMargins(16, 8, 16, 8);
  reset_ = new QPushButton(q(PerAppListModel::resetTitle()));
  // Keeps Reset from becoming the default button that Enter would press when the tab sits in a
  // dialog.
  reset_->setAutoDefault(false);
  bottom->addWidget(reset_);
  failure_ = new QLabel;
  failure_->setFont(settingsstyle::font(settingsstyle::TextStyle::caption));
  failure_->setWordWrap(true);
  tint(failure_, QColor(0xd7, 0x26, 0x1e));
  failure_->hide();
  bottom->addWidget(failure_, 1);
  bottom->addStretch(0);
  count_ = new QLabel;
  count_->setFont(settingsstyle::font(settingsstyle::TextStyle::caption));
  tint(count_, secondary);
  bottom->addWidget(count_);
  column->addWidget(footer);

  connect(add_, &QToolButton::clicked, this, [this] { openAddSheet(); });
  connect(reset_, &QPushButton::clicked, this, [this] {
    if (model_.resetToDefaults(confirm_)) rebuild();
  });
  connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { openEditor(list_->row(item)); });
  connect(list_, &QListWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QListWidgetItem* item = list_->itemAt(at);
    if (!item) return;
    // contextMenu returns a parentless menu, so the unique_ptr deletes it once exec returns.
    std::unique_ptr<QMenu> menu(contextMenu(list_->row(item)));
    menu->exec(list_->viewport()->mapToGlobal(at));
  });
  rebuild();
}

// Spontaneous show events come from the window system, for example when a window is restored. Only
// shows the program causes, such as switching to this tab, reload through model_.appear and
// rebuild.
void PerAppTab::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous()) return;
  model_.appear();
  rebuild();
}

void PerAppTab::rebuild() {
  // The selection is kept by index, not by profile. After an insert or delete above it, the
  // highlight lands on a neighbour, and an index past the new end is dropped.
  int selected = list_->currentRow();
  list_->clear();
  for (const auto& profile : model_.profiles()) {
    auto* item = new QListWidgetItem(list_);
    QWidget* row = profileRow(profile, palette());
    // The item's height comes from the row widget's hint, since the list does not size item
    // widgets on its own.
    item->setSizeHint(row->sizeHint());
    item->setData(Qt::UserRole, q(profile.bundleID));
    list_->setItemWidget(item, row);
  }
  if (selected >= 0 && selected < list_->count()) list_->setCurrentRow(selected);
  count_->setText(q(model_.countText()));
  auto failure = model_.saveFailure();
  failure_->setText(failure ? q(*failure) : QString());
  failure_->setVisible(failure.has_value());
}

QLabel* PerAppTab::nameLabel(int row) const {
  QWidget* w = list_->itemWidget(list_->item(row));
  return w ? w->findChild<QLabel*>(QStringLiteral("name")) : nullptr;
}

QLabel* PerAppTab::summaryLabel(int row) const {
  QWidget* w = list_->itemWidget(list_->item(row));
  return w ? w->findChild<QLabel*>(QStringLiteral("summary")) : nullptr;
}

ProfileEditorSheet* PerAppTab::editor() const { return editor_; }

AddProfileSheet* PerAppTab::addSheet() const { return addSheet_; }

ProfileEditorSheet* PerAppTab::openEditor(int row) {
  if (row < 0 || row >= static_cast<int>(model_.profiles().size())) return nullptr;
  // Any open editor is closed first, and editor_ then points at the new sheet. On save the model
  // stores the profile and the list is rebuilt.
  if (editor_) editor_->close();
  editor_ = new ProfileEditorSheet(model_.profiles()[static_cast<std::size_t>(row)], [this](const AppProfile& p) {
    model_.saveProfile(p);
    rebuild();
  }, this);
  editor_->present();
  return editor_;
}

AddProfileSheet* PerAppTab::openAddSheet() {
  if (addSheet_) addSheet_->close();
  addSheet_ = new AddProfileSheet(model_.offeredApps(), [this](const AppProfile& p) {
    model_.saveProfile(p);
    rebuild();
  }, this);
  addSheet_->present();
  return addSheet_;
}

QMenu* PerAppTab::contextMenu(int row) {
  auto* menu = new QMenu;
  // An out-of-range row yields an empty menu, never null, so the caller can always exec and delete
  // it.
  if (row < 0 || row >= static_cast<int>(model_.profiles().size())) return menu;
  // The profile is copied and captured by value for Delete, so that action keeps naming the same
  // profile even if rebuild runs first. Edit, in contrast, captures only the row index.
  const AppProfile profile = model_.profiles()[static_cast<std::size_t>(row)];
  menu->addAction(q(PerAppListModel::editTitle()), this, [this, row] { openEditor(row); });
  menu->addSeparator();
  QAction* remove = menu->addAction(q(PerAppListModel::deleteTitle()), this, [this, profile] {
    if (model_.deleteProfile(profile, confirm_)) rebuild();
  });
  remove->setProperty("destructive", true);
  return menu;
}

}  // namespace sayloom
