/*
 * Builds the history window's two panes and keeps them in step with SessionsRootModel. Each user
 * action changes the model first and then regenerates the view from it. rebuildList refills the
 * QStandardItemModel with either search results or day headers and their sessions. updateRightPane
 * switches between the empty state and the detail, and updateFooter rewrites the footer. The
 * rebuilding_ flag stops selection changes caused by rebuildList itself from flowing back into the
 * model. The item data roles defined by SessionRow carry each row's content to the delegate that
 * draws it.
 */
#include "ui/history/SessionsRootView.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShowEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "ui/history/HistoryStyle.h"
#include "ui/history/SessionDetailView.h"
#include "ui/history/SessionRow.h"

namespace sayloom {
namespace {

using historystyle::Symbol;
using historystyle::TextStyle;

QString qs(const std::string& text) { return QString::fromStdString(text); }

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

// This is the placeholder on the right while no session is selected: a 40-pixel bubble above the
// title, centred vertically by the stretches on both sides.
QWidget* emptyState(QWidget* parent) {
  auto* pane = new QWidget(parent);
  auto* column = new QVBoxLayout(pane);
  column->addStretch(1);
  const QColor secondary = historystyle::secondary(pane->palette());
  auto* icon = new QLabel(pane);
  icon->setPixmap(historystyle::symbol(Symbol::bubble, secondary, 40).pixmap(40, 40));
  icon->setAlignment(Qt::AlignCenter);
  column->addWidget(icon);
  auto* title = new QLabel(QString::fromLatin1(SessionsRootModel::emptySelectionTitle), pane);
  title->setFont(historystyle::font(pane->font(), TextStyle::title2, QFont::DemiBold));
  title->setAlignment(Qt::AlignCenter);
  column->addWidget(title);
  column->addStretch(1);
  return pane;
}

}  // namespace

SessionsRootView::SessionsRootView(SessionsRootModel::Confirm confirm, QWidget* parent)
    : QWidget(parent), model_(std::move(confirm)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  splitter_ = new QSplitter(Qt::Horizontal, this);
  // The splitter's minimum size holds the content at 800×500 or more. Children that cannot
  // collapse keep either pane from being dragged down to nothing.
  splitter_->setMinimumSize(800, 500);
  splitter_->setChildrenCollapsible(false);
  outer->addWidget(splitter_);

  // Left: search, list, footer.
  auto* left = new QWidget(splitter_);
  // The left pane stays between 260 and 400 pixels and the right pane at 400 or more. The 300/600
  // starting split set below fits both limits.
  left->setMinimumWidth(260);
  left->setMaximumWidth(400);
  auto* leftColumn = new QVBoxLayout(left);
  leftColumn->setContentsMargins(0, 0, 0, 0);
  leftColumn->setSpacing(0);

  const QColor secondary = historystyle::secondary(palette());
  auto* searchBar = new QWidget(left);
  searchBar->setAutoFillBackground(true);
  auto* searchRow = new QHBoxLayout(searchBar);
  searchRow->setContentsMargins(8, 8, 8, 8);
  auto* magnifier = new QLabel(searchBar);
  magnifier->setPixmap(historystyle::symbol(Symbol::magnifier, secondary).pixmap(16, 16));
  searchRow->addWidget(magnifier, 0, Qt::AlignVCenter);
  search_ = new QLineEdit(searchBar);
  search_->setPlaceholderText(QString::fromUtf8(SessionsRootModel::searchPlaceholder));
  search_->setFrame(false);
  // Turns off the macOS focus ring that would otherwise be drawn around the frameless field.
  search_->setAttribute(Qt::WA_MacShowFocusRect, false);
  searchRow->addWidget(search_, 1, Qt::AlignVCenter);
  clear_ = new QToolButton(searchBar);
  clear_->setIcon(historystyle::symbol(Symbol::clear, secondary));
  clear_->setAutoRaise(true);
  clear_->setToolTip(QStringLiteral("Clear"));
  // The clear button stays hidden until the field has text; the textChanged handler toggles it.
  clear_->setVisible(false);
  searchRow->addWidget(clear_, 0, Qt::AlignVCenter);
  leftColumn->addWidget(searchBar);
  leftColumn->addWidget(divider(left));

  list_ = new QTreeView(left);
  // The item model is parented to the tree, so it is deleted along with the view.
  items_ = new QStandardItemModel(list_);
  list_->setModel(items_);
  list_->setHeaderHidden(true);
  list_->setRootIsDecorated(false);
  list_->setItemsExpandable(false);
  list_->setIndentation(0);
  // Header rows, sessions with or without a summary and results all differ in height, so the
  // delegate's sizeHint is asked for each row.
  list_->setUniformRowHeights(false);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setItemDelegate(new SessionRow(list_));
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  leftColumn->addWidget(list_, 1);
  leftColumn->addWidget(divider(left));

  auto* footerBar = new QWidget(left);
  auto* footerRow = new QHBoxLayout(footerBar);
  footerRow->setContentsMargins(6, 6, 6, 6);
  // The button's text is set by updateFooter, which is called at the end of construction.
  refresh_ = new QPushButton(footerBar);
  refresh_->setAutoDefault(false);
  footerRow->addWidget(refresh_);
  footerRow->addStretch(1);
  footer_ = new QLabel(footerBar);
  footer_->setFont(historystyle::font(font(), TextStyle::caption));
  QPalette footerPalette = footer_->palette();
  footerPalette.setColor(QPalette::WindowText, secondary);
  footer_->setPalette(footerPalette);
  footerRow->addWidget(footer_);
  leftColumn->addWidget(footerBar);

  // Right: the detail or the empty state.
  right_ = new QStackedWidget(splitter_);
  right_->setMinimumWidth(400);
  empty_ = emptyState(right_);
  detail_ = new SessionDetailView(right_);
  right_->addWidget(empty_);
  right_->addWidget(detail_);
  // The empty state shows first; updateRightPane switches to the detail once a session is
  // selected.
  right_->setCurrentWidget(empty_);

  splitter_->addWidget(left);
  splitter_->addWidget(right_);
  splitter_->setStretchFactor(0, 0);
  splitter_->setStretchFactor(1, 1);
  splitter_->setSizes({300, 600});

  // Typing stores the query and rebuilds the list at once. Only Return, through runSearch, calls
  // model_.runSearch.
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
    model_.searchQuery = text.toStdString();
    clear_->setVisible(!text.isEmpty());
    rebuildList();
  });
  connect(search_, &QLineEdit::returnPressed, this, [this] { runSearch(); });
  connect(clear_, &QToolButton::clicked, this, [this] { clearSearch(); });
  connect(refresh_, &QPushButton::clicked, this, [this] { reload(); });
  connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) { showContextMenu(at); });
  // The selection follows the current index. Header rows are ignored, and changes made while
  // rebuildList repopulates are skipped so they cannot overwrite selectedID.
  connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current, const QModelIndex&) {
            if (rebuilding_ || !current.isValid()) return;
            int kind = current.data(SessionRow::kindRole).toInt();
            if (kind == SessionRow::header) return;
            model_.selectedID = current.data(SessionRow::sessionIDRole).toString().toStdString();
            updateRightPane();
          });
  // Only the footer is filled here; the list is loaded by reload on the first non-spontaneous
  // show.
  updateFooter();
}

void SessionsRootView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous()) return;  // a window manager's un-minimize is not a new appearance
  // Each show that the application itself triggers, including re-showing the hidden window,
  // reloads everything.
  reload();
}

void SessionsRootView::reload() {
  // The model reloads first so that the list, the right pane and the footer all read the refreshed
  // data. The pane falls back to the empty state if selectedSession no longer finds a session.
  model_.reload();
  rebuildList();
  updateRightPane();
  updateFooter();
}

void SessionsRootView::runSearch() {
  // Copies the field text into the model before searching, then lists whatever results the model
  // now holds.
  model_.searchQuery = search_->text().toStdString();
  model_.runSearch();
  rebuildList();
}

void SessionsRootView::clearSearch() {
  model_.clearSearch();
  {
    // The blocker keeps clear() from firing textChanged, which would write the query back and
    // rebuild a second time; the list is rebuilt once below.
    QSignalBlocker quiet(search_);
    search_->clear();
  }
  clear_->setVisible(false);
  rebuildList();
}

void SessionsRootView::confirmDelete(const VSession& session) {
  // Only a true result from the model triggers the redraw of the list, the right pane and the
  // footer.
  if (model_.confirmDelete(session)) {
    rebuildList();
    updateRightPane();
    updateFooter();
  }
}

SessionDetailView* SessionsRootView::shownDetail() const {
  return right_->currentWidget() == detail_ ? detail_ : nullptr;
}

QStringList SessionsRootView::rowKeys() const {
  QStringList keys;
  // Walks the top-level rows. A header yields "# " plus its label, followed by its children's ids;
  // a top-level result row yields its own id. For example: "# X", "a", "b".
  for (int r = 0; r < items_->rowCount(); ++r) {
    QStandardItem* item = items_->item(r);
    if (item->data(SessionRow::kindRole).toInt() == SessionRow::header) {
      keys << QStringLiteral("# ") + item->text();
      for (int c = 0; c < item->rowCount(); ++c) keys << item->child(c)->data(SessionRow::sessionIDRole).toString();
    } else {
      keys << item->data(SessionRow::sessionIDRole).toString();
    }
  }
  return keys;
}

void SessionsRootView::rebuildList() {
  // The flag is set around the whole rebuild because clear() and setCurrentIndex both emit
  // currentChanged.
  rebuilding_ = true;
  items_->clear();
  QStandardItem* selected = nullptr;
  // Remembers the first row whose session id matches selectedID. Later matches, such as several
  // search hits from one session, are not taken.
  auto note = [&](QStandardItem* item, const std::string& id) {
    if (model_.selectedID && *model_.selectedID == id && !selected) selected = item;
  };
  if (model_.showsSearchResults()) {
    for (const auto& hit : model_.searchResults) {
      auto* item = new QStandardItem;
      item->setData(SessionRow::result, SessionRow::kindRole);
      item->setData(qs(hit.session.id), SessionRow::sessionIDRole);
      item->setData(qs(hit.entry.finalText), SessionRow::textRole);
      item->setData(qs(SessionsRootModel::searchRowName(hit.session)), SessionRow::nameRole);
      item->setData(qs(SessionsRootModel::rowTime(hit.entry.timestamp)), SessionRow::timeRole);
      item->setToolTip(qs(hit.entry.finalText));
      items_->appendRow(item);
      note(item, hit.session.id);
    }
  } else {
    const QFont caption = historystyle::font(list_->font(), TextStyle::caption);
    const QColor secondary = historystyle::secondary(list_->palette());
    for (const auto& group : model_.groupedSessions()) {
      auto* header = new QStandardItem(qs(group.label));
      header->setData(SessionRow::header, SessionRow::kindRole);
      header->setFlags(Qt::ItemIsEnabled);  // not selectable
      header->setFont(caption);
      header->setForeground(secondary);
      for (const auto& session : group.sessions) {
        auto* item = new QStandardItem;
        item->setData(SessionRow::session, SessionRow::kindRole);
        item->setData(qs(session.id), SessionRow::sessionIDRole);
        item->setData(qs(SessionsRootModel::rowName(session)), SessionRow::nameRole);
        // The count is stored as text because the delegate draws it as given.
        item->setData(QString::number(session.entryCount), SessionRow::countRole);
        item->setData(session.summary ? qs(*session.summary) : QString(), SessionRow::summaryRole);
        item->setData(qs(SessionsRootModel::rowTime(session.startedAt)), SessionRow::timeRole);
        header->appendRow(item);
        note(item, session.id);
      }
      items_->appendRow(header);
    }
    // Sessions are children of their headers, so expanding everything makes every session visible.
    list_->expandAll();
  }
  // Restores the selection when its session is still listed and clears it otherwise. selectedID
  // itself is left unchanged either way.
  if (selected) {
    list_->setCurrentIndex(selected->index());
  } else {
    list_->clearSelection();
  }
  rebuilding_ = false;
}

void SessionsRootView::updateRightPane() {
  auto session = model_.selectedSession();
  if (!session) {
    right_->setCurrentWidget(empty_);
    return;
  }
  // Coming from the empty state, present reloads the entries; when the detail is already showing,
  // setSession updates it in place.
  if (right_->currentWidget() != detail_) {
    // Coming on screen: the entries are read afresh.
    detail_->present(*session);
    right_->setCurrentWidget(detail_);
  } else {
    detail_->setSession(*session);
  }
}

void SessionsRootView::updateFooter() {
  // The Refresh title is read from the model on each update, not fixed once at construction.
  refresh_->setText(qs(SessionsRootModel::refreshTitle()));
  footer_->setText(qs(model_.footerText()));
}

void SessionsRootView::showContextMenu(const QPoint& at) {
  QModelIndex index = list_->indexAt(at);
  // Only session rows get a menu; day headers and search-result rows are ignored.
  if (!index.isValid() || index.data(SessionRow::kindRole).toInt() != SessionRow::session) return;
  std::string id = index.data(SessionRow::sessionIDRole).toString().toStdString();
  std::optional<VSession> session;
  // The loop does not stop at a match, so if several sessions share the id, the last one wins.
  for (const auto& s : model_.sessions) {
    if (s.id == id) session = s;
  }
  if (!session) return;
  QMenu menu(this);
  QAction* remove = menu.addAction(QString::fromLatin1(SessionsRootModel::deleteTitle));
  // The click point is in viewport coordinates and is mapped to the screen before the menu opens
  // there.
  if (menu.exec(list_->viewport()->mapToGlobal(at)) == remove) confirmDelete(*session);
}

}  // namespace sayloom
