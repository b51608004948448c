#include "core/Notices.h"

#include <gtest/gtest.h>

#include "platform/UserNotificationCenter.h"
#include "support/TestSupport.h"

namespace sayloom {
namespace {

using Status = UserNotificationCenter::AuthorizationStatus;

class NoticesTest : public ::testing::Test {
 protected:
  test::Installed<UserNotificationCenter, FakeUserNotificationCenter> center;
};

TEST_F(NoticesTest, DeliveryFollowsTheAuthorizationStatus) {
  struct Row {
    Status status;
    bool userAllows;
    bool prompted;
    bool shown;
  };
  const Row rows[] = {
      {Status::authorized, false, false, true},
      {Status::provisional, false, false, true},
      {Status::denied, true, false, false},
      {Status::ephemeral, true, false, false},
      {Status::notDetermined, true, true, true},
      {Status::notDetermined, false, true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.status));
    test::Installed<UserNotificationCenter, FakeUserNotificationCenter> rowCenter;  // nothing asked yet
    rowCenter->setStatus(row.status);
    rowCenter->setAuthorizationAnswer(row.userAllows);

    postUserNotification("Nightly review", "3 new terms", "nightly-review");

    EXPECT_EQ(rowCenter->authorizationRequests(), row.prompted ? 1 : 0);
    auto notices = rowCenter->notices();
    ASSERT_EQ(notices.size(), row.shown ? 1u : 0u);
    if (row.shown) {
      EXPECT_EQ(notices["nightly-review"].title, "Nightly review");
      EXPECT_EQ(notices["nightly-review"].body, "3 new terms");
    }
  }
}

TEST_F(NoticesTest, RefusalIsAskedOnlyOnce) {
  center->setStatus(Status::notDetermined);
  center->setAuthorizationAnswer(false);
  postUserNotification("Meeting", "Saved", "meeting");
  postUserNotification("Meeting", "Saved again", "meeting");
  EXPECT_EQ(center->authorizationRequests(), 1);
  EXPECT_TRUE(center->notices().empty());
}

TEST_F(NoticesTest, SameIdentifierLeavesOnlyTheNewer) {
  center->setStatus(Status::authorized);
  postUserNotification("Meeting", "Only the microphone was recorded", "meeting-system-audio");
  postUserNotification("Meeting", "Almost nothing was heard", "meeting-quiet");
  postUserNotification("Meeting", "Only the microphone was recorded (2)", "meeting-system-audio");
  auto notices = center->notices();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices["meeting-system-audio"].body, "Only the microphone was recorded (2)");
  EXPECT_EQ(notices["meeting-quiet"].body, "Almost nothing was heard");
}

}  // namespace
}  // namespace sayloom
