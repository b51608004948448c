// On a real X display: the settings window maps, and clicks on its sidebar
// rows made through XTest, as a user's mouse would, switch the page.
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QWindow>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <unistd.h>

#include "platform/desktop/PermissionProbes.h"
#include "platform/desktop/Workspace.h"
#include "platform/qt/QtMainQueue.h"
#include "settings/SettingsNavigation.h"
#include "support/QtPump.h"
#include "support/DisplayTurn.h"
#include "support/XcbQt.h"
#include "support/SettingsFixture.h"
#include "support/platform/FakePermissionProbes.h"
#include "support/platform/FakeWorkspace.h"
#include "ui/settings/SettingsRootView.h"
#include "ui/settings/SettingsWindowController.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace sayloom {
namespace {

using test::pumpUntil;

using test::xcbApplication;

// The fixture holds its own Xlib connection, separate from Qt's, to drive the pointer through
// XTest; `turn` keeps other tests off the display while this one moves the mouse.
class SettingsWindowX11Test : public ::testing::Test {
 protected:
  // The display turn is taken before the display is opened, so two tests never move the same
  // pointer at once; without a DISPLAY the test is skipped, not failed.
  void SetUp() override {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) GTEST_SKIP() << "no X display (run under with-test-services)";
    turn.emplace(name);
    ASSERT_TRUE(turn->held()) << "another test held the display for two minutes";
    // This second connection exists only to send fake input and query window attributes; Qt's
    // windows are on their own connection.
    if (!(x = XOpenDisplay(nullptr))) GTEST_SKIP() << "no X display (run under with-test-services)";
    xcbApplication();
    queue.emplace(std::make_shared<QtMainQueue>());
    AppSettings::resetSharedForTesting();
    SettingsNavigation::resetSharedForTesting();
  }
  // The controller is reset and pending events are run while the queue is still installed; the app
  // check covers a SetUp that skipped before creating the application.
  void TearDown() override {
    SettingsWindowController::shared().resetForTesting();
    if (test::xcbqt::app) QCoreApplication::processEvents();
    queue.reset();
    AppSettings::resetSharedForTesting();
    // `x` stays null when SetUp skipped before opening the display.
    if (x) XCloseDisplay(x);
  }

  // Moves the pointer to `global` and clicks the first button there.
  void click(QPoint global) {
    // Screen -1 targets the pointer's current screen and CurrentTime sends the events at once;
    // press then release of button 1 makes one left click.
    XTestFakeMotionEvent(x, -1, global.x(), global.y(), CurrentTime);
    XTestFakeButtonEvent(x, 1, True, CurrentTime);
    XTestFakeButtonEvent(x, 1, False, CurrentTime);
    // XSync waits until the server has handled the fake events, so the pump that follows can see
    // them.
    XSync(x, False);
  }

  test::TempHome home;
  test::Installed<SecureStore, FakeSecureStore> keys;
  test::Installed<PermissionProbes, FakePermissionProbes> probes;
  test::Installed<Workspace, FakeWorkspace> workspace;
  std::optional<test::DisplayTurn> turn;
  std::optional<test::Installed<MainQueue, QtMainQueue>> queue;
  Display* x = nullptr;
};

TEST_F(SettingsWindowX11Test, ClicksOnSidebarRowsSwitchPages) {
  auto& controller = SettingsWindowController::shared();
  controller.show();
  QWidget* window = controller.window();
  ASSERT_TRUE(window);
  // Clicks aimed at a window that is not yet exposed would land on whatever lies beneath, so the
  // test waits for exposure first.
  ASSERT_TRUE(pumpUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
  XWindowAttributes attributes;
  // The X server is asked directly, so the map state and the 920×640 size are those the server
  // sees, not Qt's own idea.
  ASSERT_TRUE(XGetWindowAttributes(x, window->winId(), &attributes));
  EXPECT_EQ(attributes.map_state, IsViewable);
  EXPECT_EQ(attributes.width, 920);
  EXPECT_EQ(attributes.height, 640);

  auto& root = *controller.rootView();
  // Each page in this order differs from the one before it, so every click must move the page; the
  // sidebar row index is the page's enum value.
  for (SettingsPage page : {SettingsPage::speech, SettingsPage::about, SettingsPage::memory, SettingsPage::general}) {
    SCOPED_TRACE(std::string(toString(page)));
    QListWidget* sidebar = root.sidebar();
    QListWidgetItem* item = sidebar->item(static_cast<int>(page));
    // The row's centre is in viewport coordinates; it is mapped to global screen coordinates,
    // which is where XTest moves the pointer.
    QPoint at = sidebar->viewport()->mapToGlobal(sidebar->visualItemRect(item).center());
    click(at);
    // The page changes only after Qt reads the click from the X connection, hence the pump rather
    // than an immediate check.
    ASSERT_TRUE(pumpUntil([&] { return root.shownPage() == page; }));
    EXPECT_EQ(SettingsNavigation::shared().page.get(), page);
    EXPECT_TRUE(item->isSelected());
  }
}

}  // namespace
}  // namespace sayloom
