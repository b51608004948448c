// The tray program's own services, offscreen: the menu's settings commands,
// a second start and the Speech page reach the settings window.
#include <gtest/gtest.h>

#include "app/AppDelegate.h"
#include "app/ProgramServices.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/qt/QtMainQueue.h"
#include "settings/SettingsNavigation.h"
#include "support/OffscreenQt.h"
#include "support/TempHome.h"
#include "ui/settings/SettingsRootView.h"
#include "ui/settings/SettingsWindowController.h"

namespace sayloom {
namespace {

TEST(ProgramServicesTest, SettingsCommandsOpenTheSettingsWindowOnTheirPage) {
  test::application();
  test::TempHome home;
  MainQueue::install(std::make_shared<QtMainQueue>());
  AppDelegate delegate(programServices());
  auto& settings = SettingsWindowController::shared();

  delegate.openSpeechSettings();  // "Custom Server…"
  ASSERT_NE(settings.window(), nullptr);
  EXPECT_TRUE(settings.window()->isVisible());
  EXPECT_EQ(SettingsNavigation::shared().page.get(), SettingsPage::speech);

  settings.window()->hide();
  delegate.applicationShouldHandleReopen();  // a second start
  EXPECT_TRUE(settings.window()->isVisible());

  settings.window()->hide();
  delegate.openSettings();  // "Settings…"
  EXPECT_TRUE(settings.window()->isVisible());
  settings.resetForTesting();
  MainQueue::install(nullptr);
}

}  // namespace
}  // namespace sayloom
