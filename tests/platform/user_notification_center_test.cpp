#include "platform/UserNotificationCenter.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace sayloom {
namespace {

using Status = UserNotificationCenter::AuthorizationStatus;

TEST(LibnotifyCenter, IsAuthorizedAndShowsWithoutReportingAMissingDaemon) {
  // The test services have a session bus but no notification daemon.
  LibnotifyUserNotificationCenter center;
  std::optional<Status> status;
  center.authorizationStatus([&](Status s) { status = s; });
  EXPECT_EQ(status, Status::authorized);
  std::optional<bool> granted;
  center.requestAuthorization([&](bool g) { granted = g; });
  EXPECT_EQ(granted, true);

  center.add("meeting", "Meeting saved", "Notes are ready");
  center.add("meeting", "Meeting saved", "Notes are ready (2)");
  center.flush();
}

TEST(FakeCenter, RepostWithSameIdentifierReplaces) {
  FakeUserNotificationCenter center;
  center.add("nightly-review", "Review", "first");
  center.add("meeting", "Meeting", "saved");
  center.add("nightly-review", "Review", "second");
  auto notices = center.notices();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices["nightly-review"].body, "second");
  EXPECT_EQ(center.deliveries(), 3);
}

TEST(UserNotificationCenterSeam, InstalledCenterIsCurrent) {
  auto fake = std::make_shared<FakeUserNotificationCenter>();
  UserNotificationCenter::install(fake);
  EXPECT_EQ(UserNotificationCenter::current(), fake);
  UserNotificationCenter::install(nullptr);
  EXPECT_NE(dynamic_cast<LibnotifyUserNotificationCenter*>(UserNotificationCenter::current().get()), nullptr);
  UserNotificationCenter::install(nullptr);
}

}  // namespace
}  // namespace sayloom
