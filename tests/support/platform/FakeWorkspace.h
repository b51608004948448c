#pragma once
// An in-memory workspace for tests: the test says which application is in
// front, and activations either succeed (the application comes to the front
// and the notification is posted) or are ignored, as when it has quit.
// Thread-safe.
#include <mutex>
#include <optional>
#include <vector>

#include "platform/desktop/Workspace.h"

namespace sayloom {

class FakeWorkspace final : public Workspace {
 public:
  std::optional<RunningApplication> frontmostApplication() override;
  bool activate(const RunningApplication& application) override;
  NotificationCenter& notificationCenter() override { return center_; }

  // Puts `application` in front without a notification.
  void setFrontmost(std::optional<RunningApplication> application);
  // Puts `application` in front and posts the activation notification.
  void simulateActivation(const RunningApplication& application);
  // When false, activate() records the call and changes nothing (default true).
  void setActivationWorks(bool works);
  // Every application activate() was asked for, in order.
  std::vector<RunningApplication> activations() const;

 private:
  mutable std::mutex mutex_;
  std::optional<RunningApplication> front_;
  bool activationWorks_ = true;
  std::vector<RunningApplication> activations_;
  NotificationCenter center_;
};

}  // namespace sayloom
