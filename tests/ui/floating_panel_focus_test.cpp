// On a real X display the panel must leave the window being dictated into in
// charge: a line edit of this test holds the input focus and is the active
// window (the test plays the window manager); the panel is shown, updated and
// hidden, and focus, the active window and typed keys all stay with the line
// edit.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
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

#include "platform/qt/QtMainQueue.h"
#include "session/FloatingPanel.h"
#include "support/QtPump.h"
#include "support/DisplayTurn.h"
#include "support/XcbQt.h"
#include "support/TestSupport.h"
#include "ui/panel/FloatingPanelWindow.h"

// Last: Xlib's macros (None, Bool, Status ...) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace sayloom {
namespace {

using test::pumpUntil;
using test::pumpFor;

using test::xcbApplication;

class FloatingPanelFocusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) GTEST_SKIP() << "no X display (run under with-test-services)";
    turn.emplace(name);
    ASSERT_TRUE(turn->held()) << "another test held the display for two minutes";
    if (!(x = XOpenDisplay(nullptr))) GTEST_SKIP() << "no X display (run under with-test-services)";
    root = DefaultRootWindow(x);
    activeAtom = XInternAtom(x, "_NET_ACTIVE_WINDOW", False);
    xcbApplication();
    queue.emplace(std::make_shared<QtMainQueue>());
  }
  void TearDown() override {
    panel.reset();
    field.reset();
    queue.reset();
    if (!x) return;
    XDeleteProperty(x, root, activeAtom);
    XCloseDisplay(x);
  }

  Window focus() {
    Window w = 0;
    int revert = 0;
    XGetInputFocus(x, &w, &revert);
    return w;
  }
  std::optional<Window> activeWindow() {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::optional<Window> result;
    if (XGetWindowProperty(x, root, activeAtom, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
            Success &&
        data && count == 1) {
      result = *reinterpret_cast<Window*>(data);
    }
    if (data) XFree(data);
    return result;
  }
  // Types one key through XTest, as the synthetic paste of a dictation would.
  void type(KeySym key) {
    KeyCode code = XKeysymToKeycode(x, key);
    XTestFakeKeyEvent(x, code, True, CurrentTime);
    XTestFakeKeyEvent(x, code, False, CurrentTime);
    XSync(x, False);
  }

  std::optional<test::DisplayTurn> turn;
  std::optional<test::Installed<MainQueue, QtMainQueue>> queue;
  Display* x = nullptr;
  Window root = 0;
  Atom activeAtom = 0;
  std::unique_ptr<QLineEdit> field;
  std::unique_ptr<FloatingPanel> panel;
};

TEST_F(FloatingPanelFocusTest, FocusActiveWindowAndTypingStayWithTheField) {
  field = std::make_unique<QLineEdit>();
  field->setWindowTitle("dictated into");
  field->setGeometry(100, 100, 300, 40);
  field->show();
  ASSERT_TRUE(pumpUntil([&] { return field->windowHandle() && field->windowHandle()->isExposed(); }));
  Window fieldWindow = field->winId();
  // Play the window manager: give the field the focus and make it active.
  XSetInputFocus(x, fieldWindow, RevertToParent, CurrentTime);
  XChangeProperty(x, root, activeAtom, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&fieldWindow), 1);
  XSync(x, False);
  ASSERT_TRUE(pumpUntil([&] { return field->hasFocus(); }));
  type(XK_a);
  ASSERT_TRUE(pumpUntil([&] { return field->text() == "a"; }));

  panel = FloatingPanelWindow::makePanel();
  auto& window = static_cast<FloatingPanelWindow&>(panel->view());
  auto stillWithTheField = [&](const char* when) {
    SCOPED_TRACE(when);
    XSync(x, False);
    EXPECT_EQ(focus(), fieldWindow);
    EXPECT_EQ(activeWindow(), fieldWindow);
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(QGuiApplication::focusWindow(), field->windowHandle());
  };

  panel->model().setPartialText("Live — pause and it's written · Fn+Ctrl to finish");
  panel->show();
  ASSERT_TRUE(pumpUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
  ASSERT_TRUE(pumpUntil([&] { return window.windowOpacity() == 1.0; }));
  pumpFor(std::chrono::milliseconds(100));
  stillWithTheField("shown");

  // The X side of the promise: override-redirect, and no input hint.
  Window panelWindow = window.winId();
  XWindowAttributes attributes;
  ASSERT_TRUE(XGetWindowAttributes(x, panelWindow, &attributes));
  EXPECT_TRUE(attributes.override_redirect);
  EXPECT_EQ(attributes.map_state, IsViewable);
  if (XWMHints* hints = XGetWMHints(x, panelWindow)) {
    if (hints->flags & InputHint) {
      EXPECT_FALSE(hints->input);
    }
    XFree(hints);
  }

  // Centred, its bottom edge 100 px above the bottom of the 1280 x 800 screen.
  int px = 0, py = 0;
  Window child;
  XTranslateCoordinates(x, panelWindow, root, 0, 0, &px, &py, &child);
  int screenWidth = DisplayWidth(x, DefaultScreen(x));
  int screenHeight = DisplayHeight(x, DefaultScreen(x));
  EXPECT_LE(std::abs(px + attributes.width / 2 - screenWidth / 2), 1);
  EXPECT_EQ(py + attributes.height, screenHeight - 100);

  panel->model().setAudioLevel(0.8f);
  panel->model().setPartialText("Live — pause and it's written · Fn+Ctrl to finish\nand these are the words so far");
  panel->model().setRefining(true);
  pumpFor(std::chrono::milliseconds(150));
  stillWithTheField("updated");
  type(XK_b);
  EXPECT_TRUE(pumpUntil([&] { return field->text() == "ab"; })) << field->text().toStdString();

  panel->hide(0.1);
  ASSERT_TRUE(pumpUntil([&] { return !window.isVisible(); }));
  pumpFor(std::chrono::milliseconds(50));
  stillWithTheField("hidden");
  type(XK_c);
  EXPECT_TRUE(pumpUntil([&] { return field->text() == "abc"; })) << field->text().toStdString();
}

}  // namespace
}  // namespace sayloom
