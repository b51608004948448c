/*
 * activate() records every request. While activation works, it goes through simulateActivation,
 * which sets the front application and posts didActivateApplicationNotification on the workspace's
 * own center. The lock is released before that call, because setFrontmost locks the same
 * non-recursive mutex again.
 */
#include "support/platform/FakeWorkspace.h"

namespace sayloom {

std::optional<RunningApplication> FakeWorkspace::frontmostApplication() {
  std::lock_guard lock(mutex_);
  return front_;
}

bool FakeWorkspace::activate(const RunningApplication& application) {
  bool works;
  {
    std::lock_guard lock(mutex_);
    activations_.push_back(application);
    works = activationWorks_;
  }
  if (works) simulateActivation(application);
  return works;
}

void FakeWorkspace::setFrontmost(std::optional<RunningApplication> application) {
  std::lock_guard lock(mutex_);
  front_ = std::move(application);
}

void FakeWorkspace::simulateActivation(const RunningApplication& application) {
  setFrontmost(application);
  center_.post(didActivateApplicationNotification, userInfo(application));
}

void FakeWorkspace::setActivationWorks(bool works) {
  std::lock_guard lock(mutex_);
  activationWorks_ = works;
}

std::vector<RunningApplication> FakeWorkspace::activations() const {
  std::lock_guard lock(mutex_);
  return activations_;
}

}  // namespace sayloom
