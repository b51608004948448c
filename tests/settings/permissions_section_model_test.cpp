// The permissions section without widgets: the mapping of what the system
// says, two or three rows, the settings button only where a page exists, and
// refreshes on appearing, on any activation and on our window's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/desktop/PermissionProbes.h"
#include "platform/desktop/Workspace.h"
#include "settings/PermissionsSectionModel.h"
#include "support/SettingsFixture.h"
#include "support/platform/FakePermissionProbes.h"
#include "support/platform/FakeWorkspace.h"

namespace sayloom {
namespace {

using Authorization = PermissionProbes::Authorization;
using Status = PermissionsManager::Status;

// test::Installed puts the fakes in place of the platform probes and workspace for each test.
// Tests set answers on probes before calling refresh.
class PermissionsSectionModelTest : public test::SettingsFixture {
 protected:
  test::Installed<PermissionProbes, FakePermissionProbes> probes;
  test::Installed<Workspace, FakeWorkspace> workspace;
};

// Before any refresh all three statuses are undetermined. Restricted and denied both map to
// denied. A value outside the enumeration, 42, maps to undetermined.
TEST_F(PermissionsSectionModelTest, StartsUndeterminedAndMapsEachAnswer) {
  PermissionsSectionModel model;
  EXPECT_EQ(model.micStatus(), Status::undetermined);
  EXPECT_EQ(model.speechStatus(), Status::undetermined);
  EXPECT_EQ(model.axStatus(), Status::undetermined);
  struct Row {
    Authorization answer;
    Status status;
  };
  for (Row row : {Row{Authorization::notDetermined, Status::undetermined}, Row{Authorization::restricted, Status::denied},
                  Row{Authorization::denied, Status::denied}, Row{Authorization::authorized, Status::granted},
                  Row{static_cast<Authorization>(42), Status::undetermined}}) {
    probes->microphoneAnswer = row.answer;
    probes->speechAnswer = row.answer;
    model.refresh();
    EXPECT_EQ(model.micStatus(), row.status);
    EXPECT_EQ(model.speechStatus(), row.status);
  }
  // Accessibility is never "not determined" once read.
  for (bool trusted : {false, true}) {
    probes->accessibility = trusted;
    model.refresh();
    EXPECT_EQ(model.axStatus(), trusted ? Status::granted : Status::denied);
  }
}

// Three rows. The symbol is a cross for denied, empty for not determined and a check for granted.
// offersSettings needs both a denied row and a page to open, which is off until settingsOpen is
// set.
TEST_F(PermissionsSectionModelTest, RowsTextsAndTheSettingsButton) {
  language("en");
  probes->microphoneAnswer = Authorization::restricted;
  probes->speechAnswer = Authorization::notDetermined;
  probes->accessibility = true;
  PermissionsSectionModel model;
  model.refresh();
  auto rows = model.rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].label, "Microphone");
  EXPECT_EQ(rows[0].statusText, "Denied");
  EXPECT_EQ(rows[0].symbol, "xmark.circle.fill");
  EXPECT_FALSE(rows[0].offersSettings) << "no page to open on this desktop";
  EXPECT_EQ(rows[1].label, "Speech Recognition");
  EXPECT_EQ(rows[1].statusText, "Not determined");
  EXPECT_EQ(rows[1].symbol, "");
  EXPECT_FALSE(rows[1].offersSettings);
  EXPECT_EQ(rows[2].label, "Accessibility");
  EXPECT_EQ(rows[2].statusText, "Granted");
  EXPECT_EQ(rows[2].symbol, "checkmark.circle.fill");

  // Where the system has a page, a denied row offers it and the button opens its address.
  probes->settingsOpen = true;
  rows = model.rows();
  EXPECT_TRUE(rows[0].offersSettings);
  EXPECT_FALSE(rows[1].offersSettings);
  EXPECT_FALSE(rows[2].offersSettings);
  // The address asked for is recorded by the fake probes, so nothing real is opened.
  model.openSettings(rows[0].pane);
  EXPECT_EQ(probes->openedAddresses(),
            std::vector<std::string>{"x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone"});

  language("zh");
  // Labels and status texts are rebuilt in the current language on each rows() call.
  rows = model.rows();
  EXPECT_EQ(rows[0].label, "麦克风");
  EXPECT_EQ(rows[0].statusText, "未允许");
  EXPECT_EQ(rows[1].label, "语音识别");
  EXPECT_EQ(rows[1].statusText, "尚未询问");
  EXPECT_EQ(rows[2].label, "辅助功能");
  EXPECT_EQ(rows[2].statusText, "已允许");
  EXPECT_EQ(PermissionsSectionModel::title(), "权限");
  EXPECT_EQ(PermissionsSectionModel::openSettingsTitle(), "去系统设置");
}

// With these capabilities the speech row is left out, leaving microphone and accessibility.
// refresh still reads the speech answer, so its status is granted.
TEST_F(PermissionsSectionModelTest, SpeechRowFollowsThePlatformButIsStillRead) {
  probes->speechAnswer = Authorization::authorized;
  PermissionsSectionModel model(PlatformCapabilities{true, false});
  model.refresh();
  auto rows = model.rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].pane, PermissionsManager::Pane::microphone);
  EXPECT_EQ(rows[1].pane, PermissionsManager::Pane::accessibility);
  EXPECT_EQ(model.speechStatus(), Status::granted);
}

// appeared() refreshes once and calls onChange. Another app's activation refreshes only once the
// main queue runs. Our window's activation is checked right after the call. After disappeared(),
// activations change nothing.
TEST_F(PermissionsSectionModelTest, AnActivationTurnsDeniedIntoGranted) {
  probes->accessibility = false;
  PermissionsSectionModel model;
  int changes = 0;
  model.onChange = [&] { ++changes; };
  model.appeared();
  EXPECT_EQ(model.axStatus(), Status::denied);
  EXPECT_EQ(changes, 1);

  // Granted elsewhere: nothing polls, so the row waits for an activation.
  probes->accessibility = true;
  // Running the queue without any activation leaves the stale status.
  main->runUntilIdle();
  EXPECT_EQ(model.axStatus(), Status::denied);
  workspace->simulateActivation(RunningApplication{4242, "org.gnome.Settings", "gnome-control-center", 7});
  EXPECT_EQ(model.axStatus(), Status::denied) << "refreshed on the main queue, not the poster's thread";
  main->runUntilIdle();
  EXPECT_EQ(model.axStatus(), Status::granted);
  EXPECT_EQ(changes, 2);

  // Our own window's activation refreshes too.
  probes->microphoneAnswer = Authorization::authorized;
  model.windowActivated();
  EXPECT_EQ(model.micStatus(), Status::granted);

  // Off screen it no longer listens.
  model.disappeared();
  probes->accessibility = false;
  workspace->simulateActivation(RunningApplication{4243, "org.example.Other", "other", 8});
  main->runUntilIdle();
  EXPECT_EQ(model.axStatus(), Status::granted);
}

}  // namespace
}  // namespace sayloom
