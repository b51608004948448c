/*
 * Answers permission checks from public fields and runs request completions at once, on the
 * caller's thread, with the configured answer. Each request is counted and each settings address
 * recorded under a lock.
 */
#include "support/platform/FakePermissionProbes.h"

#include <filesystem>
#include <thread>

namespace sayloom {

using Authorization = PermissionProbes::Authorization;

// These read the public fields without taking mutex_.
Authorization FakePermissionProbes::microphone() { return microphoneAnswer; }
Authorization FakePermissionProbes::speechRecognition() { return speechAnswer; }
bool FakePermissionProbes::accessibilityTrusted() { return accessibility; }

void FakePermissionProbes::requestMicrophone(std::function<void(bool)> completion) {
  {
    std::lock_guard lock(mutex_);
    // The counter is raised under the lock, and the completion runs after the lock is released, so
    // it may call back into this object.
    ++microphoneRequests_;
  }
  completion(microphoneRequestGrants);
}

void FakePermissionProbes::requestSpeechRecognition(std::function<void(Authorization)> completion) {
  {
    std::lock_guard lock(mutex_);
    ++speechRequests_;
  }
  completion(speechRequestAnswer);
}

void FakePermissionProbes::openSettings(const std::string& address) {
  std::lock_guard lock(mutex_);
  opened_.push_back(address);
}

int FakePermissionProbes::microphoneRequests() const {
  std::lock_guard lock(mutex_);
  return microphoneRequests_;
}

int FakePermissionProbes::speechRequests() const {
  std::lock_guard lock(mutex_);
  return speechRequests_;
}

std::vector<std::string> FakePermissionProbes::openedAddresses() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

}  // namespace sayloom
