#pragma once
// The vocabulary tab: a tool row (search, Add, Delete Selected, Reset
// Auto-learned), the table of pairs (several rows selectable, header clicks
// set the sort) and the sharing row (toggle, status, Sync Now, count). It
// reloads each time it is shown; the sharing row follows the settings and
// the syncer.
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

#include "core/AppSettings.h"
#include "settings/VocabularyTabModel.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QToolButton;

namespace sayloom {

class AddVocabSheet;
class VocabTableModel;

class VocabTab : public QWidget {
 public:
  VocabTab(VocabularyDB& store, VocabularySyncer& syncer, AppSettings& settings, QWidget* parent = nullptr);
  ~VocabTab() override;

  VocabularyTabModel& model() { return model_; }
  // Questions go to confirmDestructive unless a test answers them.
  void setConfirm(VocabularyTabModel::Confirm confirm) { confirm_ = std::move(confirm); }

  QLineEdit* search() const { return search_; }
  QToolButton* clearSearch() const { return clear_; }
  QToolButton* addButton() const { return add_; }
  QToolButton* deleteButton() const { return delete_; }
  QToolButton* resetButton() const { return reset_; }
  QTableView* table() const { return table_; }
  QCheckBox* syncToggle() const { return sync_; }
  QLabel* status() const { return status_; }
  QToolButton* syncNowButton() const { return syncNow_; }
  QLabel* count() const { return count_; }
  // The add sheet while one is shown.
  AddVocabSheet* addSheet() const;

  // Presents a new add sheet.
  AddVocabSheet* openAddSheet();
  void reload();

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void fitFixedColumns();
  void rowsChanged();           // the table shows the model's rows and selection again
  void selectionFromTable();    // the user changed the table's selection
  void refreshSharing();
  void refreshButtons();

  VocabularyTabModel model_;
  VocabularySyncer& syncer_;
  AppSettings& settings_;
  VocabularyTabModel::Confirm confirm_;
  std::unique_ptr<VocabTableModel> tableModel_;
  bool syncingSelection_ = false;
  QLineEdit* search_ = nullptr;
  QToolButton* clear_ = nullptr;
  QToolButton* add_ = nullptr;
  QToolButton* delete_ = nullptr;
  QToolButton* reset_ = nullptr;
  QTableView* table_ = nullptr;
  QCheckBox* sync_ = nullptr;
  QLabel* status_ = nullptr;
  QToolButton* syncNow_ = nullptr;
  QLabel* count_ = nullptr;
  QPointer<AddVocabSheet> sheet_;
  Observable<std::shared_ptr<const AppSettings::Values>>::Subscription settingsChanges_;
  Observable<std::optional<TimePoint>>::Subscription lastSyncChanges_;
  Observable<std::optional<std::string>>::Subscription problemChanges_;
};

}  // namespace sayloom
