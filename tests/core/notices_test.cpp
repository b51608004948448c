/*
 * Tests postUserNotification against a fake center installed in place of UserNotificationCenter,
 * checking that the authorization status decides whether the user is prompted and whether a notice
 * appears, and that reusing an identifier replaces the earlier notice. A final test goes through
 * the libnotify center to a notification daemon on the session bus, and skips when no daemon can
 * be had. The tests rely on postUserNotification reaching whichever center was installed most
 * recently.
 */
#include "support/platform/FakeUserNotificationCenter.h"
#include "core/Notices.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/desktop/UserNotificationCenter.h"
#include "support/NotificationDaemon.h"
#include "support/TestSupport.h"

namespace sayloom {
namespace {

using Status = UserNotificationCenter::AuthorizationStatus;

class NoticesTest : public ::testing::Test {
 protected:
  // Installed for each test; the fake counts authorization requests and keeps posted notices keyed
  // by identifier.
  test::Installed<UserNotificationCenter, FakeUserNotificationCenter> center;
};

TEST_F(NoticesTest, DeliveryFollowsTheAuthorizationStatus) {
  // One case per row: the starting status, what the fake answers if asked, whether a prompt is
  // expected, and whether the notice should end up shown.
  struct Row {
    Status status;
    bool userAllows;
    bool prompted;
    bool shown;
  };
  // Only notDetermined prompts; authorized and provisional post without asking, and denied and
  // ephemeral drop the notice even though the user would allow it, so their answer is never
  // consulted.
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
    // A fresh center per row keeps request counts and notices from earlier rows out, and takes
    // over from the fixture's center while in scope.
    test::Installed<UserNotificationCenter, FakeUserNotificationCenter> rowCenter;  // nothing asked yet
    rowCenter->setStatus(row.status);
    rowCenter->setAuthorizationAnswer(row.userAllows);

    postUserNotification("Nightly review", "3 new terms", "nightly-review");

    EXPECT_EQ(rowCenter->authorizationRequests(), row.prompted ? 1 : 0);
    auto notices = rowCenter->notices();
    // ASSERT ends the row on a count mismatch before the title and body are read.
    ASSERT_EQ(notices.size(), row.shown ? 1u : 0u);
    if (row.shown) {
      EXPECT_EQ(notices["nightly-review"].title, "Nightly review");
      EXPECT_EQ(notices["nightly-review"].body, "3 new terms");
    }
  }
}

// Two posts after a refusal lead to one request and no notices, so the refusal holds across posts
// instead of prompting again.
TEST_F(NoticesTest, RefusalIsAskedOnlyOnce) {
  center->setStatus(Status::notDetermined);
  center->setAuthorizationAnswer(false);
  postUserNotification("Meeting", "Saved", "meeting");
  postUserNotification("Meeting", "Saved again", "meeting");
  EXPECT_EQ(center->authorizationRequests(), 1);
  EXPECT_TRUE(center->notices().empty());
}

// Three posts with two identifiers leave two notices: the third replaces the first because it
// reuses its identifier, and the other identifier is untouched.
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

// End to end: through libnotify to a stand-in daemon on the session bus.
TEST(NoticesThroughLibnotify, NightlyReviewPostedTwiceLeavesOneNotice) {
  std::string whyNot;
  // whyNot receives the reason no shared daemon is available, and the test is skipped with it.
  auto* daemon = NotificationDaemon::shared(whyNot);
  if (daemon == nullptr) GTEST_SKIP() << whyNot;
  // The daemon is shared across tests, so the counts are taken as baselines and later checks are
  // relative to them.
  const auto before = daemon->calls().size();
  const auto showingBefore = daemon->showing().size();

  test::Installed<UserNotificationCenter, LibnotifyUserNotificationCenter> center;
  postUserNotification("Nightly review", "3 new terms", "nightly-review");
  postUserNotification("Nightly review", "5 个新词", "nightly-review");
  center->flush();

  // A false return fails the test instead of reading a partial call list.
  ASSERT_TRUE(daemon->waitForCalls(before + 2));
  auto calls = daemon->calls();
  ASSERT_EQ(calls.size(), before + 2);
  // The first call asks for a new notification with replacesId 0; the second names the id the
  // daemon gave the first, so it replaces it instead of adding one.
  EXPECT_EQ(calls[before].replacesId, 0u);
  EXPECT_EQ(calls[before + 1].replacesId, calls[before].id);
  auto showing = daemon->showing();
  // Only one more notice is showing: the first id, now holding the second post's body with its
  // non-ASCII text.
  EXPECT_EQ(showing.size(), showingBefore + 1);
  ASSERT_EQ(showing.count(calls[before].id), 1u);
  EXPECT_EQ(showing.at(calls[before].id).summary, "Nightly review");
  EXPECT_EQ(showing.at(calls[before].id).body, "5 个新词");
}

}  // namespace
}  // namespace sayloom
