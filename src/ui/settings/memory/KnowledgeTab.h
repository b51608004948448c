#pragma once
// The knowledge tab inside its group card: the introduction, Distil Now with
// its spinner and status, "Show in File Manager", and either the category
// list or one category's page with its Edit menu (rename, merge, delete) and
// its items, each drawn by ItemText with a delete button. It redraws when
// the keeper republishes, when the reviewer starts or stops, and when a
// setting changes.
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "core/AppSettings.h"
#include "knowledge/KnowledgeKeeper.h"
#include "settings/KnowledgeTabModel.h"

class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace sayloom {

class NightlyReviewer;

// One knowledge item from its Markdown blocks; its text can be selected.
class ItemText : public QWidget {
  Q_OBJECT

 public:
  explicit ItemText(const std::vector<MeetingMarkdown::Block>& blocks, QWidget* parent = nullptr);
};

class KnowledgeTab : public QWidget {
  Q_OBJECT

 public:
  // `distil` and `running` stand for the reviewer's distil (without a
  // notice) and its running flag.
  KnowledgeTab(KnowledgeKeeper& keeper, AppSettings& settings, std::function<void()> distil,
               Observable<bool>& running, QWidget* parent = nullptr);
  KnowledgeTab(KnowledgeKeeper& keeper, NightlyReviewer& reviewer, AppSettings& settings, QWidget* parent = nullptr);

  // Stand-ins for tests: the delete question and opening the pages folder.
  std::function<bool(const KnowledgeTabModel::Alert&)> confirm;
  std::function<void(const std::filesystem::path&)> openFolder;

  void refresh();
  KnowledgeTabModel& model() { return model_; }

  QPushButton* distilButton() const { return distil_; }
  QWidget* spinner() const { return spinner_; }
  QLabel* status() const { return status_; }
  QToolButton* showFolderButton() const { return showFolder_; }
  // The rows of the list or the widgets of the open page.
  QWidget* body() const { return body_; }
  QMenu* editMenu() const { return editMenu_; }
  QLineEdit* nameField() const { return nameField_; }

 private:
  void rebuildBody();
  QWidget* listView();
  QWidget* pageView(const Knowledge::Category& category);

  AppSettings& settings_;
  Observable<bool>& running_;
  KnowledgeTabModel model_;
  QPushButton* distil_ = nullptr;
  QWidget* spinner_ = nullptr;
  QLabel* status_ = nullptr;
  QToolButton* showFolder_ = nullptr;
  QWidget* body_ = nullptr;
  QVBoxLayout* bodyLayout_ = nullptr;
  QMenu* editMenu_ = nullptr;
  QLineEdit* nameField_ = nullptr;
  Observable<KnowledgeKeeper::State>::Subscription stateChanges_;
  Observable<bool>::Subscription runningChanges_;
  Observable<std::shared_ptr<const AppSettings::Values>>::Subscription settingsChanges_;
};

}  // namespace sayloom
