#pragma once
// The session history group: the memory switch, the retention picker with
// Purge Now, the applications never recorded, and the buttons that open the
// history window and delete all memory. Alerts, the file dialog, the history
// window and the closing warning go through replaceable functions so tests
// can answer them.
#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/AppSettings.h"
#include "settings/SessionHistorySectionModel.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace sayloom {

class SessionLoggingSection : public QWidget {
  Q_OBJECT

 public:
  using Alert = SessionHistorySectionModel::Alert;

  SessionLoggingSection(AppSettings& settings, SessionHistorySectionModel::Apps apps,
                        SessionHistorySectionModel::Services services = SessionHistorySectionModel::Services::shared(),
                        QWidget* parent = nullptr);

  // Stand-ins for tests; by default the real dialogs and window.
  std::function<bool(const Alert&)> confirm;
  std::function<std::optional<std::filesystem::path>()> chooseDesktopFile;
  std::function<void()> showSessionsWindow;
  std::function<void(const std::string&)> warn;

  void refresh();

  QCheckBox* memorySwitch() const { return switch_; }
  QWidget* retentionRow() const { return retentionRow_; }
  QComboBox* retention() const { return retention_; }
  QPushButton* purgeButton() const { return purge_; }
  QWidget* excludedList() const { return excluded_; }
  QLineEdit* addField() const { return field_; }
  QPushButton* addButton() const { return add_; }
  QPushButton* chooseAppButton() const { return choose_; }
  QPushButton* openSessionsButton() const { return open_; }
  QPushButton* deleteAllButton() const { return deleteAll_; }

 private:
  void rebuildExcluded();

  SessionHistorySectionModel model_;
  QCheckBox* switch_ = nullptr;
  QWidget* retentionRow_ = nullptr;
  QComboBox* retention_ = nullptr;
  QPushButton* purge_ = nullptr;
  QWidget* excluded_ = nullptr;
  QVBoxLayout* excludedRows_ = nullptr;
  QLineEdit* field_ = nullptr;
  QPushButton* add_ = nullptr;
  QPushButton* choose_ = nullptr;
  QPushButton* open_ = nullptr;
  QPushButton* deleteAll_ = nullptr;
  std::vector<std::string> shownList_;
  Observable<std::shared_ptr<const AppSettings::Values>>::Subscription settingsChanges_;
};

}  // namespace sayloom
