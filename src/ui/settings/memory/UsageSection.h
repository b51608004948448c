#pragma once
// The usage group of the Memory & Knowledge page: today, the last 7 days and
// all history, loaded once each time the section is made; the footnote
// follows the retention setting at once.
#include <QWidget>

#include <vector>

#include "core/AppSettings.h"
#include "settings/UsageSectionModel.h"

class QGridLayout;
class QLabel;

namespace sayloom {

class SessionStore;

class UsageSection : public QWidget {
  Q_OBJECT

 public:
  UsageSection(AppSettings& settings, SessionStore& store, QWidget* parent = nullptr);

  // The rows shown, as the columns read (label, dictations, words, saved).
  std::vector<std::vector<QString>> shownRows() const;
  QLabel* footnote() const { return footnote_; }
  bool loaded() const { return loaded_; }

 private:
  void showRows(const std::vector<UsageSectionModel::Row>& rows);

  AppSettings& settings_;
  UsageSectionModel model_;
  QGridLayout* rows_ = nullptr;
  QLabel* footnote_ = nullptr;
  bool loaded_ = false;
  Observable<std::shared_ptr<const AppSettings::Values>>::Subscription settingsChanges_;
};

}  // namespace sayloom
