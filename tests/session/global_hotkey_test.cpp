// The hotkey monitor on a synthetic feed: which calls reach the session for
// each sequence of keys, clicks and flag states.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/desktop/KeyMap.h"
#include "session/GlobalHotkey.h"
#include "support/TestSupport.h"
#include "support/platform/FakeGlobalInput.h"
#include "support/platform/FakeModifierState.h"

namespace sayloom {
namespace {

using namespace keymap;
// One-letter aliases for the modifier flag bits. Each flagsChanged call below spells out the whole
// flag state after that key, e.g. F | C once Fn and Control are both down.
constexpr std::uint64_t F = fnFlag, C = controlFlag, S = shiftFlag, O = optionFlag, M = commandFlag;
// An ordinary letter key with no hotkey meaning, used where plain typing is needed.
constexpr std::uint16_t letterA = unnamedKeyBase | 38;

// Records every call in order, as short words; the flags are set by the test.
class Recorder final : public HotkeyTarget {
 public:
  // These are the five states the monitor consults when it routes an event. Rows of the routing
  // table set them before playing keys.
  std::atomic<int> injecting{0};
  std::atomic<bool> refining{false}, recording{false}, pending{false}, firing{false};

  int injectingFlag() const override { return injecting; }
  bool refiningFlag() const override { return refining; }
  bool recordingFlag() const override { return recording; }
  bool pendingFlag() const override { return pending; }
  bool firingOwnEnterFlag() const override { return firing; }

  void onHotkeyDown(HotkeyMode mode) override { add("down:" + std::string(toString(mode))); }
  void onHotkeyUp() override { add("up"); }
  void onModeChange(HotkeyMode mode) override { add("mode:" + std::string(toString(mode))); }
  void onPasteLast() override { add("pasteLast"); }
  void cancel() override { add("cancel"); }
  void userStartedEditing() override { add("editing"); }
  void returnKeyPressed() override { add("return"); }
  void scheduleFieldSnapshot() override { add("snapshot"); }
  void markLastPasteTouched() override { add("touched"); }
  void observeKeyDown(std::uint16_t key, std::uint64_t) override { add("observe:" + std::to_string(key)); }

  // Hands back every call since the last take and leaves the list empty, so each check sees only
  // new calls.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(calls_, {});
  }

 private:
  void add(std::string call) {
    // Each callback must arrive on the main thread; one delivered anywhere else fails the test.
    EXPECT_TRUE(MainQueue::isMainThread());
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

using Calls = std::vector<std::string>;

class GlobalHotkeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The target is set before start, and SetUp checks that starting alone delivers nothing.
    monitor.setTarget(target);
    monitor.start();
    EXPECT_EQ(calls(), Calls{});
  }

  // What reached the target since the last look.
  Calls calls() {
    // Order matters here. First the monitor must finish the input already fed, then the main queue
    // where its callbacks are delivered must run. Taking the calls before either step would miss
    // them.
    monitor.waitUntilHandled();
    main->runUntilIdle();
    return target->take();
  }
  void advance(double seconds) {
    // Waiting after moving the fake clock lets timers now due, such as the safety timer or the
    // listen retry, be handled before the test looks.
    clock->advance(Duration(seconds));
    monitor.waitUntilHandled();
  }
  void pressFnControl(std::uint64_t extra = 0) {
    // Each flagsChanged carries the key and the full flag state after it changed. So a press is F
    // then F | C, and a release is the reverse.
    input->flagsChanged(keyFn, F | extra);
    input->flagsChanged(keyControl, F | C | extra);
  }
  void releaseFnControl(std::uint64_t extra = 0) {
    input->flagsChanged(keyControl, F | extra);
    input->flagsChanged(keyFn, extra);
  }

  test::ScopedFakeClock clock;
  test::ScopedMainQueue main;
  std::shared_ptr<FakeGlobalInput> input = std::make_shared<FakeGlobalInput>();
  std::shared_ptr<FakeModifierState> modifiers = std::make_shared<FakeModifierState>();
  std::shared_ptr<Recorder> target = std::make_shared<Recorder>();
  GlobalHotkey monitor{input, modifiers};
};

struct Sequence {
  const char* name;
  std::function<void(FakeGlobalInput&, Recorder&)> play;
  Calls expected;
};

// The modifiers already down when Fn and Control complete pick the mode: none gives dictate, Shift
// gives command, Command gives live, Shift with Command gives command, and Option with Command
// gives translate. Adding keys during a hold sends mode changes: Shift gives command and then
// Shift with Option gives amend, while dropping Shift after that sends none. Right-hand Control or
// Command serve like the left ones. Releasing Fn or Control sends up. Caps Lock, or Fn or Control
// alone, sends nothing.
TEST_F(GlobalHotkeyTest, FnControlHoldsAndTheirModes) {
  const std::vector<Sequence> table{
      {"press and release",
       [](auto& in, auto&) {
         in.flagsChanged(keyFn, F);
         in.flagsChanged(keyControl, F | C);
         in.flagsChanged(keyControl, F);
         in.flagsChanged(keyFn, 0);
       },
       {"down:dictate", "up"}},
      {"Shift held first",
       [](auto& in, auto&) {
         in.flagsChanged(keyShift, S);
         in.flagsChanged(keyFn, S | F);
         in.flagsChanged(keyRightControl, S | F | C);
         in.flagsChanged(keyFn, S | C);
       },
       {"down:command", "up"}},
      {"Command held first",
       [](auto& in, auto&) {
         in.flagsChanged(keyRightCommand, M);
         in.flagsChanged(keyControl, M | C);
         in.flagsChanged(keyFn, M | C | F);
         in.flagsChanged(keyControl, M | F);
       },
       {"down:live", "up"}},
      {"Shift, then Option added, Shift released",
       [](auto& in, auto&) {
         in.flagsChanged(keyFn, F);
         in.flagsChanged(keyControl, F | C);
         in.flagsChanged(keyShift, F | C | S);
         in.flagsChanged(keyOption, F | C | S | O);
         in.flagsChanged(keyShift, F | C | O);
         in.flagsChanged(keyControl, F | O);
       },
       {"down:dictate", "mode:command", "mode:amend", "up"}},
      {"Shift with Command is command, Option with Command translate",
       [](auto& in, auto&) {
         in.flagsChanged(keyFn, F | S | M);
         in.flagsChanged(keyControl, F | C | S | M);
         in.flagsChanged(keyFn, C | S | M);
         in.flagsChanged(keyFn, F | C | O | M);
       },
       {"down:command", "up", "down:translate"}},
      {"Caps Lock while held",
       [](auto& in, auto&) {
         in.flagsChanged(keyFn, F);
         in.flagsChanged(keyControl, F | C);
         in.flagsChanged(keyCapsLock, F | C | capsLockFlag);
         in.flagsChanged(keyCapsLock, F | C);
       },
       {"down:dictate"}},
      {"Fn alone, Control alone",
       [](auto& in, auto&) {
         in.flagsChanged(keyFn, F);
         in.flagsChanged(keyFn, 0);
         in.flagsChanged(keyControl, C);
         in.flagsChanged(keyControl, 0);
       },
       {}},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    row.play(*input, *target);
    EXPECT_EQ(calls(), row.expected);
    // Clears every flag so the next row starts from nothing. Any up this causes is swallowed by
    // the calls() that follows.
    input->flagsChanged(keyFn, 0);  // nothing held for the next row
    calls();
  }
}

TEST_F(GlobalHotkeyTest, ControlOptionSpaceFiresOncePerPress) {
  input->flagsChanged(keyControl, C);
  input->flagsChanged(keyOption, C | O);
  input->keyDown(keySpace, C | O);
  // Space with only Control and Option down fires at key down, and its key up later sends nothing.
  EXPECT_EQ(calls(), (Calls{"down:dictate"}));
  // Autorepeat goes on as typing.
  input->keyDown(keySpace, C | O, true);
  input->keyDown(keySpace, C | O, true);
  // The third argument marks autorepeat, which is routed as typing (touched, then snapshot) rather
  // than firing again.
  EXPECT_EQ(calls(), (Calls{"touched", "snapshot", "touched", "snapshot"}));
  // Space up and down again while Control and Option stay held.
  input->keyUp(keySpace, C | O);
  input->keyDown(keySpace, C | O);
  EXPECT_EQ(calls(), (Calls{"down:dictate"}));
  // Releasing Option re-arms it too; Fn or Caps Lock do not matter.
  input->flagsChanged(keyOption, C);
  input->flagsChanged(keyOption, C | O);
  input->keyDown(keySpace, C | O | F | capsLockFlag);
  EXPECT_EQ(calls(), (Calls{"down:dictate"}));
  // With Shift (or Command) it is no hotkey.
  input->keyUp(keySpace, C | O);
  input->keyDown(keySpace, C | O | S);
  input->keyDown(keySpace, C | O | M);
  // Shift or Command turns both presses into typing, with one touched and one snapshot each.
  EXPECT_EQ(calls(), (Calls{"touched", "snapshot", "touched", "snapshot"}));
}

// Each row sets all five target states before its key or click, so nothing carries over between
// rows. During an own paste (injecting 1), Escape and clicks produce nothing at all, and with a
// send pending only the observe call remains. While a send is pending, each key in these rows is
// observed before anything else. The auto-send's own Return is dropped outright.
TEST_F(GlobalHotkeyTest, RoutingOfTypingAndClicks) {
  struct Row {
    const char* name;
    int injecting;
    bool refining, recording, pending, firing;
    std::function<void(FakeGlobalInput&)> play;
    Calls expected;
  };
  const std::vector<Row> table{
      {"idle letter", 0, false, false, false, false, [](auto& in) { in.keyDown(letterA, 0); },
       {"touched", "snapshot"}},
      {"idle Return", 0, false, false, false, false, [](auto& in) { in.keyDown(keyReturn, 0); },
       {"touched", "return"}},
      {"idle click", 0, false, false, false, false, [](auto& in) { in.click(); }, {"touched"}},
      {"key-up", 0, true, false, true, false, [](auto& in) { in.keyUp(letterA, 0); }, {}},
      {"Escape while recording", 0, false, true, false, false, [](auto& in) { in.keyDown(keyEscape, 0); },
       {"touched", "cancel"}},
      {"Escape during an own paste while recording", 1, false, true, false, false,
       [](auto& in) { in.keyDown(keyEscape, 0); }, {}},
      {"Escape while refining", 0, true, false, false, false, [](auto& in) { in.keyDown(keyEscape, 0); },
       {"touched", "cancel"}},
      {"Cmd+period while refining", 0, true, false, false, false,
       [](auto& in) { in.keyDown(keyPeriod, M); }, {"touched", "cancel"}},
      {"period without Command while refining", 0, true, false, false, false,
       [](auto& in) { in.keyDown(keyPeriod, 0); }, {"touched", "editing", "snapshot"}},
      {"click while refining", 0, true, false, false, false, [](auto& in) { in.click(true); },
       {"touched", "editing"}},
      {"letter while a send is pending", 0, false, false, true, false, [](auto& in) { in.keyDown(letterA, 0); },
       {"observe:" + std::to_string(letterA), "touched", "editing"}},
      {"Return while a send is pending", 0, false, false, true, false,
       [](auto& in) { in.keyDown(keyReturn, 0); }, {"observe:36", "touched", "editing"}},
      {"Escape while a send is pending", 0, false, false, true, false,
       [](auto& in) { in.keyDown(keyEscape, 0); }, {"observe:53", "touched", "cancel"}},
      {"the auto-send's own Return", 0, false, false, false, true, [](auto& in) { in.keyDown(keyReturn, 0); },
       {}},
      {"own paste keys while a send is pending", 1, false, false, true, false,
       [](auto& in) { in.keyDown(keyV, M); }, {"observe:9"}},
      {"own paste click", 1, true, false, false, false, [](auto& in) { in.click(); }, {}},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    target->injecting = row.injecting;
    target->refining = row.refining;
    target->recording = row.recording;
    target->pending = row.pending;
    target->firing = row.firing;
    row.play(*input);
    EXPECT_EQ(calls(), row.expected);
  }
}

// The safety timer fires 120 s after the down. There is nothing at 119 s, then one up at 121 s
// with the 120 s log line, and the late real release afterwards sends no second up.
TEST_F(GlobalHotkeyTest, SafetyTimerReleasesALongHoldOnce) {
  pressFnControl();
  EXPECT_EQ(calls(), (Calls{"down:dictate"}));
  advance(119);
  EXPECT_EQ(calls(), Calls{});
  testing::internal::CaptureStderr();
  advance(2);
  EXPECT_EQ(calls(), (Calls{"up"}));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Safety timer fired after 120.000000s — auto-releasing"),
            std::string::npos);
  releaseFnControl();  // the late real release
  EXPECT_EQ(calls(), Calls{});

  // A hold released in time leaves no timer behind.
  pressFnControl();
  releaseFnControl();
  advance(300);
  EXPECT_EQ(calls(), (Calls{"down:dictate", "up"}));
}

TEST_F(GlobalHotkeyTest, ResyncAfterAnInterruptionReleasesWhatIsNoLongerHeld) {
  // interrupt() makes the monitor resync from the modifier state rather than from events. F | C
  // still shows the hold, so there is no up.
  pressFnControl();
  modifiers->set(F | C);
  input->interrupt();
  EXPECT_EQ(calls(), (Calls{"down:dictate"}));  // still held

  // Now only Fn is reported down, so the resync releases the hold, logs it, and drops the hold's
  // safety timer, as the 200 s advance shows.
  modifiers->set(F);
  testing::internal::CaptureStderr();
  input->interrupt();
  EXPECT_EQ(calls(), (Calls{"up"}));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Fn+Ctrl released while tap was disabled — resynced"),
            std::string::npos);
  advance(200);
  EXPECT_EQ(calls(), Calls{});  // the safety timer went with the hold

  // Ctrl+Option+Space is armed again after a resync without both keys.
  input->keyDown(keySpace, C | O);
  // The first space fired, and there has been no key up since. A resync that finds only Control
  // down re-arms the combination, so the second key down fires again.
  modifiers->set(C);
  input->interrupt();
  input->keyDown(keySpace, C | O);
  EXPECT_EQ(calls(), (Calls{"down:dictate", "down:dictate"}));
}

TEST_F(GlobalHotkeyTest, PasteLastAndStartingTwice) {
  input->pressPasteLast();
  EXPECT_EQ(calls(), (Calls{"pasteLast"}));

  // A second start registers no second hot key and adds no second listener, so each event is still
  // delivered once.
  monitor.start();
  monitor.waitUntilHandled();
  EXPECT_EQ(input->hotKeyRegistrations(), 1);
  pressFnControl();
  EXPECT_EQ(calls(), (Calls{"down:dictate"}));  // one listener, not two
  input->pressPasteLast();
  EXPECT_EQ(calls(), (Calls{"pasteLast"}));
}

TEST(GlobalHotkey, RetriesEvery10SecondsUntilTheInputCanBeWatched) {
  test::ScopedFakeClock clock;
  test::ScopedMainQueue main;
  auto input = std::make_shared<FakeGlobalInput>();
  // The first two listen attempts fail, and the hot key cannot be registered.
  input->failListening(2);
  input->setHotKeyAvailable(false);
  auto target = std::make_shared<Recorder>();
  GlobalHotkey monitor(input, std::make_shared<FakeModifierState>());
  monitor.setTarget(target);

  testing::internal::CaptureStderr();
  monitor.start();
  monitor.waitUntilHandled();
  EXPECT_FALSE(input->isListening());
  // Retries come every 10 s from start. At 9.9 s there is still one attempt, at 10.1 s the second
  // one fails, and at 20.1 s the third succeeds. 60 s later the count is still 3.
  clock->advance(Duration(9.9));
  monitor.waitUntilHandled();
  EXPECT_EQ(input->listenCalls(), 1);
  clock->advance(Duration(0.2));
  monitor.waitUntilHandled();
  EXPECT_EQ(input->listenCalls(), 2);
  EXPECT_FALSE(input->isListening());
  clock->advance(Duration(10));
  monitor.waitUntilHandled();
  EXPECT_TRUE(input->isListening());
  clock->advance(Duration(60));
  monitor.waitUntilHandled();
  EXPECT_EQ(input->listenCalls(), 3);  // the retry stopped
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("No Accessibility permission. Requesting..."), std::string::npos);
  EXPECT_NE(log.find("Accessibility granted — installed global Fn key monitor"), std::string::npos);

  // Without its hot key the monitor still works.
  EXPECT_EQ(input->hotKeyRegistrations(), 0);
  input->flagsChanged(keyFn, F);
  input->flagsChanged(keyControl, F | C);
  monitor.waitUntilHandled();
  main->runUntilIdle();
  EXPECT_EQ(target->take(), (Calls{"down:dictate"}));
}

// With no target set, the monitor drops every event. runUntilIdle reports 0 after Fn with Control,
// Escape and paste-last, so no work was queued for the main thread.
TEST(GlobalHotkey, WithoutATargetEventsGoNowhere) {
  test::ScopedMainQueue main;
  auto input = std::make_shared<FakeGlobalInput>();
  GlobalHotkey monitor(input, std::make_shared<FakeModifierState>());
  monitor.start();
  monitor.waitUntilHandled();
  input->flagsChanged(keyFn, F);
  input->flagsChanged(keyControl, F | C);
  input->keyDown(keyEscape, 0);
  input->pressPasteLast();
  monitor.waitUntilHandled();
  EXPECT_EQ(main->runUntilIdle(), 0u);
}

}  // namespace
}  // namespace sayloom
