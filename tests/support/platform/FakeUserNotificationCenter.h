#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/desktop/UserNotificationCenter.h"

namespace sayloom {

// In-memory center for tests: the status and the answer to the authorization
// request are set by the test; callbacks run synchronously; shown notices are
// kept by identifier, so a repost replaces the earlier one.
class FakeUserNotificationCenter : public UserNotificationCenter {
 public:
  struct Notice {
    std::string title;
    std::string body;
  };

  void setStatus(AuthorizationStatus status);
  // What the user answers when asked; the status becomes authorized or denied.
  void setAuthorizationAnswer(bool granted);

  void authorizationStatus(std::function<void(AuthorizationStatus)> completion) override;
  void requestAuthorization(std::function<void(bool granted)> completion) override;
  void add(const std::string& identifier, const std::string& title, const std::string& body) override;

  std::map<std::string, Notice> notices() const;
  int authorizationRequests() const;
  int deliveries() const;

 private:
  mutable std::mutex mutex_;
  AuthorizationStatus status_ = AuthorizationStatus::notDetermined;
  bool answer_ = false;
  int requests_ = 0;
  int deliveries_ = 0;
  std::map<std::string, Notice> notices_;
};

}  // namespace sayloom
