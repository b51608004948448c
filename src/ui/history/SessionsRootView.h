#pragma once
// The history window's content: search bar, day-grouped session list (or
// the search results), footer with Refresh and the count, and the selected
// session's detail on the right. Loads the list each time it comes on
// screen, on Refresh and after a delete.
#include <QWidget>

#include "history/SessionsRootModel.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QStandardItemModel;
class QToolButton;
class QTreeView;

namespace sayloom {

class SessionDetailView;

class SessionsRootView : public QWidget {
  Q_OBJECT

 public:
  explicit SessionsRootView(SessionsRootModel::Confirm confirm, QWidget* parent = nullptr);

  void reload();
  void runSearch();
  void clearSearch();
  void confirmDelete(const VSession& session);

  const SessionsRootModel& model() const { return model_; }
  QLineEdit* searchField() const { return search_; }
  QToolButton* clearButton() const { return clear_; }
  QTreeView* list() const { return list_; }
  QPushButton* refreshButton() const { return refresh_; }
  QLabel* footer() const { return footer_; }
  QSplitter* splitter() const { return splitter_; }
  // The detail pane, or null while "Select a session" shows.
  SessionDetailView* shownDetail() const;
  // The ids of the list's rows, in order; day headers as "# label".
  QStringList rowKeys() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void rebuildList();
  void updateRightPane();
  void updateFooter();
  void showContextMenu(const QPoint& at);

  SessionsRootModel model_;
  QSplitter* splitter_ = nullptr;
  QLineEdit* search_ = nullptr;
  QToolButton* clear_ = nullptr;
  QTreeView* list_ = nullptr;
  QStandardItemModel* items_ = nullptr;
  QPushButton* refresh_ = nullptr;
  QLabel* footer_ = nullptr;
  QStackedWidget* right_ = nullptr;
  QWidget* empty_ = nullptr;
  SessionDetailView* detail_ = nullptr;
  bool rebuilding_ = false;
};

}  // namespace sayloom
