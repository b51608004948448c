// The shell on fakes: start-up, permissions, icon, menu and commands, with a
// pumped main queue, a fake clock and a service table that records its calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/AppDelegate.h"
#include "core/AIConsentHooks.h"
#include "core/AIConsentPrompter.h"
#include "core/AIConsentWindow.h"
#include "core/AppSettings.h"
#include "core/PermissionsManager.h"
#include "core/ServicePreset.h"
#include "platform/desktop/PermissionProbes.h"
#include "platform/desktop/Workspace.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/store/Defaults.h"
#include "platform/store/SecureStore.h"
#include "support/AppFakes.h"
#include "support/TempHome.h"
#include "support/TestSupport.h"
#include "support/platform/FakePermissionProbes.h"
#include "support/platform/FakeSecureStore.h"
#include "support/platform/FakeWorkspace.h"

namespace sayloom {
namespace {

namespace fs = std::filesystem;
using Authorization = PermissionProbes::Authorization;
using State = DictationControl::State;
using Kind = MeetingControl::Phase::Kind;
using test::FakeDictationControl;
using test::FakeMeetingControl;
using test::FakeStatusItem;
using test::ScriptedAlertPresenter;

// A consent-window presenter that shows nothing, so consent questions can be asked and answered in
// tests without a window.
struct NoPresenter : AIConsentWindow::Presenter {
  void open() override {}
  void bringToFront() override {}
  void close() override {}
};

class AppDelegateTest : public test::TempHomeTest {
 protected:
  // Each test starts from a configured, permitted state: shared settings reset, English interface,
  // microphone and speech authorized, accessibility granted, the editor frontmost. Tests then
  // change only what they need.
  AppDelegateTest() {
    AppSettings::resetSharedForTesting();
    Defaults::standard().setString("interfaceLanguage", "en");
    probes->microphoneAnswer = Authorization::authorized;
    probes->speechAnswer = Authorization::authorized;
    probes->accessibility = true;
    workspace->setFrontmost(editor);
    // A static local runs this once per process, so the shared consent window gets its presenter
    // and starts watching only once across all tests.
    static bool watching = [] {
      AIConsentWindow::shared().setPresenter(std::make_shared<NoPresenter>());
      AIConsentWindow::shared().startWatching();
      return true;
    }();
    (void)watching;
    // A session start requested through the consent hook is routed to the fake session, where
    // tests see it as a "start <mode>" call.
    AIConsentHooks::recordingSessionStart.set([this](HotkeyMode mode) { session->start(mode); });
  }
  ~AppDelegateTest() override {
    // The delegate goes first. Any questions still open are then answered no, and the queue is
    // drained so their callbacks run, before the hook and the settings are reset.
    delegate.reset();
    // Questions left open by a test must not reach the next one.
    while (AIConsentPrompter::shared().current()) AIConsentPrompter::shared().answer(false);
    main->runUntilIdle();
    AIConsentHooks::recordingSessionStart.reset();
    AppSettings::resetSharedForTesting();
  }

  // Every service pushes a step string, so tests compare the exact order of calls. The status item
  // is the fixture's shared fake, and the hotkey callbacks are kept so tests can press keys.
  AppServices recordingServices() {
    AppServices s;
    s.log = [this](const std::string& m) { steps.push_back("log " + m); };
    s.prewarmAudio = [this] { steps.push_back("prewarm"); };
    s.makeStatusItem = [this](AppDelegate&) {
      steps.push_back("status item");
      return item;
    };
    s.startHotkeys = [this](HotkeyCallbacks c) {
      steps.push_back("hotkeys");
      hotkeys = std::move(c);
    };
    s.startConsentWatch = [this] { steps.push_back("consent watch"); };
    s.applyMCPSettings = [this] { steps.push_back("mcp"); };
    s.rescheduleVocabularySync = [this] { steps.push_back("vocabulary sync"); };
    s.startNightlyReviewer = [this] { steps.push_back("nightly"); };
    // The counter is captured as a shared pointer and is atomic; tests read it through
    // test::eventually rather than directly after launch.
    s.purgeExpiredHistory = [purges = purges] { ++*purges; };
    s.removeFile = [this](const fs::path& p) { steps.push_back("remove " + p.filename().string()); };
    s.installOnDeviceAssets = [this](const std::string& language) { steps.push_back("assets " + language); };
    // The name is recorded and a real observer is registered on the main queue, so posted
    // notifications reach the delegate's handler when the queue is pumped.
    s.observe = [this](const std::string& name, std::function<void()> handler) {
      steps.push_back("observe " + name);
      return NotificationCenter::shared().addObserver(
          name, &MainQueue::shared(), [handler](const NotificationCenter::Notification&) { handler(); });
    };
    // "-" stands for a call without a page.
    s.showSettings = [this](const std::optional<std::string>& page) { steps.push_back("settings " + page.value_or("-")); };
    s.showSessions = [this] { steps.push_back("sessions"); };
    s.openFolder = [this](const fs::path& folder) { steps.push_back("open " + folder.string()); };
    s.meetingsFolder = [] { return fs::path("/meetings"); };
    s.recentRecordings = [this] { return recordings; };
    s.deleteAllRecordings = [this] { steps.push_back("delete recordings"); };
    s.restoreSystemAudio = [this] { steps.push_back("restore audio"); };
    s.terminate = [this] { steps.push_back("terminate"); };
    s.session = session;
    s.meetings = meetings;
    s.alerts = alerts;
    return s;
  }

  AppDelegate& launch() {
    // Launch runs and then the main queue is drained, so work posted during start-up, such as the
    // deferred icon refresh, has already run when a test looks.
    delegate = std::make_unique<AppDelegate>(recordingServices());
    delegate->applicationDidFinishLaunching();
    main->runUntilIdle();
    return *delegate;
  }

  std::string menuText() { return test::describeMenu(delegate->buildMenu()); }
  // Builds a bare menu item carrying an action and its object, as the menu would hand it to the
  // delegate.
  static MenuItem withObject(MenuAction action, MenuObject object) {
    MenuItem made;
    made.action = action;
    made.object = std::move(object);
    return made;
  }
  void advance(Duration by) {
    // Moves the fake clock and then pumps the queue, so timers due by the new time fire before the
    // test checks.
    clock->advance(by);
    main->runUntilIdle();
  }
  void unconfigured() {
    // A server engine with an empty endpoint: the delegate treats this as nothing configured,
    // shows the warning icon, and opens the settings.
    AppSettings::shared().setSttEngineType(STTEngineType::cloud);
    AppSettings::shared().setSttEndpoint("");
  }
  // A speech server nobody has answered for yet.
  void newServer() {
    // A server engine with an endpoint that no consent answer covers yet, with the language model
    // disabled.
    AppSettings::shared().setSttEngineType(STTEngineType::cloud);
    AppSettings::shared().setSttEndpoint("https://stt.example.com/v1/audio/transcriptions");
    AppSettings::shared().setLlmEnabled(false);
  }

  test::ScopedFakeClock clock;
  test::ScopedMainQueue main;
  test::Installed<SecureStore, FakeSecureStore> keys;
  test::Installed<PermissionProbes, FakePermissionProbes> probes;
  test::Installed<Workspace, FakeWorkspace> workspace;
  // The application frontmost at start; after a consent answer, focus must go back to it.
  RunningApplication editor{4242, "Gedit", "gedit", 7};
  std::shared_ptr<FakeDictationControl> session = std::make_shared<FakeDictationControl>();
  std::shared_ptr<FakeMeetingControl> meetings = std::make_shared<FakeMeetingControl>();
  std::shared_ptr<FakeStatusItem> item = std::make_shared<FakeStatusItem>();
  std::shared_ptr<ScriptedAlertPresenter> alerts = std::make_shared<ScriptedAlertPresenter>();
  std::shared_ptr<std::atomic<int>> purges = std::make_shared<std::atomic<int>>(0);
  std::vector<RecordingArchive::Item> recordings;
  std::vector<std::string> steps;
  // Filled by startHotkeys during launch; tests call its members to simulate key presses.
  HotkeyCallbacks hotkeys;
  std::unique_ptr<AppDelegate> delegate;
};

// --- start-up ---

TEST_F(AppDelegateTest, StartUpRunsItsStepsInOrder) {
  // Icon changes are pushed into the same list, so they interleave with the start-up steps.
  item->onIcon = [this](const StatusIcon& icon) { steps.push_back("icon " + icon.symbol); };
  launch();

  // Pins the full start-up order. "icon mic.fill" appears twice: once before the start-up log line
  // and once after it, from the queued permission check.
  EXPECT_EQ(steps, (std::vector<std::string>{
                       "log applicationDidFinishLaunching", "hotkeys", "prewarm", "status item", "consent watch",
                       // The permission check's icon refresh comes on the next turn of the queue.
                       "mcp", "vocabulary sync", "nightly", "remove llm_cache.db", "remove llm_cache.db-wal",
                       "remove llm_cache.db-shm", "assets mixed", "observe Sayloom.STTError",
                       "observe Sayloom.StateChanged", "observe Sayloom.PermissionsChanged", "icon mic.fill",
                       "log Menu bar app started", "icon mic.fill"}));
  // The purge is counted outside `steps`, and only one purge follows launch.
  EXPECT_TRUE(test::eventually([&] { return purges->load() == 1; }));
  // An already authorized microphone is never requested again.
  EXPECT_EQ(probes->microphoneRequests(), 0);

  // Configured: no settings window, then or later.
  advance(std::chrono::seconds(2));
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "settings -"), 0);
  EXPECT_TRUE(alerts->shown.empty());
}

TEST_F(AppDelegateTest, NothingConfiguredOpensTheSettingsHalfASecondLater) {
  unconfigured();
  launch();
  // The warning icon is already up at launch, before the settings window opens.
  EXPECT_EQ(item->icons.back().symbol, "exclamationmark.triangle.fill");
  // At 499 ms nothing has opened; the settings open at exactly 500 ms.
  advance(std::chrono::milliseconds(499));
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "settings -"), 0);
  advance(std::chrono::milliseconds(1));
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "settings -"), 1);
}

TEST_F(AppDelegateTest, HousekeepingRunsAtLaunchAndEveryTwelveHours) {
  launch();
  // Over 25 hours the purge runs at launch, at hour 12 and at hour 24: three in all.
  for (int hour = 0; hour < 25; ++hour) advance(std::chrono::hours(1));
  EXPECT_TRUE(test::eventually([&] { return purges->load() == 3; }));
  // The short sleep and the second check make sure no fourth purge follows.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(purges->load(), 3);
}

TEST_F(AppDelegateTest, OnlyTheObsoleteCacheFilesThatExistAreRemoved) {
  fs::path folder = tempHome.home() / ".sayloom";
  fs::create_directories(folder);
  std::ofstream(folder / "llm_cache.db-wal") << "x";
  std::ofstream(folder / "sessions.db") << "x";
  AppServices live = AppServices::live();
  delegate = std::make_unique<AppDelegate>([&] {
    auto s = recordingServices();
    // The live file remover replaces the recording one, so removals leave no steps and actually
    // touch the temporary home. Of the three cache names only the -wal file exists; sessions.db is
    // not one of them and must remain.
    s.removeFile = live.removeFile;
    return s;
  }());
  delegate->applicationDidFinishLaunching();
  EXPECT_FALSE(fs::exists(folder / "llm_cache.db-wal"));
  EXPECT_TRUE(fs::exists(folder / "sessions.db"));
  // No queue is drained here, so the last step is still the start-up log line rather than the
  // queued icon refresh.
  EXPECT_EQ(steps.back(), "log Menu bar app started");
}

TEST_F(AppDelegateTest, ReopenShowsTheSettingsAndTerminationRestoresTheAudio) {
  launch();
  // Reopening opens the settings without a page; termination then restores the system audio, as
  // the last step.
  delegate->applicationShouldHandleReopen();
  delegate->applicationWillTerminate();
  EXPECT_EQ(steps.back(), "restore audio");
  EXPECT_EQ(steps[steps.size() - 2], "settings -");
}

// --- permissions ---

struct PermissionCase {
  // One row of the permission table: the label, the engine, the probe answers, the expected alert
  // text and the settings pane expected to open.
  const char* name;
  bool onDevice;
  Authorization microphone;
  Authorization speech;
  const char* text;  // nullptr: no alert
  PermissionsManager::Pane pane;
};

TEST_F(AppDelegateTest, PermissionAlertTable) {
  using Pane = PermissionsManager::Pane;
  // Covers both denied, each one alone, speech denied with a server engine (no alert, and speech
  // never requested), and a microphone still undetermined whose request is refused.
  const PermissionCase cases[] = {
      {"both denied", true, Authorization::denied, Authorization::restricted,
       "Sayloom needs Microphone and Speech Recognition access to record and transcribe your voice.",
       Pane::microphone},
      {"microphone", true, Authorization::restricted, Authorization::authorized,
       "Sayloom needs Microphone access to record.", Pane::microphone},
      {"speech", true, Authorization::authorized, Authorization::denied,
       "Sayloom needs Speech Recognition access to transcribe.", Pane::speechRecognition},
      {"server engine ignores speech", false, Authorization::authorized, Authorization::denied, nullptr,
       Pane::microphone},
      {"microphone asked and refused", false, Authorization::notDetermined, Authorization::authorized,
       "Sayloom needs Microphone access to record.", Pane::microphone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppSettings::resetSharedForTesting();
    // Rows without on-device speech switch to a server engine with a local endpoint.
    if (!c.onDevice) {
      AppSettings::shared().setSttEngineType(STTEngineType::cloud);
      AppSettings::shared().setSttEndpoint("http://127.0.0.1:9/v1/audio/transcriptions");
    }
    auto fresh = std::make_shared<FakePermissionProbes>();
    fresh->microphoneAnswer = c.microphone;
    fresh->speechAnswer = c.speech;
    fresh->accessibility = true;
    PermissionProbes::install(fresh);
    alerts->shown.clear();
    // The first alert is answered with button 0, "Open System Settings", with the suppression box
    // unticked.
    alerts->answers = {{0, false}};
    launch();

    if (c.text == nullptr) {
      EXPECT_TRUE(alerts->shown.empty());
      EXPECT_EQ(fresh->speechRequests(), 0);
      continue;
    }
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].message, "Sayloom needs permission to work");
    EXPECT_EQ(alerts->shown[0].informativeText, c.text);
    EXPECT_EQ(alerts->shown[0].buttons, (std::vector<std::string>{"Open System Settings", "Later"}));
    EXPECT_EQ(fresh->openedAddresses(), std::vector<std::string>{std::string(PermissionsManager::address(c.pane))});
    // For the undetermined microphone the icon is not checked; only the alert and the opened pane
    // are.
    if (c.microphone != Authorization::notDetermined) {
      EXPECT_EQ(item->icons.back().symbol, "mic.slash.fill");
    }

    // Once per run: a later check after a service change shows nothing.
    delegate->selectService(MenuItem{});
    main->runUntilIdle();
    EXPECT_EQ(alerts->shown.size(), 1u);
  }
  // Puts the fixture's own probes back for the rest of the test.
  PermissionProbes::install(probes.get());
}

TEST_F(AppDelegateTest, LaterOpensNothing) {
  probes->microphoneAnswer = Authorization::denied;
  // Button 1 is "Later".
  alerts->answers = {{1, false}};
  launch();
  ASSERT_EQ(alerts->shown.size(), 1u);
  EXPECT_TRUE(probes->openedAddresses().empty());
}

// --- icon ---

TEST_F(AppDelegateTest, IconTable) {
  struct Row {
    const char* name;
    std::function<void()> arrange;
    StatusIcon icon;
  };
  using Tint = StatusIcon::Tint;
  const StatusIcon denied{"mic.slash.fill", "Sayloom — permission denied", false, Tint::red};
  const StatusIcon meeting{"record.circle.fill", "Sayloom — recording a meeting", false, Tint::red};
  const StatusIcon warning{"exclamationmark.triangle.fill", "Sayloom — configuration issue", false, Tint::yellow};
  const StatusIcon recording{"mic.fill", "Sayloom — recording", false, Tint::green};
  const StatusIcon plain{"mic.fill", "Sayloom", true, Tint::none};
  const Row rows[] = {
      {"denied wins over a meeting",
       [&] {
         probes->microphoneAnswer = Authorization::denied;
         meetings->current = {Kind::recording, {}};
       },
       denied},
      {"on-device speech denied", [&] { probes->speechAnswer = Authorization::denied; }, denied},
      {"meeting", [&] { meetings->current = {Kind::recording, {}}; }, meeting},
      {"no accessibility", [&] { probes->accessibility = false; }, warning},
      {"nothing configured", [&] { unconfigured(); }, warning},
      {"recording", [&] { session->currentState = State::recording; }, recording},
      {"refining", [&] { session->currentState = State::refining; }, recording},
      {"idle", [] {}, plain},
  };
  // Launch happens once; each row sets its state and reads statusIcon() directly, with no
  // notification.
  launch();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    row.arrange();
    EXPECT_EQ(delegate->statusIcon(), row.icon);
    // Every row's changes are undone before the next one; restoring the on-device engine also
    // undoes "nothing configured".
    probes->microphoneAnswer = Authorization::authorized;
    probes->speechAnswer = Authorization::authorized;
    probes->accessibility = true;
    meetings->current = {};
    session->currentState = State::idle;
    AppSettings::shared().setSttEngineType(STTEngineType::apple);
  }
}

// Errors come at 0 s and 30 s. The warning must last until 60 s after the latest one, t+90, and
// not end at t+60, which is 60 s after the first.
TEST_F(AppDelegateTest, SpeechErrorWarnsForSixtySecondsFromTheLatest) {
  launch();
  auto symbol = [&] { return item->icons.back().symbol; };
  NotificationCenter::shared().post("Sayloom.STTError");
  main->runUntilIdle();
  EXPECT_EQ(symbol(), "exclamationmark.triangle.fill");
  advance(std::chrono::seconds(30));
  NotificationCenter::shared().post("Sayloom.STTError");
  main->runUntilIdle();
  advance(std::chrono::seconds(30));  // t+60: the first error's refresh finds the second fresh
  EXPECT_EQ(symbol(), "exclamationmark.triangle.fill");
  advance(std::chrono::seconds(29));
  EXPECT_EQ(symbol(), "exclamationmark.triangle.fill");
  advance(std::chrono::seconds(1));  // t+90
  EXPECT_EQ(symbol(), "mic.fill");

  // A state change refreshes the icon and has a kept menu rebuilt.
  session->currentState = State::recording;
  NotificationCenter::shared().post("Sayloom.StateChanged");
  main->runUntilIdle();
  EXPECT_EQ(item->icons.back().tint, StatusIcon::Tint::green);
  // menuUpdates counts rebuilds of the kept menu; one state notification gives exactly one.
  EXPECT_EQ(item->menuUpdates, 1);
}

TEST_F(AppDelegateTest, AnItemWithoutAButtonKeepsItsIcon) {
  // A status item without a button gets no icon at all.
  item->button = false;
  launch();
  EXPECT_TRUE(item->icons.empty());
}

// --- menu ---

TEST_F(AppDelegateTest, MenuSnapshotInEnglish) {
  // Snapshot of the whole English menu. Tabs separate a title from its hotkey hint, pictures are
  // in brackets, action and object follow, ✓ marks checked items, and submenu entries are indented
  // two spaces.
  launch();
  EXPECT_EQ(menuText(),
            "Ready · On this computer · 中英混合 (disabled)\n"
            "---\n"
            "Dictate\tSuper+Ctrl [mic] startMode: <dictate>\n"
            "Rewrite Selection\tSuper+Ctrl+Shift [pencil.and.scribble] startMode: <command>\n"
            "Translate\tSuper+Ctrl+Left Alt [character.bubble] startMode: <translate>\n"
            "Long-form\tSuper+Ctrl+Right Alt [waveform] startMode: <live>\n"
            "Paste Last Result\tCtrl+Alt+V [doc.on.clipboard] pasteLast\n"
            "---\n"
            "Meeting Notes [person.2.wave.2]\n"
            "  Start Meeting toggleMeeting\n"
            "  Show Meeting Notes showMeetingNotes\n"
            "Recent Recordings [waveform.badge.magnifyingglass]\n"
            "  None yet — the last recordings are kept for 7 days (disabled)\n"
            "---\n"
            "Who Listens [ear]\n"
            "  On This Computer (free) selectService: ✓\n"
            "  Groq (free tier) selectService: <groq>\n"
            "  Cloudflare (free tier) selectService: <cloudflare>\n"
            "  OpenAI selectService: <openai>\n"
            "  My tailnet servers selectService: <tailnet>\n"
            "  ---\n"
            "  Custom Server… openSpeechSettings\n"
            "Language [globe]\n"
            "  中英混合 selectLanguage: <mixed> ✓\n"
            "  简体中文 selectLanguage: <zh>\n"
            "  English selectLanguage: <en>\n"
            "  日本語 selectLanguage: <ja>\n"
            "  한국어 selectLanguage: <ko>\n"
            "---\n"
            "Past & Knowledge… [clock.arrow.circlepath] openSessions\n"
            "Settings… [gearshape] openSettings key:,\n"
            "---\n"
            "Quit Sayloom terminate: key:q\n");
}

TEST_F(AppDelegateTest, MenuSnapshotInChinese) {
  // The same menu with the interface in Chinese: the preset service names and the language names
  // stay as they are, everything else is translated.
  Defaults::standard().setString("interfaceLanguage", "zh");
  launch();
  EXPECT_EQ(menuText(),
            "静候开口 · 本机倾听 · 中英混合 (disabled)\n"
            "---\n"
            "开口即成文\tSuper+Ctrl [mic] startMode: <dictate>\n"
            "改写所选\tSuper+Ctrl+Shift [pencil.and.scribble] startMode: <command>\n"
            "中英互译\tSuper+Ctrl+Left Alt [character.bubble] startMode: <translate>\n"
            "长谈不断\tSuper+Ctrl+Right Alt [waveform] startMode: <live>\n"
            "再贴上一句\tCtrl+Alt+V [doc.on.clipboard] pasteLast\n"
            "---\n"
            "会中笔录 [person.2.wave.2]\n"
            "  开始录会 toggleMeeting\n"
            "  翻看纪要 showMeetingNotes\n"
            "最近的声音 [waveform.badge.magnifyingglass]\n"
            "  还没有——最近的录音会留 7 天 (disabled)\n"
            "---\n"
            "谁来倾听 [ear]\n"
            "  本机倾听（免费） selectService: ✓\n"
            "  Groq (free tier) selectService: <groq>\n"
            "  Cloudflare (free tier) selectService: <cloudflare>\n"
            "  OpenAI selectService: <openai>\n"
            "  My tailnet servers selectService: <tailnet>\n"
            "  ---\n"
            "  自备服务… openSpeechSettings\n"
            "你说的语言 [globe]\n"
            "  中英混合 selectLanguage: <mixed> ✓\n"
            "  简体中文 selectLanguage: <zh>\n"
            "  English selectLanguage: <en>\n"
            "  日本語 selectLanguage: <ja>\n"
            "  한국어 selectLanguage: <ko>\n"
            "---\n"
            "过往与知识… [clock.arrow.circlepath] openSessions\n"
            "设置… [gearshape] openSettings key:,\n"
            "---\n"
            "暂别Sayloom terminate: key:q\n");
}

// Counts the checked items at one level of a menu.
int countChecked(const std::vector<MenuItem>& items) {
  int n = 0;
  for (const auto& i : items) n += i.checked ? 1 : 0;
  return n;
}

// Returns the first item whose title starts with `prefix`. On a miss it records a failure and
// returns a static empty item, so the calling test can go on.
const MenuItem& titled(const std::vector<MenuItem>& menu, const std::string& prefix) {
  for (const auto& i : menu) {
    if (i.title.rfind(prefix, 0) == 0) return i;
  }
  static const MenuItem none;
  ADD_FAILURE() << "no item " << prefix;
  return none;
}

// Each row checks the status line (state · service · language) and that exactly one service is
// marked.
TEST_F(AppDelegateTest, StatusLineAndMarksFollowTheState) {
  launch();
  auto& settings = AppSettings::shared();
  struct Row {
    const char* name;
    std::function<void()> arrange;
    std::string line;
    std::string marked;  // the one service marked
  };
  const Row rows[] = {
      {"recording", [&] { session->currentState = State::recording; }, "Listening · On this computer · 中英混合",
       "On This Computer (free)"},
      {"refining", [&] { session->currentState = State::refining; }, "Writing · On this computer · 中英混合",
       "On This Computer (free)"},
      {"preset",
       [&] {
         settings.setSttEngineType(STTEngineType::cloud);
         settings.setSttEndpoint(ServicePreset::groq().sttEndpoint);
       },
       "Ready · Groq (free tier) · 中英混合", "Groq (free tier)"},
      {"edited by hand",
       [&] {
         settings.setSttEngineType(STTEngineType::cloud);
         settings.setSttEndpoint("https://my.example.com/v1/audio/transcriptions");
       },
       "Ready · Custom server · 中英混合", "Custom Server…"},
      {"unconfigured", [&] { unconfigured(); }, "Setup needed · Custom server · 中英混合", "Custom Server…"},
      {"unknown language", [&] { settings.setSelectedLanguage("de"); }, "Ready · On this computer · de",
       "On This Computer (free)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    row.arrange();
    auto menu = delegate->buildMenu();
    EXPECT_EQ(menu[0].title, row.line);
    const auto& services = titled(menu, "Who Listens").submenu;
    EXPECT_EQ(countChecked(services), 1);
    for (const auto& s : services) {
      if (s.checked) {
        EXPECT_EQ(s.title, row.marked);
      }
    }
    // An unknown language code is shown as it is and marks no language at all.
    if (std::string(row.name) == "unknown language") {
      EXPECT_EQ(countChecked(titled(menu, "Language").submenu), 0);
    }
    // Each row's state is undone before the next row.
    session->currentState = State::idle;
    settings.setSttEngineType(STTEngineType::apple);
    settings.setSelectedLanguage("mixed");
  }
}

TEST_F(AppDelegateTest, RecordingReplacesTheModesWithStop) {
  launch();
  session->currentState = State::recording;
  auto menu = delegate->buildMenu();
  // While recording, the four mode items collapse into one Stop item, so Paste Last Result moves
  // up to index 3.
  EXPECT_EQ(menu[2].displayTitle(), "Stop Recording\tSuper+Ctrl");
  EXPECT_EQ(menu[2].action, MenuAction::toggleRecording);
  EXPECT_EQ(menu[2].symbol, "stop.circle.fill");
  EXPECT_EQ(menu[3].title, "Paste Last Result");
  session->currentState = State::refining;
  // Refining brings the modes back.
  EXPECT_EQ(delegate->buildMenu()[2].title, "Dictate");
}

TEST_F(AppDelegateTest, RecentRecordings) {
  launch();
  auto at = Clock::shared().now();
  // Twenty-five recordings; only the first 20 are listed, kept in the order given.
  for (int i = 0; i < 25; ++i) {
    RecordingArchive::Item kept;
    kept.id = "R" + std::to_string(i);
    kept.date = at;
    kept.seconds = 4.4;
    if (i == 0) kept.text = std::string(37, 'a');
    if (i == 1) kept.text = "Short one";
    if (i == 2) kept.text = std::string(36, 'b');
    recordings.push_back(kept);
  }
  auto recent = delegate->recentRecordingsItem();
  // The label helper strips everything up to the first two-space gap in the title.
  ASSERT_EQ(recent.submenu.size(), 23u);  // 20, separator, hint, delete
  auto label = [&](size_t i) { return recent.submenu[i].title.substr(recent.submenu[i].title.find("  ") + 2); };
  // Text longer than 36 characters is cut to 36 plus an ellipsis: 37 a's become 36 a's and "…",
  // while exactly 36 b's stay whole. A recording with no text shows its 4.4 seconds as 4 s.
  EXPECT_EQ(label(0), std::string(36, 'a') + "…");
  EXPECT_EQ(label(1), "Short one");
  EXPECT_EQ(label(2), std::string(36, 'b'));
  EXPECT_EQ(label(3), "⚠︎ not transcribed (4 s)");
  EXPECT_EQ(std::get<RecordingArchive::Item>(recent.submenu[19].object).id, "R19");
  EXPECT_EQ(recent.submenu[21].title, "Pick one to transcribe it again (copied to clipboard)");
  EXPECT_FALSE(recent.submenu[21].enabled);
  EXPECT_EQ(recent.submenu[22].action, MenuAction::deleteRecordings);

  // The interface language is read again each time the item is built.
  Defaults::standard().setString("interfaceLanguage", "zh");
  auto chinese = delegate->recentRecordingsItem();
  EXPECT_EQ(chinese.submenu[3].title.substr(chinese.submenu[3].title.find("  ") + 2), "⚠︎ 尚未识别（4 秒）");
}

TEST_F(AppDelegateTest, MeetingPhases) {
  launch();
  // A recording meeting titles the item with its start time and offers two entries, the first one
  // stopping and writing the notes.
  meetings->current = {Kind::recording, Clock::shared().now()};
  auto item = titled(delegate->buildMenu(), "Meeting");
  EXPECT_EQ(item.title.rfind("Meeting: recording since ", 0), 0u);
  ASSERT_EQ(item.submenu.size(), 2u);
  EXPECT_EQ(item.submenu[0].title, "Stop — Write the Notes");

  // While the notes are being written, only "Show Meeting Notes" remains.
  meetings->current = {Kind::writing, {}};
  item = titled(delegate->buildMenu(), "Meeting");
  EXPECT_EQ(item.title, "Meeting: writing the notes…");
  ASSERT_EQ(item.submenu.size(), 1u);
  EXPECT_EQ(item.submenu[0].title, "Show Meeting Notes");

  // Without a meeting recorder there is no meeting item at all.
  delegate = std::make_unique<AppDelegate>([&] {
    auto s = recordingServices();
    s.meetings = nullptr;
    return s;
  }());
  for (const auto& i : delegate->buildMenu()) EXPECT_EQ(i.title.find("Meeting"), std::string::npos);
}

// --- commands ---

TEST_F(AppDelegateTest, NothingToAskStartsInsideTheAskAndClearsTheReturn) {
  launch();
  hotkeys.onHotkeyDown(HotkeyMode::translate);
  EXPECT_EQ(session->calls, std::vector<std::string>{"start translate"});
  EXPECT_FALSE(AIConsentWindow::shared().returnTo());
  EXPECT_FALSE(AIConsentPrompter::shared().current());

  // While recording, any mode stops.
  hotkeys.onHotkeyDown(HotkeyMode::command);
  EXPECT_EQ(session->calls.back(), "stop");
  // While refining, a press reaches the controller, which starts nothing.
  hotkeys.onHotkeyDown(HotkeyMode::dictate);
  EXPECT_EQ(session->calls.back(), "start dictate");
  EXPECT_EQ(session->currentState, State::refining);

  // A mode change while held is passed through as "mode <mode>".
  hotkeys.onModeChange(HotkeyMode::amend);
  EXPECT_EQ(session->calls.back(), "mode amend");
}

TEST_F(AppDelegateTest, ANewServiceStartsAfterTheAnswerOnceTheEditorIsBack) {
  // A server nobody has answered for: starting a mode asks first, records the editor as the return
  // target, and starts nothing yet.
  newServer();
  launch();
  delegate->startMode(withObject(MenuAction::startMode, HotkeyMode::live));
  main->runUntilIdle();
  ASSERT_TRUE(AIConsentPrompter::shared().current());
  EXPECT_EQ(AIConsentWindow::shared().returnTo(), editor);
  EXPECT_TRUE(session->calls.empty());

  // The consent window takes the focus from the editor.
  RunningApplication self{Workspace::currentProcessIdentifier(), "Sayloom", "sayloom", 9};
  workspace->setFrontmost(self);  // the consent window took the focus
  // After the answer, a denial included, the live mode starts and the editor is activated exactly
  // once.
  AIConsentPrompter::shared().answer(false);  // a denial still starts
  main->runUntilIdle();
  EXPECT_EQ(session->calls, std::vector<std::string>{"start live"});
  EXPECT_EQ(workspace->activations(), std::vector<RunningApplication>{editor});

  // Items without a mode do nothing.
  session->currentState = State::idle;
  // A menu item carrying no mode does nothing.
  delegate->startMode(MenuItem{});
  EXPECT_EQ(session->calls.size(), 1u);
}

TEST_F(AppDelegateTest, ChoosingAService) {
  launch();
  auto& settings = AppSettings::shared();
  // A preset with new services switches and asks.
  delegate->perform(withObject(MenuAction::selectService, std::string("openai")));
  main->runUntilIdle();
  EXPECT_EQ(settings.sttEndpoint(), ServicePreset::openAI().sttEndpoint);
  EXPECT_TRUE(AIConsentPrompter::shared().current());
  while (AIConsentPrompter::shared().current()) AIConsentPrompter::shared().answer(true);
  EXPECT_EQ(delegate->buildMenu()[0].title, "Ready · OpenAI · 中英混合");

  // An id no preset has falls back to the on-device engine and asks nothing.
  delegate->perform(withObject(MenuAction::selectService, std::string("nope")));
  main->runUntilIdle();
  EXPECT_EQ(settings.sttEngineType(), STTEngineType::apple);
  EXPECT_EQ(settings.sttEndpoint(), ServicePreset::openAI().sttEndpoint);
  EXPECT_FALSE(AIConsentPrompter::shared().current());
}

TEST_F(AppDelegateTest, PasteLast) {
  launch();
  session->last = "hello";
  // From the menu, pasting waits 200 ms: nothing at 199 ms, then the send is cancelled and the
  // text pasted at 200 ms.
  delegate->perform(withObject(MenuAction::pasteLast, {}));
  main->runUntilIdle();
  EXPECT_TRUE(session->calls.empty());
  advance(std::chrono::milliseconds(199));
  EXPECT_TRUE(session->calls.empty());
  advance(std::chrono::milliseconds(1));
  EXPECT_EQ(session->calls, (std::vector<std::string>{"cancel send", "paste hello"}));

  // The hotkey pastes at once; with nothing to paste it shows the toast.
  session->calls.clear();
  session->last.reset();
  // The hotkey pastes without that delay; with nothing to paste it shows a toast, its text and
  // number given in the expected call.
  hotkeys.onPasteLast();
  EXPECT_EQ(session->calls, std::vector<std::string>{"toast Nothing to paste yet 1.2"});

  // Not while a dictation runs.
  session->calls.clear();
  session->last = "x";
  // While a dictation is recording, the hotkey does nothing at all.
  session->currentState = State::recording;
  hotkeys.onPasteLast();
  EXPECT_TRUE(session->calls.empty());
}

TEST_F(AppDelegateTest, MeetingNoticeCancelWithDontShowAgain) {
  launch();
  // Button 1, Cancel, with "Don't show again" ticked: nothing starts, but the setting that hides
  // the notice is stored.
  alerts->answers = {{1, true}};
  delegate->toggleMeeting();
  ASSERT_EQ(alerts->shown.size(), 1u);
  EXPECT_EQ(alerts->shown[0].message, "Recording other people? Let them know and get their consent first.");
  EXPECT_EQ(alerts->shown[0].buttons, (std::vector<std::string>{"Start Recording", "Cancel"}));
  EXPECT_EQ(alerts->shown[0].suppressionText, "Don't show again");
  EXPECT_EQ(meetings->starts, 0);
  EXPECT_EQ(Defaults::standard().getBool(AppDelegate::kMeetingNoticeHiddenKey), true);

  // With the notice hidden, the next toggle starts the meeting straight away.
  delegate->toggleMeeting();  // no notice now
  EXPECT_EQ(alerts->shown.size(), 1u);
  EXPECT_EQ(meetings->starts, 1);

  // The fake meeting is now recording, so a toggle stops it.
  delegate->toggleMeeting();  // recording: stop, then only the notes
  EXPECT_EQ(meetings->stops, 1);
  EXPECT_EQ(titled(delegate->buildMenu(), "Meeting").submenu.size(), 1u);
}

TEST_F(AppDelegateTest, AMeetingThatCannotStartIsReported) {
  launch();
  meetings->startProblem = "No microphone";
  // The notice is answered with button 0, Start Recording; the fake's start problem then produces
  // a second alert, a warning that carries the problem text.
  alerts->answers = {{0, false}};
  delegate->toggleMeeting();
  ASSERT_EQ(alerts->shown.size(), 2u);
  EXPECT_EQ(alerts->shown[1].style, Alert::Style::warning);
  EXPECT_EQ(alerts->shown[1].message, "Could not start the meeting");
  EXPECT_EQ(alerts->shown[1].informativeText, "No microphone");
}

TEST_F(AppDelegateTest, OtherCommands) {
  launch();
  // Start-up steps are cleared so that only the commands' steps are compared.
  steps.clear();
  RecordingArchive::Item kept;
  kept.id = "ABC";
  delegate->perform(withObject(MenuAction::retranscribe, kept));
  // A retranscribe whose object is not a recording does nothing; only the first one reaches the
  // session.
  delegate->perform(withObject(MenuAction::retranscribe, std::string("not an item")));
  delegate->perform(withObject(MenuAction::selectLanguage, std::string("ja")));
  delegate->perform(withObject(MenuAction::deleteRecordings, {}));
  delegate->perform(withObject(MenuAction::openSpeechSettings, {}));
  delegate->perform(withObject(MenuAction::openSettings, {}));
  delegate->perform(withObject(MenuAction::openSessions, {}));
  delegate->perform(withObject(MenuAction::showMeetingNotes, {}));
  delegate->perform(withObject(MenuAction::terminate, {}));
  // Waits up to 5 s for six steps, because opening the meetings folder is recorded after all the
  // others, even after terminate.
  EXPECT_TRUE(main->runUntil([&] { return steps.size() == 6; }, std::chrono::seconds(5)));

  EXPECT_EQ(session->calls, std::vector<std::string>{"retranscribe ABC"});
  EXPECT_EQ(AppSettings::shared().selectedLanguage(), "ja");
  EXPECT_EQ(steps, (std::vector<std::string>{"delete recordings", "settings speech", "settings -", "sessions",
                                             "terminate", "open /meetings"}));
}

}  // namespace
}  // namespace sayloom
