/*
 * Keeps authorization state and notices in memory under one mutex. requestAuthorization counts the
 * request, turns the preset answer (false unless set) into authorized or denied, and reports it.
 * Completions run after the lock is released, so a completion may call back into the center. add()
 * counts every delivery, while notices_ keeps only the last notice per identifier: two posts with
 * one identifier give deliveries 2 and a single notice.
 */
#include "support/platform/FakeUserNotificationCenter.h"

#include <condition_variable>
#include <deque>
#include <thread>

namespace sayloom {

void FakeUserNotificationCenter::setStatus(AuthorizationStatus status) {
  std::lock_guard lock(mutex_);
  status_ = status;
}

void FakeUserNotificationCenter::setAuthorizationAnswer(bool granted) {
  std::lock_guard lock(mutex_);
  answer_ = granted;
}

void FakeUserNotificationCenter::authorizationStatus(std::function<void(AuthorizationStatus)> completion) {
  AuthorizationStatus status;
  {
    std::lock_guard lock(mutex_);
    status = status_;
  }
  completion(status);
}

void FakeUserNotificationCenter::requestAuthorization(std::function<void(bool)> completion) {
  bool granted;
  {
    std::lock_guard lock(mutex_);
    ++requests_;
    granted = answer_;
    status_ = granted ? AuthorizationStatus::authorized : AuthorizationStatus::denied;
  }
  completion(granted);
}

void FakeUserNotificationCenter::add(const std::string& identifier, const std::string& title,
                                     const std::string& body) {
  std::lock_guard lock(mutex_);
  ++deliveries_;
  notices_[identifier] = {title, body};
}

std::map<std::string, FakeUserNotificationCenter::Notice> FakeUserNotificationCenter::notices() const {
  std::lock_guard lock(mutex_);
  return notices_;
}

int FakeUserNotificationCenter::authorizationRequests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int FakeUserNotificationCenter::deliveries() const {
  std::lock_guard lock(mutex_);
  return deliveries_;
}

}  // namespace sayloom
