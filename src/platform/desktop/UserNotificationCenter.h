#pragma once
// Desktop notices in the shape of a notification center: ask the
// authorization status, ask for authorization, add a notice under an
// identifier (a newer notice with the same identifier replaces the older).
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace sayloom {

class UserNotificationCenter {
 public:
  enum class AuthorizationStatus { notDetermined, denied, authorized, provisional, ephemeral };

  virtual ~UserNotificationCenter() = default;
  // Callbacks run on the center's own thread (or the caller's), never
  // necessarily on the main queue.
  virtual void authorizationStatus(std::function<void(AuthorizationStatus)> completion) = 0;
  virtual void requestAuthorization(std::function<void(bool granted)> completion) = 0;
  // Shows the notice at once; failures are not reported (notices are best effort).
  virtual void add(const std::string& identifier, const std::string& title, const std::string& body) = 0;

  // The process-wide center (libnotify unless a test installed a fake).
  static std::shared_ptr<UserNotificationCenter> current();
  static void install(std::shared_ptr<UserNotificationCenter> center);
};

// libnotify backend. The desktop has no per-application permission, so the
// status is always authorized. Notices are shown from a worker thread (the
// D-Bus call can block); a missing notification daemon is silently ignored.
class LibnotifyUserNotificationCenter : public UserNotificationCenter {
 public:
  LibnotifyUserNotificationCenter();
  ~LibnotifyUserNotificationCenter() override;
  void authorizationStatus(std::function<void(AuthorizationStatus)> completion) override;
  void requestAuthorization(std::function<void(bool granted)> completion) override;
  void add(const std::string& identifier, const std::string& title, const std::string& body) override;
  // Waits until every notice added so far has been handed to the daemon.
  void flush();

 private:
  struct Worker;
  std::unique_ptr<Worker> worker_;
};

}  // namespace sayloom
