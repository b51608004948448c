#pragma once
// The nightly review group: the switch, Run Now with its spinner and status,
// the suggestions to confirm and those learned on its own, what a chosen run
// changed, and the editors of what the review remembers. It redraws when
// the reviewer republishes its state or its running flag, and when a setting
// changes; the editors keep unsaved typing (see NightlyReviewSectionModel).
#include <QWidget>

#include "core/AppSettings.h"
#include "review/NightlyReviewState.h"
#include "settings/NightlyReviewSectionModel.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace sayloom {

class NightlyReviewer;

class NightlyReviewSection : public QWidget {
  Q_OBJECT

 public:
  NightlyReviewSection(AppSettings& settings, Observable<NightlyReview::State>& state, Observable<bool>& running,
                       NightlyReviewSectionModel::Reviewer reviewer, QWidget* parent = nullptr);
  NightlyReviewSection(AppSettings& settings, NightlyReviewer& reviewer, QWidget* parent = nullptr);

  void refresh();
  NightlyReviewSectionModel& model() { return model_; }

  QCheckBox* nightlySwitch() const { return switch_; }
  QPushButton* runNowButton() const { return runNow_; }
  QWidget* spinner() const { return spinner_; }
  QLabel* status() const { return status_; }
  QWidget* lists() const { return lists_; }
  QComboBox* runPicker() const { return picker_; }
  QPlainTextEdit* profileEditor() const { return profile_; }
  QLineEdit* termsField() const { return terms_; }
  QPushButton* saveButton() const { return save_; }
  QPushButton* clearButton() const { return clear_; }
  QLabel* counter() const { return counter_; }

 private:
  void rebuildLists();
  void fillEditors();

  NightlyReviewSectionModel model_;
  QCheckBox* switch_ = nullptr;
  QPushButton* runNow_ = nullptr;
  QWidget* spinner_ = nullptr;
  QLabel* status_ = nullptr;
  QWidget* lists_ = nullptr;
  QVBoxLayout* listsLayout_ = nullptr;
  QComboBox* picker_ = nullptr;
  QPlainTextEdit* profile_ = nullptr;
  QLineEdit* terms_ = nullptr;
  QPushButton* save_ = nullptr;
  QPushButton* clear_ = nullptr;
  QLabel* counter_ = nullptr;
  bool filling_ = false;
  Observable<NightlyReview::State>::Subscription stateChanges_;
  Observable<bool>::Subscription runningChanges_;
  Observable<std::shared_ptr<const AppSettings::Values>>::Subscription settingsChanges_;
};

}  // namespace sayloom
