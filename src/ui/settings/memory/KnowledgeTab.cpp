/*
 * Builds the knowledge tab from a KnowledgeTabModel. The constructor lays out a fixed top row for
 * distilling, then a body that rebuildBody() tears down and refills with listView() or pageView(),
 * depending on model_.openCategory(). Navigation and Edit-menu actions call the model and rebuild
 * at once. Three subscriptions (keeper state, running flag, settings) call refresh(), which
 * updates only the top row; state and settings changes also rebuild the body. Menus and the rename
 * field are recreated on every rebuild, so their member pointers stay valid only until the next
 * one.
 */
#include "ui/settings/memory/KnowledgeTab.h"

#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "core/TextPicker.h"
#include "review/NightlyReviewer.h"
#include "ui/ConfirmDestructive.h"
#include "ui/settings/memory/MemoryStyle.h"

namespace sayloom {

using namespace memoryui;
using settingsstyle::TextStyle;
using Style = KnowledgeTabModel::LineStyle;

namespace {

// Body type half a point smaller, so 9.5 from a 10-point base. The weight passes through
// settingsstyle::font, so DemiBold arrives as Bold.
QFont callout(QFont::Weight weight = QFont::Normal) {
  QFont f = settingsstyle::font(TextStyle::body, weight);
  f.setPointSizeF(f.pointSizeF() - 0.5);
  return f;
}

}  // namespace

ItemText::ItemText(const std::vector<MeetingMarkdown::Block>& blocks, QWidget* parent) : QWidget(parent) {
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(3);
  // Every line gets a plain-text, word-wrapped, selectable label; only its font and dimming depend
  // on the style.
  for (const auto& line : KnowledgeTabModel::itemLines(blocks)) {
    QLabel* label = nullptr;
    switch (line.style) {
      case Style::heading:
        label = text(line.text, TextStyle::body, false, true);
        label->setFont(callout(QFont::DemiBold));
        break;
      case Style::prominent:
        label = text(line.text, TextStyle::body, false, true);
        label->setFont(callout());
        break;
      case Style::small: {
        label = text(line.text, TextStyle::caption, true, true);
        QFont f = label->font();
        // A caption one point smaller again, floored at 7: from a 10-point base, caption 8.5
        // becomes 7.5.
        f.setPointSizeF(std::max(7.0, f.pointSizeF() - 1));
        label->setFont(f);
        break;
      }
      case Style::bullet: label = text(line.text, TextStyle::caption, true, true); break;
    }
    v->addWidget(label);
  }
}

KnowledgeTab::KnowledgeTab(KnowledgeKeeper& keeper, NightlyReviewer& reviewer, AppSettings& settings, QWidget* parent)
    : KnowledgeTab(keeper, settings, [&reviewer] { reviewer.distillKnowledge(false); }, reviewer.running(), parent) {}

KnowledgeTab::KnowledgeTab(KnowledgeKeeper& keeper, AppSettings& settings, std::function<void()> distil,
                           Observable<bool>& running, QWidget* parent)
    : QWidget(parent), settings_(settings), running_(running), model_(keeper, settings, std::move(distil), [&running] { return running.get(); }) {
  // The default confirmation shows the question over the tab's top-level window; a replacement can
  // answer without any dialog.
  confirm = [this](const KnowledgeTabModel::Alert& a) {
    return confirmDestructive(a.message, a.informative, a.button, window());
  };
  openFolder = [](const std::filesystem::path& folder) {
    // Before the keeper's first save there is no folder: nothing to show.
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(q(folder.string())));
  };

  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(8, 8, 8, 8);
  v->setSpacing(10);
  v->addWidget(text(KnowledgeTabModel::intro(), TextStyle::caption, true));

  auto* distilRow = new QHBoxLayout;
  distil_ = new QPushButton(q(KnowledgeTabModel::distilTitle()));
  connect(distil_, &QPushButton::clicked, this, [this] { model_.distilNow(); });
  distilRow->addWidget(distil_);
  auto* spinner = new QProgressBar;
  spinner->setRange(0, 0);  // indeterminate
  spinner->setFixedSize(16, 16);
  spinner->setTextVisible(false);
  spinner_ = spinner;
  distilRow->addWidget(spinner_);
  status_ = text("", TextStyle::caption, true);
  status_->setObjectName(QStringLiteral("knowledgeStatus"));
  // The status takes the row's spare width, pushing the folder link to the right end.
  distilRow->addWidget(status_, 1);
  showFolder_ = linkButton(KnowledgeTabModel::showFolderTitle());
  // The pages folder is asked for at each click, not once when the tab is built.
  connect(showFolder_, &QToolButton::clicked, this, [this] { openFolder(KnowledgeTabModel::pagesFolder()); });
  distilRow->addWidget(showFolder_);
  v->addLayout(distilRow);
  v->addWidget(divider());

  body_ = new QWidget;
  bodyLayout_ = new QVBoxLayout(body_);
  bodyLayout_->setContentsMargins(0, 0, 0, 0);
  bodyLayout_->setSpacing(10);
  v->addWidget(body_);

  // Each callback checks this guard first, so a notification that arrives after the tab is
  // destroyed does nothing.
  QPointer<KnowledgeTab> self(this);
  stateChanges_ = keeper.observeState([self](const KnowledgeKeeper::State& state) {
    if (!self) return;
    // The model takes the new state before the body is rebuilt from it; refresh() then brings the
    // button and status to the same state.
    self->model_.update(state);
    self->rebuildBody();
    self->refresh();
  });
  runningChanges_ = running.subscribe([self](const bool&) {
    if (self) self->refresh();
  });
  settingsChanges_ = settings.subscribe([self](const AppSettings::Snapshot&) {
    if (!self) return;
    self->refresh();
    self->rebuildBody();  // the dictation language picks the items' labels
  });
  rebuildBody();
  refresh();
}

void KnowledgeTab::refresh() {
  distil_->setEnabled(model_.distilEnabled());
  spinner_->setVisible(model_.spinning());
  status_->setText(q(model_.status()));
}

void KnowledgeTab::rebuildBody() {
  // Both pointers point into the body about to be cleared. They are nulled first and set again
  // only if pageView() recreates them.
  editMenu_ = nullptr;
  nameField_ = nullptr;
  clear(bodyLayout_);
  if (auto category = model_.openCategory()) {
    bodyLayout_->addWidget(pageView(*category));
    // A republished state while renaming keeps the typing and its focus.
    if (nameField_) nameField_->setFocus();
  } else {
    bodyLayout_->addWidget(listView());
  }
}

QWidget* KnowledgeTab::listView() {
  auto* list = new QWidget;
  list->setObjectName(QStringLiteral("categoryList"));
  auto* v = new QVBoxLayout(list);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(10);
  for (const auto& row : model_.categories()) {
    auto* button = new QToolButton;
    button->setObjectName(QStringLiteral("categoryRow"));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setAccessibleName(q(row.name));
    auto* h = new QHBoxLayout(button);
    h->setContentsMargins(2, 2, 2, 2);
    auto* name = new QLabel(q(row.name));
    name->setTextFormat(Qt::PlainText);
    name->setFont(settingsstyle::font(TextStyle::body));
    h->addWidget(name);
    h->addStretch(1);
    auto* count = new QLabel(QString::number(static_cast<qulonglong>(row.count)));
    count->setObjectName(QStringLiteral("categoryCount"));
    dim(count);
    h->addWidget(count);
    auto* chevron = new QLabel;
    chevron->setPixmap(Symbol::pixmap("chevron.right", 10, settingsstyle::secondary(chevron->palette())));
    h->addWidget(chevron);
    // The labels ignore the mouse, so a click anywhere on the row reaches the button.
    for (auto* child : {name, count, chevron}) child->setAttribute(Qt::WA_TransparentForMouseEvents);
    button->setMinimumHeight(name->sizeHint().height() + 6);
    // The category id is copied into the lambda, so the handler does not depend on `row`, which is
    // gone once the loop moves on.
    connect(button, &QToolButton::clicked, this, [this, id = row.id] {
      model_.open(id);
      rebuildBody();
    });
    v->addWidget(button);
  }
  return list;
}

QWidget* KnowledgeTab::pageView(const Knowledge::Category& category) {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("categoryPage"));
  auto* v = new QVBoxLayout(page);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(10);

  auto* header = new QHBoxLayout;
  auto* back = new QToolButton;
  back->setObjectName(QStringLiteral("backButton"));
  back->setAutoRaise(true);
  back->setText(QStringLiteral("All"));
  back->setIcon(QIcon(Symbol::pixmap("chevron.left", 12, palette().color(QPalette::Highlight))));
  back->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  connect(back, &QToolButton::clicked, this, [this] {
    model_.back();
    rebuildBody();
  });
  header->addWidget(back);
  // With no rename under way, the header shows the name and the Edit menu; otherwise it shows a
  // field seeded from newName and a Cancel button.
  if (!model_.newName) {
    auto* name = new QLabel(q(category.name));
    name->setObjectName(QStringLiteral("categoryName"));
    name->setTextFormat(Qt::PlainText);
    name->setFont(settingsstyle::font(TextStyle::headline));
    header->addWidget(name);
    header->addStretch(1);
    auto* edit = new QToolButton;
    edit->setObjectName(QStringLiteral("editMenu"));
    edit->setText(q(L("Edit", "编辑")));
    edit->setPopupMode(QToolButton::InstantPopup);
    // The menu is parented to the Edit button, so clearing the body deletes it along with the
    // button.
    editMenu_ = new QMenu(edit);
    editMenu_->addAction(q(L("Rename\u2026", "改名\u2026")), this, [this] {
      model_.startRename();
      rebuildBody();
    });
    QMenu* merge = editMenu_->addMenu(q(L("Merge into", "并入")));
    for (const auto& target : model_.mergeTargets()) {
      merge->addAction(q(target.name), this, [this, id = target.id] {
        model_.mergeInto(id);
        rebuildBody();
      });
    }
    editMenu_->addAction(q(L("Delete Category\u2026", "删除这一类\u2026")), this, [this] {
      if (!confirm(model_.deleteCategoryAlert())) return;
      model_.deleteCategory();
      rebuildBody();
    });
    edit->setMenu(editMenu_);
    header->addWidget(edit);
  } else {
    nameField_ = new QLineEdit(q(*model_.newName));
    nameField_->setObjectName(QStringLiteral("nameField"));
    nameField_->setPlaceholderText(q(L("Name", "名称")));
    // textEdited fires only on user edits, so newName follows the typing, and a rebuild in
    // mid-rename reseeds the field with it.
    connect(nameField_, &QLineEdit::textEdited, this, [this](const QString& t) { model_.newName = s(t); });
    connect(nameField_, &QLineEdit::returnPressed, this, [this] {
      // Takes the field's text as it stands before committing, so the commit uses exactly what is
      // shown.
      model_.newName = s(nameField_->text());
      model_.commitRename();
      rebuildBody();
    });
    header->addWidget(nameField_, 1);
    auto* cancel = new QPushButton(q(L("Cancel", "取消")));
    connect(cancel, &QPushButton::clicked, this, [this] {
      model_.cancelRename();
      rebuildBody();
    });
    header->addWidget(cancel);
  }
  v->addLayout(header);

  // A copy taken once; the empty-state caption appears only when there are no items.
  const auto items = model_.items();
  if (items.empty()) v->addWidget(text(KnowledgeTabModel::nothingYet(), TextStyle::caption, true));
  const std::string language = settings_.selectedLanguage();
  for (const auto& item : items) {
    auto* entry = new QWidget;
    entry->setObjectName(QStringLiteral("knowledgeItem"));
    auto* h = new QHBoxLayout(entry);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(new ItemText(KnowledgeTabModel::itemBlocks(item, language)), 1, Qt::AlignTop);
    auto* trash = symbolButton("trash", q(KnowledgeTabModel::deleteItemTip()));
    trash->setObjectName(QStringLiteral("deleteItem"));
    // The item id is copied into the lambda; this handler calls the model without rebuilding the
    // page.
    connect(trash, &QToolButton::clicked, this, [this, id = item.id] { model_.deleteItem(id); });
    h->addWidget(trash, 0, Qt::AlignTop);
    v->addWidget(entry);
    v->addWidget(divider());
  }
  return page;
}

}  // namespace sayloom
