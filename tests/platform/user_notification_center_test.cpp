/*
 * Tests the desktop notification center in three forms: the libnotify one with no notification
 * daemon, the libnotify one with a daemon on the session bus that records every call, and the
 * fake. The daemon fixture counts how many calls the shared daemon has already seen, and each test
 * checks only the calls that follow. The last test checks the install/current seam: an installed
 * center is returned by current(), and after installing null, current() is a libnotify center.
 */
#include "support/platform/FakeUserNotificationCenter.h"
#include "platform/desktop/UserNotificationCenter.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/NotificationDaemon.h"

namespace sayloom {
namespace {

using Status = UserNotificationCenter::AuthorizationStatus;

TEST(LibnotifyCenter, IsAuthorizedAndShowsWithoutReportingAMissingDaemon) {
  // The test services have a session bus but no notification daemon.
  LibnotifyUserNotificationCenter center;
  // An optional tells a callback that never ran apart from one that answered, so the check right
  // after the call also proves the answer came before it returned.
  std::optional<Status> status;
  center.authorizationStatus([&](Status s) { status = s; });
  EXPECT_EQ(status, Status::authorized);
  std::optional<bool> granted;
  center.requestAuthorization([&](bool g) { granted = g; });
  EXPECT_EQ(granted, true);

  // Two posts under one identifier, with no daemon present; the test passes when add and flush
  // return without failing.
  center.add("meeting", "Meeting saved", "Notes are ready");
  center.add("meeting", "Meeting saved", "Notes are ready (2)");
  center.flush();
}

// A stand-in daemon on the session bus records what libnotify asks it to show.
class LibnotifyCenterWithDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string whyNot;
    daemon = NotificationDaemon::shared(whyNot);
    if (daemon == nullptr) GTEST_SKIP() << whyNot;
    // Earlier tests in the process have already left calls on the daemon, so later reads skip the
    // first `before` entries.
    before = daemon->calls().size();
  }

  NotificationDaemon* daemon = nullptr;
  std::size_t before = 0;  // the daemon serves the whole program
};

TEST_F(LibnotifyCenterWithDaemon, RepostUnderTheSameIdentifierReplacesTheShownNotice) {
  LibnotifyUserNotificationCenter center;
  center.add("x", "a", "first");
  center.add("x", "a2", "second");
  center.add("y", "b", "会议纪要已保存：3 个新词");
  center.flush();

  // The daemon records calls as they reach it, so wait for all three new ones before reading.
  ASSERT_TRUE(daemon->waitForCalls(before + 3));
  auto all = daemon->calls();
  ASSERT_EQ(all.size(), before + 3);
  std::vector<NotificationDaemon::Call> calls(all.begin() + before, all.end());

  // A replacesId of 0 asks the daemon for a new notice, and the daemon assigns its id.
  EXPECT_EQ(calls[0].replacesId, 0u);
  EXPECT_EQ(calls[0].summary, "a");
  EXPECT_EQ(calls[0].body, "first");
  // The repost of "x" names the first notice's id as the one it replaces, and the daemon keeps
  // that id.
  EXPECT_EQ(calls[1].replacesId, calls[0].id);
  EXPECT_EQ(calls[1].id, calls[0].id);
  EXPECT_EQ(calls[1].summary, "a2");
  EXPECT_EQ(calls[1].body, "second");
  EXPECT_EQ(calls[2].replacesId, 0u);
  EXPECT_NE(calls[2].id, calls[0].id);
  EXPECT_EQ(calls[2].summary, "b");
  EXPECT_EQ(calls[2].body, "会议纪要已保存：3 个新词");

  // The notice for "x" is still shown and now holds the repost's body.
  auto showing = daemon->showing();
  ASSERT_EQ(showing.count(calls[0].id), 1u);
  EXPECT_EQ(showing.at(calls[0].id).body, "second");
  ASSERT_EQ(showing.count(calls[2].id), 1u);
}

TEST(FakeCenter, RepostWithSameIdentifierReplaces) {
  FakeUserNotificationCenter center;
  center.add("nightly-review", "Review", "first");
  center.add("meeting", "Meeting", "saved");
  center.add("nightly-review", "Review", "second");
  auto notices = center.notices();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices["nightly-review"].body, "second");
  // deliveries counts every add, replacements included, while notices keeps one entry per
  // identifier: 3 adds, 2 identifiers.
  EXPECT_EQ(center.deliveries(), 3);
}

TEST(UserNotificationCenterSeam, InstalledCenterIsCurrent) {
  auto fake = std::make_shared<FakeUserNotificationCenter>();
  UserNotificationCenter::install(fake);
  EXPECT_EQ(UserNotificationCenter::current(), fake);
  UserNotificationCenter::install(nullptr);
  EXPECT_NE(dynamic_cast<LibnotifyUserNotificationCenter*>(UserNotificationCenter::current().get()), nullptr);
  // Clears the seam once more after current() was read, before the test ends.
  UserNotificationCenter::install(nullptr);
}

}  // namespace
}  // namespace sayloom
