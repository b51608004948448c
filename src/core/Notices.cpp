/*
 * Posts a desktop notice by first asking the installed UserNotificationCenter for its
 * authorization state. It then adds the notice at once, or requests permission and adds it only on
 * a grant. Each lambda captures copies of the center handle and the three texts, so nothing refers
 * to this call's arguments after it returns.
 */
#include "core/Notices.h"

#include <memory>

#include "platform/desktop/UserNotificationCenter.h"

namespace sayloom {

void postUserNotification(const std::string& title, const std::string& body, const std::string& identifier) {
  using Status = UserNotificationCenter::AuthorizationStatus;
  auto center = UserNotificationCenter::current();
  // The callbacks run on the center's thread and deliver there, without a hop.
  center->authorizationStatus([center, title, body, identifier](Status status) {
    switch (status) {
      case Status::authorized:
      case Status::provisional:
        center->add(identifier, title, body);
        break;
      case Status::notDetermined:
        center->requestAuthorization([center, title, body, identifier](bool granted) {
          if (granted) center->add(identifier, title, body);
        });
        break;
      default:
        break;
    }
  });
}

}  // namespace sayloom
