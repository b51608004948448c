// The test field program that other tests type and paste into: it must come
// up with the keyboard focus in its line edit, report that field's text and
// follow its commands.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/DisplayTurn.h"
#include "support/TestFieldApp.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "support/TestDisplay.h"

namespace sayloom {
namespace {

class TestFieldAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) GTEST_SKIP() << "no X display (run under with-test-services)";
    turn.emplace(name);
    ASSERT_TRUE(turn->held());
    std::string error;
    field = test::TestFieldApp::start(SAYLOOM_TEST_FIELD, std::chrono::milliseconds(10000), &error);
    ASSERT_TRUE(field) << error;
  }

  std::optional<test::DisplayTurn> turn;
  std::unique_ptr<test::TestFieldApp> field;
};

TEST_F(TestFieldAppTest, ReportsItsWindowAndFollowsCommands) {
  EXPECT_GT(field->pid(), 0);
  EXPECT_NE(field->window(), 0u);

  ASSERT_TRUE(field->setText("line", "héllo \"wörld\" \\ 中文"));
  EXPECT_TRUE(field->waitForLineText("héllo \"wörld\" \\ 中文"));
  EXPECT_TRUE(field->setText("text", "notes"));
  for (const char* name : {"text", "password", "line"}) EXPECT_TRUE(field->focus(name)) << name;
  for (const char* bad : {"focus nowhere", "set password \"x\"", "set line notjson", "dance"}) {
    EXPECT_FALSE(field->command(bad)) << bad;
  }

  field->stop();
  EXPECT_FALSE(field->focus("line"));
}

TEST_F(TestFieldAppTest, TypedKeysLandInTheLineEdit) {
  Display* display = test::openTestDisplay();
  ASSERT_NE(display, nullptr);
  KeyCode a = XKeysymToKeycode(display, XK_a);
  XTestFakeKeyEvent(display, a, True, CurrentTime);
  XTestFakeKeyEvent(display, a, False, CurrentTime);
  XFlush(display);
  EXPECT_TRUE(field->waitForLineText("a"));
  XCloseDisplay(display);
}

}  // namespace
}  // namespace sayloom
