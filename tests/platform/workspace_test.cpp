/*
 * Tests the workspace that reports the front application and activates others, first the fake and
 * then the X11 form. Activations subscribes to the workspace's activation notification and
 * collects each posted application under a mutex, because notifications may arrive off the test
 * thread. For X11, the fixture acts as window manager on the test display. makeWindow gives each
 * window a pid and a class hint and rewrites the root's client list, and makeActive sets the
 * active-window property, which X11Workspace reads as the front application and reports as
 * activations. The DisplayTurn held for the fixture's life keeps other tests off the display.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/DisplayTurn.h"
#include "support/platform/FakeWorkspace.h"
#include "platform/desktop/X11Workspace.h"
#include "support/TestSupport.h"

// Last: Xlib's macros (None, Bool, Status ...) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "support/TestDisplay.h"

namespace sayloom {
namespace {

using test::DisplayTurn;

// The class name is built from the pid, so apps differ in class as well as pid; app(10) is {10,
// "Class10", "name", 3}.
RunningApplication app(pid_t pid) { return {pid, "Class" + std::to_string(pid), "name", 3}; }

class Activations {
 public:
  // Each notification's userInfo is decoded back into an application; a failed decode is kept as
  // nullopt rather than dropped, so a bad payload shows in seen().
  explicit Activations(Workspace& workspace)
      : observer_(workspace.notificationCenter().addObserver(
            Workspace::didActivateApplicationNotification, nullptr,
            [this](const NotificationCenter::Notification& note) {
              std::lock_guard lock(mutex_);
              seen_.push_back(Workspace::applicationFrom(note.userInfo));
            })) {}
  std::vector<std::optional<RunningApplication>> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  // Mutable so that the const seen() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::optional<RunningApplication>> seen_;
  // Declared last, so it is constructed after mutex_ and seen_, which its callback uses.
  NotificationCenter::Observer observer_;
};

TEST(FakeWorkspace, ActivationsMoveTheFrontAndNotify) {
  FakeWorkspace workspace;
  Activations activations(workspace);
  EXPECT_FALSE(workspace.frontmostApplication());
  workspace.setFrontmost(app(10));
  EXPECT_TRUE(workspace.isActive(app(10)));
  // setFrontmost moves the front without posting; only activate notifies.
  EXPECT_TRUE(activations.seen().empty());

  EXPECT_TRUE(workspace.activate(app(20)));
  EXPECT_TRUE(workspace.isActive(app(20)));
  ASSERT_EQ(activations.seen().size(), 1u);
  EXPECT_EQ(activations.seen()[0], app(20));

  workspace.setActivationWorks(false);  // the application has quit
  EXPECT_FALSE(workspace.activate(app(10)));
  EXPECT_TRUE(workspace.isActive(app(20)));
  // activations() lists every request, the failed one for app(10) included, although the front
  // stayed at app(20).
  EXPECT_EQ(workspace.activations(), (std::vector<RunningApplication>{app(20), app(10)}));
}

TEST(Workspace, UserInfoRoundTripAndBadValues) {
  EXPECT_EQ(Workspace::applicationFrom(Workspace::userInfo(app(77))), app(77));
  // Rejected in turn: no pid, zero pid, negative pid, a pid given as a string, and an array
  // instead of an object.
  for (const char* text : {R"({})", R"({"pid":0})", R"({"pid":-4})", R"({"pid":"12"})", R"([1])"}) {
    EXPECT_FALSE(Workspace::applicationFrom(nlohmann::json::parse(text))) << text;
  }
}

TEST(X11Workspace, WithoutADisplayNothingIsInFront) {
  // DISPLAY is unset for this scope, so X11Workspace cannot connect and every query answers empty
  // or false.
  test::ScopedEnv display("DISPLAY", std::nullopt);
  X11Workspace workspace;
  EXPECT_FALSE(workspace.isConnected());
  EXPECT_FALSE(workspace.frontmostApplication());
  EXPECT_FALSE(workspace.activate(app(10)));
}

// The test plays the window manager on the virtual display: it owns the
// windows, keeps _NET_ACTIVE_WINDOW and _NET_CLIENT_LIST on the root window,
// and receives the activation requests.
class X11WorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) GTEST_SKIP() << "no X display (run under with-test-services)";
    turn.emplace(name);
    ASSERT_TRUE(turn->held()) << "another test held the display for two minutes";
    if (!(wm = test::openTestDisplay())) GTEST_SKIP() << "no X display (run under with-test-services)";
    root = DefaultRootWindow(wm);
    activeAtom = XInternAtom(wm, "_NET_ACTIVE_WINDOW", False);
    pidAtom = XInternAtom(wm, "_NET_WM_PID", False);
    clientListAtom = XInternAtom(wm, "_NET_CLIENT_LIST", False);
  }
  void TearDown() override {
    if (!wm) return;
    XDeleteProperty(wm, root, activeAtom);
    XDeleteProperty(wm, root, clientListAtom);
    for (Window w : windows) XDestroyWindow(wm, w);
    XCloseDisplay(wm);
  }

  Window makeWindow(unsigned long pid, const char* cls) {
    Window w = XCreateSimpleWindow(wm, root, 0, 0, 10, 10, 0, 0, 0);
    // One 32-bit CARDINAL; Xlib passes format-32 property data as an array of long, hence the
    // unsigned long.
    XChangeProperty(wm, w, pidAtom, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
    XClassHint hint{const_cast<char*>("instance"), const_cast<char*>(cls)};
    XSetClassHint(wm, w, &hint);
    windows.push_back(w);
    // Converted to unsigned long for format 32, and the whole list is rewritten so that it names
    // every window made so far.
    std::vector<unsigned long> list(windows.begin(), windows.end());
    XChangeProperty(wm, root, clientListAtom, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
    // XSync flushes the properties before a workspace on its own connection reads them.
    XSync(wm, False);
    return w;
  }
  void makeActive(Window w) {
    unsigned long value = w;
    XChangeProperty(wm, root, activeAtom, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
    XSync(wm, False);
  }

  std::optional<DisplayTurn> turn;  // first in, last out: held until the display is closed
  Display* wm = nullptr;
  Window root = None;
  Atom activeAtom = None, pidAtom = None, clientListAtom = None;
  std::vector<Window> windows;
};

TEST_F(X11WorkspaceTest, FrontApplicationAndActivationEvents) {
  Window editor = makeWindow(4242, "Gedit");
  Window editorSecond = makeWindow(4242, "Gedit");
  Window terminal = makeWindow(5353, "XTerm");
  makeActive(editor);

  X11Workspace workspace;
  ASSERT_TRUE(workspace.isConnected());
  auto front = workspace.frontmostApplication();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->processIdentifier, 4242);
  // bundleIdentifier comes from the class part of the class hint, and localizedName from the
  // instance part.
  EXPECT_EQ(front->bundleIdentifier, "Gedit");
  EXPECT_EQ(front->localizedName, "instance");
  EXPECT_EQ(front->window, editor);

  Activations activations(workspace);
  makeActive(terminal);
  // Activation events reach the workspace on its own connection, so poll until the count moves.
  ASSERT_TRUE(test::eventually([&] { return activations.seen().size() == 1; }));
  EXPECT_EQ(activations.seen()[0]->processIdentifier, 5353);
  EXPECT_TRUE(workspace.isActive(RunningApplication{5353, "", "", 0}));

  // Another window of the same application is no new activation. (Changes
  // are read when their event arrives, so quick flips may merge: wait.)
  makeActive(editor);
  ASSERT_TRUE(test::eventually([&] { return activations.seen().size() == 2; }));
  EXPECT_EQ(activations.seen()[1]->processIdentifier, 4242);
  makeActive(editorSecond);
  makeActive(terminal);
  // Waits for at least three and then requires exactly three: a fourth would mean the switch to
  // editorSecond, same pid 4242, was taken for an activation.
  ASSERT_TRUE(test::eventually([&] { return activations.seen().size() >= 3; }));
  EXPECT_EQ(activations.seen().size(), 3u);
  EXPECT_EQ(activations.seen()[2]->processIdentifier, 5353);
}

TEST_F(X11WorkspaceTest, KnownWindowClassesReportTheirBundleIdentifier) {
  makeActive(makeWindow(4242, "Code"));
  X11Workspace workspace;
  auto front = workspace.frontmostApplication();
  ASSERT_TRUE(front);
  // A known window class is mapped to a bundle identifier instead of passing through unchanged, as
  // Gedit did above.
  EXPECT_EQ(front->bundleIdentifier, "com.microsoft.VSCode");
  EXPECT_EQ(front->localizedName, "instance");
}

TEST_F(X11WorkspaceTest, ActivationAsksTheWindowManager) {
  Window editor = makeWindow(4242, "Gedit");
  Window terminal = makeWindow(5353, "XTerm");
  makeActive(terminal);
  // With SubstructureRedirect selected on the root, the test acts as window manager, so the
  // activation client message is delivered to this connection.
  XSelectInput(wm, root, SubstructureRedirectMask);
  XSync(wm, False);

  X11Workspace workspace;
  // The window it was seen by is gone: any other window of the process will do.
  EXPECT_TRUE(workspace.activate(RunningApplication{4242, "Gedit", "instance", 999999}));
  // No window carries pid 6464, so there is nothing to activate.
  EXPECT_FALSE(workspace.activate(RunningApplication{6464, "", "", 0}));

  XEvent event{};
  ASSERT_TRUE(test::eventually([&] {
    return XCheckTypedWindowEvent(wm, editor, ClientMessage, &event) == True;
  }));
  // The request uses _NET_ACTIVE_WINDOW as its message type and is addressed to the chosen window.
  EXPECT_EQ(event.xclient.message_type, activeAtom);
}

TEST_F(X11WorkspaceTest, VanishedWindowsAreNoFrontApplication) {
  Window gone = makeWindow(4242, "Gedit");
  makeActive(gone);
  XDestroyWindow(wm, gone);
  // The active-window property still names the destroyed window; windows is cleared so that
  // TearDown does not destroy it again.
  windows.clear();
  XSync(wm, False);
  X11Workspace workspace;
  EXPECT_FALSE(workspace.frontmostApplication());
  // Has no pid property and is not in the client list: even when active, it is no application.
  Window nopid = XCreateSimpleWindow(wm, root, 0, 0, 10, 10, 0, 0, 0);
  windows.push_back(nopid);
  makeActive(nopid);
  EXPECT_FALSE(workspace.frontmostApplication());
}

}  // namespace
}  // namespace sayloom
