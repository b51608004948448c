// The `sayloom` program as users run it, on the test display with a tray
// host (trayer) started by the test: start-up, a second start handing over
// to the first, and SIGTERM ending it cleanly. And termination unmuting the
// output that a dictation muted, on a private audio server.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "app/AppDelegate.h"
#include "audio/SystemAudioMuter.h"
#include "platform/audio/AudioMixer.h"
#include "support/ChildProcess.h"
#include "support/PulseServer.h"
#include "support/TempHome.h"
#include "support/TestSupport.h"

namespace sayloom {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildProcess;

bool onPath(const char* program) {
  std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Whether a tray host owns the system tray selection of screen 0.
bool trayOwned() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  Atom selection = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
  bool owned = XGetSelectionOwner(display, selection) != None;
  XCloseDisplay(display);
  return owned;
}

class SayloomProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the test display (scripts/with-test-services)";
    if (!onPath("trayer")) GTEST_SKIP() << "needs trayer";
    folder = fs::temp_directory_path() / ("sayloom-program-" + std::to_string(::getpid()));
    fs::create_directories(folder / "home");
    fs::create_directories(folder / "run");
    fs::permissions(folder / "run", fs::perms::owner_all);
    environment = {
        {"HOME", (folder / "home").string()},
        {"XDG_CONFIG_HOME", (folder / "home/.config").string()},
        {"XDG_DATA_HOME", (folder / "home/.local/share").string()},
        {"XDG_RUNTIME_DIR", (folder / "run").string()},
        {"QT_QPA_PLATFORM", "xcb"},
        {"SAYLOOM_TEST", std::nullopt},
    };
  }
  void TearDown() override {
    tray.reset();
    if (!folder.empty()) fs::remove_all(folder);
  }

  void startTray() {
    if (trayOwned()) return;  // another test's tray host serves as well
    tray = std::make_unique<ChildProcess>(
        std::vector<std::string>{"trayer", "--edge", "top", "--SetDockType", "true"}, ChildProcess::Environment{},
        folder / "trayer");
    ASSERT_TRUE(test::eventually([] { return trayOwned(); }, 10s)) << "trayer did not take the tray";
  }

  std::unique_ptr<ChildProcess> start(const std::string& name, std::vector<std::string> args = {}) {
    args.insert(args.begin(), SAYLOOM_PROGRAM);
    return std::make_unique<ChildProcess>(args, environment, folder / name);
  }

  fs::path folder;
  ChildProcess::Environment environment;
  std::unique_ptr<ChildProcess> tray;
};

TEST_F(SayloomProgramTest, StartsInTheTrayHandsOverASecondStartAndEndsOnSigterm) {
  startTray();
  auto first = start("first");
  ASSERT_TRUE(first->waitForError("Menu bar app started", 20000ms)) << first->standardError();
  std::string log = first->standardError();
  EXPECT_LT(log.find("applicationDidFinishLaunching"), log.find("Menu bar app started"));
  EXPECT_NE(log.find("System tray available"), std::string::npos) << log;
  EXPECT_TRUE(fs::exists(folder / "run" / "sayloom.sock"));

  auto second = start("second");
  auto status = second->wait(20000ms);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << second->standardError();
  EXPECT_EQ(second->standardError().find("applicationDidFinishLaunching"), std::string::npos);
  EXPECT_TRUE(first->waitForError("Reopen requested", 10000ms)) << first->standardError();

  first->signal(SIGTERM);
  status = first->wait(20000ms);
  ASSERT_TRUE(status) << "still running after SIGTERM";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << first->standardError();
  EXPECT_FALSE(fs::exists(folder / "run" / "sayloom.sock"));
}

TEST_F(SayloomProgramTest, SigintEndsItLikeQuit) {
  auto program = start("alone");
  ASSERT_TRUE(program->waitForError("Menu bar app started", 20000ms)) << program->standardError();
  program->signal(SIGINT);
  auto status = program->wait(20000ms);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

TEST(SayloomTerminationTest, TerminationUnmutesTheOutputADictationMuted) {
  std::unique_ptr<test::PulseServer> server;
  try {
    server = std::make_unique<test::PulseServer>();
  } catch (const std::exception& e) {
    GTEST_SKIP() << "no audio server: " << e.what();
  }
  test::ScopedEnv pulse("PULSE_SERVER", server->address());
  AudioMixer::install(nullptr);
  SystemAudioMuter::mute();
  ASSERT_EQ(server->sinkMute(), "yes");

  AppServices services;
  services.restoreSystemAudio = AppServices::live().restoreSystemAudio;
  AppDelegate delegate(std::move(services));
  delegate.applicationWillTerminate();
  EXPECT_EQ(server->sinkMute(), "no");
  AudioMixer::install(nullptr);
}

}  // namespace
}  // namespace sayloom
