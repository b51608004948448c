#pragma once
// The per-app styles list: "Add" and a note above, one row per profile
// (name, summary, chevron; a click opens the editor, the context menu offers
// Edit and Delete), and "Reset to Defaults" with the count below, plus a red
// caption while the last change could not be saved. Coming on screen
// reloads the profiles and gathers the running applications.
#include <QPointer>
#include <QWidget>

#include <memory>

#include "settings/PerAppListModel.h"

class QLabel;
class QListWidget;
class QMenu;
class QPushButton;
class QToolButton;

namespace sayloom {

class AddProfileSheet;
class AppCatalog;
class ProfileEditorSheet;

class PerAppTab : public QWidget {
 public:
  PerAppTab(AppProfileStore& store, std::shared_ptr<AppCatalog> catalog, QWidget* parent = nullptr);

  PerAppListModel& model() { return model_; }
  void setConfirm(PerAppListModel::Confirm confirm) { confirm_ = std::move(confirm); }

  QToolButton* addButton() const { return add_; }
  QListWidget* list() const { return list_; }
  QPushButton* resetButton() const { return reset_; }
  QLabel* count() const { return count_; }
  QLabel* failure() const { return failure_; }
  // The row's name and summary labels.
  QLabel* nameLabel(int row) const;
  QLabel* summaryLabel(int row) const;

  ProfileEditorSheet* openEditor(int row);
  AddProfileSheet* openAddSheet();
  // The row's context menu (Edit, a divider, Delete), owned by the caller.
  QMenu* contextMenu(int row);
  ProfileEditorSheet* editor() const;
  AddProfileSheet* addSheet() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void rebuild();

  std::shared_ptr<AppCatalog> catalog_;
  PerAppListModel model_;
  PerAppListModel::Confirm confirm_;
  QToolButton* add_ = nullptr;
  QListWidget* list_ = nullptr;
  QPushButton* reset_ = nullptr;
  QLabel* count_ = nullptr;
  QLabel* failure_ = nullptr;
  QPointer<ProfileEditorSheet> editor_;
  QPointer<AddProfileSheet> addSheet_;
};

}  // namespace sayloom
