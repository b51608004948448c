#pragma once
// The permissions section of the General page: the state of each permission
// dictation needs, read afresh from PermissionsManager when the section comes
// on screen, whenever any application becomes active (so a change made
// elsewhere shows on return), when our own window is activated, and when an
// answer read in the background arrives. It only
// reads; asking for permissions is the start-up's work.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/PermissionsManager.h"
#include "core/PlatformCapabilities.h"
#include "platform/dispatch/NotificationCenter.h"

namespace sayloom {

class PermissionsSectionModel {
 public:
  using Status = PermissionsManager::Status;
  using Pane = PermissionsManager::Pane;

  struct Row {
    std::string label;
    Status status = Status::undetermined;
    Pane pane = Pane::microphone;
    std::string statusText;       // "Granted", "Denied" or "Not determined"
    std::string symbol;           // empty for undetermined
    bool offersSettings = false;  // "Open System Settings" is shown
  };

  explicit PermissionsSectionModel(PlatformCapabilities capabilities = PlatformCapabilities::current());
  ~PermissionsSectionModel();
  PermissionsSectionModel(const PermissionsSectionModel&) = delete;
  PermissionsSectionModel& operator=(const PermissionsSectionModel&) = delete;

  static std::string title();  // "Permissions" / "权限"
  static std::string symbol() { return "lock.shield"; }
  static std::string openSettingsTitle();

  // The section came on screen: refreshes now and on every activation of any
  // application (delivered on the main queue) until disappeared().
  void appeared();
  void disappeared();
  // Our own window became active.
  void windowActivated() { refresh(); }
  void refresh();

  Status micStatus() const { return mic_; }
  Status speechStatus() const { return speech_; }
  Status axStatus() const { return ax_; }
  // Microphone, Speech Recognition (where the platform shows it), Accessibility.
  std::vector<Row> rows() const;
  void openSettings(Pane pane) const;

  // Called on the main queue after a refresh changed a state.
  std::function<void()> onChange;

 private:
  Row row(std::string label, Status status, Pane pane) const;

  PlatformCapabilities capabilities_;
  Status mic_ = Status::undetermined;
  Status speech_ = Status::undetermined;
  Status ax_ = Status::undetermined;
  std::optional<NotificationCenter::Observer> activations_;
  std::optional<NotificationCenter::Observer> answers_;
};

}  // namespace sayloom
