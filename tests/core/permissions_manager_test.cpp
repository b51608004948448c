/*
 * Tests PermissionsManager over fake PermissionProbes: how system authorization answers map to the
 * manager's statuses, that request callbacks are delivered on the main queue rather than inside
 * the request call, and which settings address each pane opens. Each test gets fresh fake probes
 * and a scoped main queue that the test drains by hand with runUntilIdle or runUntil, so no
 * callback has run until the queue is run. One test swaps in the Linux probes to check answers
 * that come from another thread.
 */
#include "support/platform/FakePermissionProbes.h"
#include "core/PermissionsManager.h"

#include <gtest/gtest.h>

#include "platform/desktop/PermissionProbes.h"
#include "support/TestSupport.h"

namespace sayloom {
namespace {

using Status = PermissionsManager::Status;
using Authorization = PermissionProbes::Authorization;

class PermissionsManagerTest : public ::testing::Test {
 protected:
  test::Installed<PermissionProbes, FakePermissionProbes> probes;
  // Queued work runs only when the test drains this queue.
  test::ScopedMainQueue mainQueue;
};

TEST_F(PermissionsManagerTest, SystemAnswersMapToStatuses) {
  // notDetermined stays undetermined, restricted and denied both become denied, authorized becomes
  // granted, and a value outside the known cases falls back to undetermined.
  const std::pair<Authorization, Status> rows[] = {
      {Authorization::notDetermined, Status::undetermined},
      {Authorization::restricted, Status::denied},
      {Authorization::denied, Status::denied},
      {Authorization::authorized, Status::granted},
      {static_cast<Authorization>(17), Status::undetermined},  // a value added later
  };
  for (const auto& [answer, status] : rows) {
    // Microphone and speech share one mapping, so both probes get the same answer in each row.
    probes->microphoneAnswer = answer;
    probes->speechAnswer = answer;
    EXPECT_EQ(PermissionsManager::microphoneStatus(), status) << static_cast<int>(answer);
    EXPECT_EQ(PermissionsManager::speechRecognitionStatus(), status) << static_cast<int>(answer);
  }
}

// The accessibility probe is a plain bool, so the status can only be denied or granted.
TEST_F(PermissionsManagerTest, AccessibilityIsNeverUndetermined) {
  probes->accessibility = false;
  EXPECT_EQ(PermissionsManager::accessibilityStatus(), Status::denied);
  probes->accessibility = true;
  EXPECT_EQ(PermissionsManager::accessibilityStatus(), Status::granted);
}

TEST_F(PermissionsManagerTest, MicrophoneRequestAnswersOnTheMainQueue) {
  for (bool grants : {true, false}) {
    probes->microphoneRequestGrants = grants;
    std::optional<bool> answer;
    bool onMain = false;
    PermissionsManager::requestMicrophone([&](bool granted) {
      answer = granted;
      onMain = MainQueue::isMainThread();
    });
    // Still empty right after the call, so the callback was queued and not run inside
    // requestMicrophone.
    EXPECT_FALSE(answer) << "the answer must wait for the main queue";
    // Draining runs the queued answer, which records the fake's grant and that it ran on the main
    // thread.
    mainQueue->runUntilIdle();
    EXPECT_EQ(answer, grants);
    EXPECT_TRUE(onMain);
  }
  // One request reaches the probe per loop pass, two in all.
  EXPECT_EQ(probes->microphoneRequests(), 2);
}

TEST_F(PermissionsManagerTest, SpeechRequestGrantsOnlyWhenAuthorized) {
  // Only authorized grants; a request coming back notDetermined counts as not granted, unlike the
  // status mapping where it stays undetermined.
  const std::pair<Authorization, bool> rows[] = {
      {Authorization::authorized, true},
      {Authorization::denied, false},
      {Authorization::restricted, false},
      {Authorization::notDetermined, false},
  };
  for (const auto& [answer, granted] : rows) {
    probes->speechRequestAnswer = answer;
    std::optional<bool> got;
    PermissionsManager::requestSpeechRecognition([&](bool g) { got = g; });
    EXPECT_FALSE(got);
    mainQueue->runUntilIdle();
    EXPECT_EQ(got, granted) << static_cast<int>(answer);
  }
}

TEST_F(PermissionsManagerTest, AnswersFromOtherThreadsHopToTheMainQueue) {
  // The Linux backend answers from its own thread.
  PermissionProbes::install(std::make_shared<LinuxPermissionProbes>());
  std::optional<bool> got;
  bool onMain = false;
  PermissionsManager::requestSpeechRecognition([&](bool g) {
    got = g;
    onMain = MainQueue::isMainThread();
  });
  // runUntil keeps draining until the answer has arrived or the time limit passes; false means it
  // never came.
  ASSERT_TRUE(mainQueue->runUntil([&] { return got.has_value(); }, Duration(10)));
  EXPECT_TRUE(onMain);
}

// The fake records each opened address instead of opening it, in call order, one per pane.
TEST_F(PermissionsManagerTest, PanesOpenTheirAddresses) {
  PermissionsManager::openSystemSettings(PermissionsManager::Pane::microphone);
  PermissionsManager::openSystemSettings(PermissionsManager::Pane::speechRecognition);
  PermissionsManager::openSystemSettings(PermissionsManager::Pane::accessibility);
  EXPECT_EQ(probes->openedAddresses(),
            (std::vector<std::string>{
                "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone",
                "x-apple.systempreferences:com.apple.preference.security?Privacy_SpeechRecognition",
                "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility",
            }));
}

}  // namespace
}  // namespace sayloom
