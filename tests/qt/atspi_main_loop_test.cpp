// The accessibility reads and the permission probes while Qt's event loop
// runs on the main thread, as in the program (Qt's loop runs GLib's default
// main context): a GTK 3 window this project did not write, read several
// times from a fresh process whose first read meets it; the same window
// stopped (SIGSTOP) in the middle; and the audio server stopped while the
// permissions are asked from the main thread. The main loop must never stall
// for more than 50 ms (time spent only waiting for a processor aside), and
// every read must come back.
#include "support/XcbQt.h"

#include <QTimer>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/desktop/AtspiAccessibility.h"
#include "platform/desktop/PermissionProbes.h"
#include "platform/desktop/Workspace.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/qt/QtMainQueue.h"
#include "support/DisplayTurn.h"
#include "support/PulseServer.h"
#include "support/SchedulerTimes.h"
#include "support/TestFieldApp.h"
#include "support/TestSupport.h"
#include "support/platform/FakeWorkspace.h"

namespace sayloom {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kLongestGap = 50ms;

// Runs the Qt event loop until `done` (checked on every turn) or `bound`;
// answers the longest time the thread slept between two turns: the time
// between them less the time it ran and the time it waited for a processor.
// A wait on another process is sleep; a busy machine, or a host that takes
// the processor from this virtual one, is not.
template <class Done>
Clock::duration runLoopUntil(Done done, std::chrono::seconds bound = 30s) {
  QEventLoop loop;
  QTimer tick;
  Clock::time_point last = Clock::now();
  test::SchedulerTimes lastTimes = test::schedulerTimes();
  const Clock::time_point until = last + bound;
  Clock::duration longest{};
  QObject::connect(&tick, &QTimer::timeout, [&] {
    Clock::time_point now = Clock::now();
    test::SchedulerTimes times = test::schedulerTimes();
    longest = std::max(longest, (now - last) - (times.ran - lastTimes.ran) - (times.queued - lastTimes.queued));
    last = now;
    lastTimes = times;
    if (done() || now > until) loop.quit();
  });
  tick.start(5);
  loop.exec();
  return longest;
}

long long ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

class AtspiMainLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) GTEST_SKIP() << "no X display (run under with-test-services)";
    if (std::system("/usr/bin/python3 -c 'import gi; gi.require_version(\"Gtk\", \"3.0\")' 2>/dev/null") != 0) {
      GTEST_SKIP() << "needs python3-gi and gir1.2-gtk-3.0 (scripts/bootstrap)";
    }
    turn.emplace(name);
    ASSERT_TRUE(turn->held());
    test::xcbApplication();
    MainQueue::install(std::make_shared<QtMainQueue>());
  }
  void TearDown() override {
    if (field && stopped) ::kill(field->pid(), SIGCONT);
    field.reset();
    MainQueue::install(nullptr);
  }

  // The GTK window in front, and the tree read through AT-SPI.
  void startGtkField() {
    std::string error;
    field = test::TestFieldApp::start(SAYLOOM_GTK_FIELD, 15000ms, &error);
    ASSERT_TRUE(field) << error;
    ASSERT_TRUE(field->command("front"));
    workspace.emplace(std::make_shared<FakeWorkspace>());
    (*workspace)->setFrontmost(RunningApplication{field->pid(), "Gtk-field", "Gtk-field", field->window()});
    atspi.emplace(std::make_shared<AtspiAccessibility>());
  }

  // What the focused field holds, read as the dictation does (off the main thread).
  static std::optional<std::string> focusedText() {
    auto ax = Accessibility::shared();
    AXElement element = ax->focusedElement();
    if (!element) return std::nullopt;
    return ax->fieldText(element).value;
  }

  std::optional<test::DisplayTurn> turn;
  std::unique_ptr<test::TestFieldApp> field;
  bool stopped = false;
  std::optional<test::Installed<Workspace, FakeWorkspace>> workspace;
  std::optional<test::Installed<Accessibility, AtspiAccessibility>> atspi;
};

TEST_F(AtspiMainLoopTest, AGtkWindowIsReadAgainAndAgainWhileTheMainLoopRuns) {
  startGtkField();
  std::atomic<bool> finished{false};
  std::atomic<int> matched{0};
  std::string last, role;
  std::thread reader([&] {
    // The first read of this process: the window shows up about a second after it starts.
    test::eventually([] { return focusedText().has_value(); }, 20s);
    for (int round = 1; round <= 5; ++round) {
      std::string text = "round " + std::to_string(round) + " ünïcödé";
      if (!field->setText("line", text)) break;
      if (test::eventually([&] { return focusedText() == text; }, 10s)) ++matched;
    }
    auto element = Accessibility::shared()->focusedElement();
    role = element ? Accessibility::shared()->role(element) : "";
    if (field->focus("password")) test::eventually(
        [] {
          auto element = Accessibility::shared()->focusedElement();
          return element && Accessibility::shared()->role(element) == AccessibleRole::passwordText;
        },
        10s);
    element = Accessibility::shared()->focusedElement();
    last = element ? Accessibility::shared()->role(element) : "";
    finished = true;
  });
  auto longest = runLoopUntil([&] { return finished.load(); }, 120s);
  reader.join();
  EXPECT_EQ(matched.load(), 5);
  EXPECT_EQ(role, AccessibleRole::text);
  EXPECT_EQ(last, AccessibleRole::passwordText);
  EXPECT_LE(longest, kLongestGap) << ms(longest) << " ms";
}

TEST_F(AtspiMainLoopTest, AStoppedGtkWindowHoldsUpNeitherTheReadsNorTheMainLoop) {
  startGtkField();
  ASSERT_TRUE(field->setText("line", "before the stop"));
  ASSERT_TRUE(test::eventually([] { return focusedText() == "before the stop"; }, 20s));

  // Stopped in the middle of reads: every read still comes back, with nothing.
  ::kill(field->pid(), SIGSTOP);
  stopped = true;
  std::atomic<bool> finished{false};
  std::atomic<int> answered{0};
  Clock::duration slowest{};
  std::thread reader([&] {
    for (int i = 0; i < 4; ++i) {
      auto start = Clock::now();
      auto text = focusedText();
      slowest = std::max(slowest, Clock::now() - start);
      if (!text) ++answered;
    }
    finished = true;
  });
  auto longest = runLoopUntil([&] { return finished.load(); }, 60s);
  reader.join();
  EXPECT_EQ(answered.load(), 4);
  // One read is bounded by its budget (and a margin) however the application behaves.
  EXPECT_LE(slowest, std::chrono::duration_cast<Clock::duration>(AtspiAccessibility::readBudget +
                                                                  AtspiAccessibility::answerMargin))
      << ms(slowest) << " ms";
  EXPECT_LE(longest, kLongestGap) << ms(longest) << " ms";
}

TEST_F(AtspiMainLoopTest, PermissionsAskedOnTheMainThreadNeverWaitForAStoppedAudioServer) {
  std::unique_ptr<test::PulseServer> server;
  try {
    server = std::make_unique<test::PulseServer>();
  } catch (const std::exception& e) {
    GTEST_SKIP() << "no audio server: " << e.what();
  }
  test::ScopedEnv pulse("PULSE_SERVER", server->address());
  test::Installed<PermissionProbes, LinuxPermissionProbes> probes;
  std::atomic<int> changes{0};
  auto observer = NotificationCenter::shared().addObserver(PermissionProbes::changedNotification, &MainQueue::shared(),
                                                           [&](const NotificationCenter::Notification&) { ++changes; });

  // The General page and the tray icon ask on every appearance and activation.
  ::kill(server->pid(), SIGSTOP);
  int asked = 0;
  auto stoppedAt = Clock::now();
  auto longest = runLoopUntil([&] {
    probes->microphone();
    probes->accessibilityTrusted();
    ++asked;
    return Clock::now() - stoppedAt > 3s;
  });
  EXPECT_GT(asked, 100);
  EXPECT_LE(longest, kLongestGap) << ms(longest) << " ms";

  // Once the server answers again, the answer read in the background shows.
  ::kill(server->pid(), SIGCONT);
  longest = runLoopUntil([&] { return probes->microphone() == PermissionProbes::Authorization::authorized; });
  EXPECT_EQ(probes->microphone(), PermissionProbes::Authorization::authorized);
  EXPECT_GE(changes.load(), 1);
  EXPECT_LE(longest, kLongestGap) << ms(longest) << " ms";
}

}  // namespace
}  // namespace sayloom
