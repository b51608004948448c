/*
 * Keeps the last microphone, speech recognition and accessibility states it read and turns them
 * into display rows. appeared() subscribes to application activations and to background permission
 * answers, both delivered on the main queue, and then refreshes. disappeared() drops both
 * observers, and the destructor calls it, because both callbacks capture this. refresh() reads all
 * three states and calls onChange only when at least one differs from what it kept.
 */
#include "settings/PermissionsSectionModel.h"

#include "core/TextPicker.h"
#include "platform/desktop/PermissionProbes.h"
#include "platform/desktop/Workspace.h"

namespace sayloom {

PermissionsSectionModel::PermissionsSectionModel(PlatformCapabilities capabilities) : capabilities_(capabilities) {}

PermissionsSectionModel::~PermissionsSectionModel() { disappeared(); }

std::string PermissionsSectionModel::title() { return L("Permissions", "权限"); }

std::string PermissionsSectionModel::openSettingsTitle() { return L("Open System Settings", "去系统设置"); }

void PermissionsSectionModel::appeared() {
  // The optional checks mean a repeated appeared() keeps one subscription of each kind instead of
  // adding a second.
  if (!activations_) {
    activations_ = Workspace::shared()->notificationCenter().addObserver(
        Workspace::didActivateApplicationNotification, &MainQueue::shared(),
        [this](const NotificationCenter::Notification&) { refresh(); });
  }
  // Answers read in the background arrive later than the page.
  if (!answers_) {
    answers_ = NotificationCenter::shared().addObserver(PermissionProbes::changedNotification, &MainQueue::shared(),
                                                        [this](const NotificationCenter::Notification&) { refresh(); });
  }
  refresh();
}

void PermissionsSectionModel::disappeared() {
  // Clearing both optionals lets the next appeared() subscribe again.
  activations_.reset();
  answers_.reset();
}

void PermissionsSectionModel::refresh() {
  Status mic = PermissionsManager::microphoneStatus();
  // Read on every refresh, also where its row is not shown.
  Status speech = PermissionsManager::speechRecognitionStatus();
  Status ax = PermissionsManager::accessibilityStatus();
  // Compares before storing, so a first refresh that finds all three states still undetermined,
  // the initial values, raises no onChange.
  bool changed = mic != mic_ || speech != speech_ || ax != ax_;
  mic_ = mic;
  speech_ = speech;
  ax_ = ax;
  if (changed && onChange) onChange();
}

PermissionsSectionModel::Row PermissionsSectionModel::row(std::string label, Status status, Pane pane) const {
  // statusText and symbol start empty; the undetermined case fills only statusText, so its symbol
  // stays empty and offersSettings stays false.
  Row r{std::move(label), status, pane, {}, {}, false};
  switch (status) {
    case Status::granted:
      r.statusText = L("Granted", "已允许");
      r.symbol = "checkmark.circle.fill";
      break;
    case Status::denied:
      r.statusText = L("Denied", "未允许");
      r.symbol = "xmark.circle.fill";
      // Only where the system has a page to send the user to.
      r.offersSettings = PermissionsManager::canOpenSystemSettings();
      break;
    case Status::undetermined: r.statusText = L("Not determined", "尚未询问"); break;
  }
  return r;
}

std::vector<PermissionsSectionModel::Row> PermissionsSectionModel::rows() const {
  std::vector<Row> out;
  out.push_back(row(L("Microphone", "麦克风"), mic_, Pane::microphone));
  // The speech row is added only when the platform reports a speech permission, so rows() has two
  // or three entries.
  if (capabilities_.speechPermission) out.push_back(row(L("Speech Recognition", "语音识别"), speech_, Pane::speechRecognition));
  out.push_back(row(L("Accessibility", "辅助功能"), ax_, Pane::accessibility));
  return out;
}

void PermissionsSectionModel::openSettings(Pane pane) const { PermissionsManager::openSystemSettings(pane); }

}  // namespace sayloom
