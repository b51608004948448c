// The tray program's own services, offscreen: the desktop backends it
// installs, and the menu's settings commands, a second start and the Speech
// page reaching the settings window.
#include <gtest/gtest.h>

#include "app/AppDelegate.h"
#include "app/ProgramServices.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/PowerActivity.h"
#include "platform/desktop/UrlOpener.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/qt/LogindPowerActivity.h"
#include "platform/qt/QtMainQueue.h"
#include "platform/qt/QtPasteboard.h"
#include "platform/qt/QtUrlOpener.h"
#include "settings/SettingsNavigation.h"
#include "support/OffscreenQt.h"
#include "support/TempHome.h"
#include "ui/settings/SettingsRootView.h"
#include "ui/settings/SettingsWindowController.h"

namespace sayloom {
namespace {

// A delegate built from the program's own services. Each command must show the settings window,
// and the speech command must also set the shared navigation to the speech page.
TEST(ProgramServicesTest, SettingsCommandsOpenTheSettingsWindowOnTheirPage) {
  test::application();
  test::TempHome home;
  // Qt's main queue is installed before the delegate is built. At the end it is removed and the
  // controller is reset, so the shared window does not reach the next test.
  MainQueue::install(std::make_shared<QtMainQueue>());
  AppDelegate delegate(programServices());
  auto& settings = SettingsWindowController::shared();

  delegate.openSpeechSettings();  // "Custom Server…"
  ASSERT_NE(settings.window(), nullptr);
  EXPECT_TRUE(settings.window()->isVisible());
  EXPECT_EQ(SettingsNavigation::shared().page.get(), SettingsPage::speech);

  // The window is hidden before each command, so the visibility checked afterwards comes from that
  // command alone.
  settings.window()->hide();
  delegate.applicationShouldHandleReopen();  // a second start
  EXPECT_TRUE(settings.window()->isVisible());

  settings.window()->hide();
  delegate.openSettings();  // "Settings…"
  EXPECT_TRUE(settings.window()->isVisible());
  settings.resetForTesting();
  MainQueue::install(nullptr);
}

TEST(ProgramServicesTest, InstallsTheDesktopsClipboardBrowserAndPowerManager) {
  test::application();
  test::TempHome home;
  MainQueue::install(std::make_shared<QtMainQueue>());
  auto services = programServices();
  // A non-null cast shows that the concrete Qt or logind type was installed, for the clipboard and
  // the primary selection alike.
  EXPECT_NE(std::dynamic_pointer_cast<QtPasteboard>(Pasteboard::shared()), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<QtPasteboard>(Pasteboard::primary()), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<QtUrlOpener>(UrlOpener::shared()), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<LogindPowerActivity>(PowerActivity::shared()), nullptr);
  // Installing null clears each shared backend again.
  Pasteboard::install(nullptr);
  Pasteboard::installPrimary(nullptr);
  UrlOpener::install(nullptr);
  PowerActivity::install(nullptr);
  MainQueue::install(nullptr);
}

}  // namespace
}  // namespace sayloom
