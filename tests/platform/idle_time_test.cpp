// The X11 idle time on the test display: it grows while nobody types and
// drops back after a synthetic key press.
#include "platform/desktop/IdleTime.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/DisplayTurn.h"
#include "support/TestSupport.h"
#include "support/TestDisplay.h"

namespace sayloom {
namespace {

TEST(IdleTimeTest, DropsAfterAKeyPress) {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) GTEST_SKIP() << "no X display (run under with-test-services)";
  // Tests that type on the display would reset the idle time meanwhile.
  test::DisplayTurn turn(name);
  ASSERT_TRUE(turn.held());
  Display* display = test::openTestDisplay();
  if (!display) GTEST_SKIP() << "no X display (run under with-test-services)";

  XScreenSaverIdleTime idle;
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const auto before = idle.sinceLastInput();
  ASSERT_TRUE(before);
  EXPECT_GE(*before, Duration(0.5));

  const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
  XTestFakeKeyEvent(display, shift, True, 0);
  XTestFakeKeyEvent(display, shift, False, 0);
  XSync(display, False);
  const auto after = idle.sinceLastInput();
  XCloseDisplay(display);
  ASSERT_TRUE(after);
  EXPECT_LT(*after, *before);
}

TEST(IdleTimeTest, UnknownWithoutADisplay) {
  test::ScopedEnv display("DISPLAY", std::nullopt);
  EXPECT_FALSE(XScreenSaverIdleTime().sinceLastInput());
}

}  // namespace
}  // namespace sayloom
