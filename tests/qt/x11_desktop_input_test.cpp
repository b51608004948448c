// The desktop input backends on the test display, with the test field program
// as the front application and the test playing the window manager: the Qt
// clipboard against xclip, XTest keys into the line edit, raw XInput events,
// the hot key grab, keyboard groups, and the monitor and the selection copy
// on top of them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/GlobalInput.h"
#include "platform/desktop/KeyMap.h"
#include "platform/desktop/X11GlobalInput.h"
#include "platform/desktop/X11KeySynth.h"
#include "platform/desktop/X11ModifierState.h"
#include "platform/desktop/XkbInputSources.h"
#include "platform/dispatch/ManualMainQueue.h"
#include "platform/qt/QtMainQueue.h"
#include "platform/qt/QtPasteboard.h"
#include "session/GlobalHotkey.h"
#include "session/PasteboardSnapshot.h"
#include "session/SelectionCopy.h"
#include "support/ChildProcess.h"
#include "support/DisplayTurn.h"
#include "support/TestFieldApp.h"
#include "support/TestSupport.h"
#include "support/platform/FakeKeySynth.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "support/TestDisplay.h"

namespace sayloom {
namespace {

namespace fs = std::filesystem;

using Clock = std::chrono::steady_clock;

// One QApplication for the whole process, made on first use with the xcb platform and never
// deleted; argc and argv are static because Qt keeps referring to them.
QApplication* x11Application() {
  static QApplication* app = [] {
    static int argc = 3;
    static char name[] = "x11_desktop_input_test", platform[] = "-platform", xcb[] = "xcb";
    static char* argv[] = {name, platform, xcb, nullptr};
    return new QApplication(argc, argv);
  }();
  return app;
}

// Runs Qt's events until `done` holds or `seconds` have passed.
bool spinUntil(const std::function<bool()>& done, double seconds = 5) {
  // seconds may be fractional; with a done that never holds, this just runs events for that long,
  // as the 0.2 s waits below do.
  auto until = Clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (Clock::now() > until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// A shell command's output; Qt keeps running meanwhile, since the command
// may ask this process for the clipboard.
std::string shell(const std::string& command) {
  // popen runs on another thread, and this one keeps serving Qt events until the command ends.
  auto result = std::async(std::launch::async, [command] {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[4096];
      size_t got;
      while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
      ::pclose(pipe);
    }
    return out;
  });
  // Spinning gives up after 10 s, but result.get() still waits for the command to finish.
  spinUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10);
  return result.get();
}

std::string xclipPaste(const std::string& type = "UTF8_STRING") {
  // Errors are discarded, so a missing type or owner reads as an empty string.
  return shell("xclip -selection clipboard -t " + type + " -o 2>/dev/null");
}

// xclip takes the clipboard with `text` (as `type`) and serves it until
// someone else takes it. Its first process may end before the one that
// serves owns the clipboard: wait until it answers.
void xclipCopy(const std::string& text, const std::string& type = "UTF8_STRING") {
  std::string quoted;
  // Quotes for the shell: each ' becomes '\'' (close, escaped quote, reopen), so user's becomes
  // user'\''s inside the single quotes.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  // printf '%s' copies the text as it is, with no trailing newline and no format expansion.
  shell("printf '%s' '" + quoted + "' | xclip -selection clipboard -t " + type + " -i >/dev/null 2>&1");
  EXPECT_TRUE(spinUntil([&] { return xclipPaste(type) == text; })) << "xclip never owned the clipboard";
}

// The first plain-text entry of any item, or nullopt when no item has one, as after a password
// copy.
std::optional<std::string> plainText(Pasteboard& pasteboard) {
  for (const auto& item : pasteboard.items())
    for (const auto& [type, data] : item)
      if (type == Pasteboard::plainTextType) return data;
  return std::nullopt;
}

class X11DesktopInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) GTEST_SKIP() << "no X display (run under with-test-services)";
    turn.emplace(name);
    ASSERT_TRUE(turn->held());
    // The test's own connection, used to fake keys and to set the active window.
    wm = test::openTestDisplay();
    ASSERT_NE(wm, nullptr);
    // Makes sure the shared QApplication exists before any Qt backend is created.
    x11Application();
  }
  void TearDown() override {
    if (field) field->stop();
    if (wm) {
      // Removes the active window so the next test starts with nothing in front.
      XDeleteProperty(wm, DefaultRootWindow(wm), XInternAtom(wm, "_NET_ACTIVE_WINDOW", False));
      XCloseDisplay(wm);
    }
  }

  void startField() {
    std::string error;
    field = test::TestFieldApp::start(SAYLOOM_TEST_FIELD, std::chrono::milliseconds(10000), &error);
    ASSERT_TRUE(field) << error;
    unsigned long window = field->window();
    // Marks the field's window as active on the root, as a window manager would, so the backends
    // see it in front.
    XChangeProperty(wm, DefaultRootWindow(wm), XInternAtom(wm, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&window), 1);
    XSync(wm, False);
  }
  void tap(KeySym sym, bool down) {
    // CurrentTime lets the server stamp the event, and XSync sends it before the test goes on.
    XTestFakeKeyEvent(wm, XKeysymToKeycode(wm, sym), down ? True : False, CurrentTime);
    XSync(wm, False);
  }

  std::optional<test::DisplayTurn> turn;
  Display* wm = nullptr;
  std::unique_ptr<test::TestFieldApp> field;
};

TEST_F(X11DesktopInputTest, PasteIntoTheLineEditAndPutTheClipboardBack) {
  startField();
  QtPasteboard pasteboard;
  X11KeySynth keys;  // the front window's class through the workspace

  xclipCopy("before the paste");
  // A changeCount above 0 shows the pasteboard noticed the copy made by another process.
  ASSERT_TRUE(spinUntil([&] { return pasteboard.changeCount() > 0 && plainText(pasteboard) == "before the paste"; }))
      << "another program's copy went unseen";
  auto snapshot = snapshotPasteboard(pasteboard);
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->size(), 1u);
  // One item, and its first entry is the plain text.
  EXPECT_EQ((*snapshot)[0][0], (std::pair<std::string, std::string>{Pasteboard::plainTextType, "before the paste"}));

  auto countBefore = pasteboard.changeCount();
  pasteboard.clearContents();
  // The transient entry marks the write; later checks find it among the X clipboard targets,
  // together with a password-manager hint whose value reads "secret".
  pasteboard.writeItems({{{Pasteboard::plainTextType, "dictated text ✓"}, {Pasteboard::transientType, ""}}});
  auto countAfter = pasteboard.changeCount();
  EXPECT_GT(countAfter, countBefore);  // own writes count at once
  // Runs events for 0.2 s, so a late change notice for our own write would show here.
  spinUntil([] { return false; }, 0.2);
  EXPECT_EQ(pasteboard.changeCount(), countAfter) << "an own write moved the count again later";

  // The command modifier is translated for the front window's class, as the raw-events test below
  // checks per class.
  ASSERT_TRUE(keys.post(KeySynth::keyV, true, KeySynth::commandFlag));
  ASSERT_TRUE(keys.post(KeySynth::keyV, false, KeySynth::commandFlag));
  EXPECT_TRUE(spinUntil([&] { return field->lineText() == "dictated text ✓"; }));

  EXPECT_EQ(xclipPaste(), "dictated text ✓");
  std::string targets = xclipPaste("TARGETS");
  EXPECT_NE(targets.find("x-kde-passwordManagerHint"), std::string::npos) << targets;
  EXPECT_NE(targets.find(Pasteboard::transientType), std::string::npos) << targets;
  EXPECT_EQ(xclipPaste("x-kde-passwordManagerHint"), "secret");
  // Our own marked contents snapshot as nullopt, so a restore never puts them back as the user's.
  EXPECT_EQ(snapshotPasteboard(pasteboard), std::nullopt);  // our own text is never saved as the user's

  // Restoring the earlier snapshot brings back the user's text and drops the hint.
  restorePasteboard(pasteboard, snapshot);
  EXPECT_EQ(xclipPaste(), "before the paste");
  EXPECT_EQ(xclipPaste("TARGETS").find("x-kde-passwordManagerHint"), std::string::npos);
}

TEST_F(X11DesktopInputTest, ReturnAndControlReturnReachTheFrontWindow) {
  startField();
  X11KeySynth keys;
  // Return is posted first without and then with the command flag; the field records each as a
  // line, and only the second line ends in "ctrl".
  for (std::uint64_t flags : {std::uint64_t{0}, KeySynth::commandFlag}) {
    ASSERT_TRUE(keys.post(KeySynth::keyReturn, true, flags));
    ASSERT_TRUE(keys.post(KeySynth::keyReturn, false, flags));
  }
  EXPECT_TRUE(field->waitForLine([](const std::string& line) { return line == "return line ctrl"; }));
  std::vector<std::string> returns;
  for (const auto& line : field->lines())
    if (line.rfind("return", 0) == 0) returns.push_back(line);
  EXPECT_EQ(returns, (std::vector<std::string>{"return line", "return line ctrl"}));
}

TEST_F(X11DesktopInputTest, AnotherProgramsCopyMovesTheCountAndPasswordsReadAsConcealed) {
  QtPasteboard pasteboard;
  // Three types in one item; xclip reads the two non-text entries back verbatim.
  pasteboard.writeItems({{{Pasteboard::plainTextType, "ours"}, {"text/html", "<i>ours</i>"}, {"application/x-sayloom-test", "raw"}}});
  EXPECT_EQ(xclipPaste("text/html"), "<i>ours</i>");
  EXPECT_EQ(xclipPaste("application/x-sayloom-test"), "raw");

  auto count = pasteboard.changeCount();
  xclipCopy("the user's copy");
  ASSERT_TRUE(spinUntil([&] { return pasteboard.changeCount() != count && plainText(pasteboard) == "the user's copy"; }));
  auto items = pasteboard.items();
  ASSERT_EQ(items.size(), 1u);
  // The other owner's copy replaces ours entirely: one item, whose first entry is its text.
  EXPECT_EQ(items[0][0].second, "the user's copy");

  count = pasteboard.changeCount();
  xclipCopy("secret", "x-kde-passwordManagerHint");
  // A copy offered only under the password-manager type yields no plain text and no snapshot.
  ASSERT_TRUE(spinUntil([&] { return pasteboard.changeCount() != count && !plainText(pasteboard); }));
  EXPECT_EQ(snapshotPasteboard(pasteboard), std::nullopt);
  pasteboard.clearContents();  // ends xclip
}

// Another program's clipboard is read off the main thread: the answer comes
// through the main loop, which runs meanwhile, also while the owner is stopped.
TEST_F(X11DesktopInputTest, AnotherOwnersClipboardIsReadWithoutTheMainThreadWaitingForIt) {
  // The answer to readItems comes through the main queue, so a Qt-driven one is installed.
  test::Installed<MainQueue, QtMainQueue> main;
  QtPasteboard pasteboard;
  using Items = std::optional<std::vector<PasteboardItem>>;
  // The answer, and how often the main loop turned before it came.
  auto read = [&](int& turns) {
    // Shared, so an answer that arrives after read has returned still writes into live storage.
    auto answer = std::make_shared<std::optional<Items>>();
    pasteboard.readItems([answer](Items items) { *answer = std::move(items); });
    turns = 0;
    // turns counts loop passes made before the answer; the comma expression bumps it and yields
    // false.
    spinUntil([&] { return answer->has_value() || (++turns, false); }, 10);
    // On timeout the outer optional is empty and read answers Items{}, which is nullopt, the same
    // as "no answer".
    return answer->value_or(Items{});
  };
  int turns = 0;

  pasteboard.writeItems({{{Pasteboard::plainTextType, "ours"}}});
  EXPECT_EQ(read(turns), (Items{{{{Pasteboard::plainTextType, "ours"}}}}));
  EXPECT_EQ(turns, 0);  // our own contents are at hand

  xclipCopy("the user's copy ✓");
  EXPECT_EQ(read(turns), (Items{{{{Pasteboard::plainTextType, "the user's copy ✓"}}}}));
  xclipCopy("secret", "x-kde-passwordManagerHint");
  Items secret = read(turns);
  ASSERT_TRUE(secret && secret->size() == 1);
  // A password copy reads as one item whose last entry is concealedType with empty data, so the
  // secret itself is not handed on.
  EXPECT_EQ((*secret)[0].back(), (std::pair<std::string, std::string>{Pasteboard::concealedType, ""}));

  // xclip serving a file, ended by its id.
  fs::path folder = fs::temp_directory_path() / ("sayloom-owner-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  auto serve = [&](const std::string& name, const std::string& text) {
    std::ofstream(folder / name, std::ios::binary) << text;
    // -quiet keeps xclip in the foreground, so this child is the clipboard owner and can be
    // stopped and ended by signal.
    return std::make_unique<test::ChildProcess>(
        std::vector<std::string>{"xclip", "-quiet", "-selection", "clipboard", "-i", (folder / name).string()},
        test::ChildProcess::Environment{}, folder / name);
  };
  auto end = [](test::ChildProcess& owner) {
    // SIGCONT first, so that an owner left stopped can act on the SIGTERM.
    owner.signal(SIGCONT);
    owner.signal(SIGTERM);
    owner.wait(std::chrono::milliseconds(5000));
  };

  // Contents larger than one request carries come in pieces.
  const std::string large(5 * 1024 * 1024, 'w');
  auto owner = serve("large", large);
  // Waits until xclip serves the whole file before the pasteboard reads it.
  ASSERT_TRUE(spinUntil([] { return xclipPaste().size() == 5u * 1024 * 1024; }, 10));
  Items items = read(turns);
  ASSERT_TRUE(items && items->size() == 1 && (*items)[0].size() == 1);
  EXPECT_EQ((*items)[0][0].second.size(), large.size());
  // Compares the full contents, not only the length.
  EXPECT_TRUE((*items)[0][0].second == large);
  end(*owner);

  // A stopped owner: after the reader's bound, "no answer".
  owner = serve("held", "held by a stopped owner");
  ASSERT_TRUE(spinUntil([] { return xclipPaste() == "held by a stopped owner"; }));
  owner->signal(SIGSTOP);
  // The read gives up after its bound with nullopt, and turns > 0 shows the main loop kept running
  // while it waited.
  EXPECT_EQ(read(turns), std::nullopt);
  EXPECT_GT(turns, 0);
  // Going on, it answers the read it was asked for: too late, and never
  // taken for the answer to a later read.
  owner->signal(SIGCONT);
  // Gives the late answer 0.3 s to arrive before the next owner appears.
  spinUntil([] { return false; }, 0.3);
  end(*owner);
  owner = serve("next", "the next owner's");
  ASSERT_TRUE(spinUntil([] { return xclipPaste() == "the next owner's"; }));
  // The new owner's text comes back, not the stale answer from the stopped one.
  EXPECT_EQ(read(turns), (Items{{{{Pasteboard::plainTextType, "the next owner's"}}}}));
  end(*owner);
  fs::remove_all(folder);
}

// Records what the raw input backend delivers.
struct Seen {
  // The backend's callback writes and the test reads from another thread, so every access takes
  // this lock.
  std::mutex mutex;
  std::vector<GlobalInputEvent> events;
  std::vector<Clock::time_point> times;
  int hotKeys = 0;
  void add(const GlobalInputEvent& event) {
    std::lock_guard lock(mutex);
    events.push_back(event);
    times.push_back(Clock::now());
  }
  // Empties both lists and returns the events, so each part of a test checks only what it caused.
  std::vector<GlobalInputEvent> take() {
    std::lock_guard lock(mutex);
    times.clear();
    return std::exchange(events, {});
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return events.size();
  }
};

TEST_F(X11DesktopInputTest, RawEventsTellTheAltsApartAndSyntheticCommandIsControl) {
  using namespace keymap;
  using Type = GlobalInputEvent::Type;
  X11GlobalInput input;
  Seen seen;
  ASSERT_TRUE(input.startListening([&](const GlobalInputEvent& event) { seen.add(event); }));
  // Asks the server for the held modifiers independently of the listener.
  X11ModifierState modifiers;

  // Super, Left Alt and Right Alt are Fn, Option and Command.
  tap(XK_Super_L, true);
  tap(XK_Alt_L, true);
  tap(XK_Alt_R, true);
  ASSERT_TRUE(test::eventually([&] { return seen.count() == 3; }));
  // All three held: the three flags together.
  EXPECT_EQ(modifiers.currentFlags(), fnFlag | optionFlag | commandFlag);
  tap(XK_Alt_R, false);
  tap(XK_Alt_L, false);
  tap(XK_Super_L, false);
  ASSERT_TRUE(test::eventually([&] { return seen.count() == 6; }));
  // Each flagsChanged event carries the flags after its change, so releasing Right Alt, Left Alt
  // and then Super steps back down to 0.
  EXPECT_EQ(seen.take(), (std::vector<GlobalInputEvent>{
                             {Type::flagsChanged, keyFn, fnFlag, false},
                             {Type::flagsChanged, keyOption, fnFlag | optionFlag, false},
                             {Type::flagsChanged, keyRightCommand, fnFlag | optionFlag | commandFlag, false},
                             {Type::flagsChanged, keyRightCommand, fnFlag | optionFlag, false},
                             {Type::flagsChanged, keyOption, fnFlag, false},
                             {Type::flagsChanged, keyFn, 0, false},
                         }));
  EXPECT_EQ(modifiers.currentFlags(), 0u);

  // A press of a key already down is an autorepeat; other keys are unnamed.
  tap(XK_Escape, true);
  // A second press with no release between is marked as an autorepeat (last field true).
  tap(XK_Escape, true);
  tap(XK_Escape, false);
  tap(XK_a, true);
  tap(XK_a, false);
  // Five events: two downs and an up for Escape, then a down and an up for a.
  ASSERT_TRUE(test::eventually([&] { return seen.count() == 5; }));
  auto keysSeen = seen.take();
  EXPECT_EQ(keysSeen[0], (GlobalInputEvent{Type::keyDown, keyEscape, 0, false}));
  EXPECT_EQ(keysSeen[1], (GlobalInputEvent{Type::keyDown, keyEscape, 0, true}));
  EXPECT_EQ(keysSeen[2], (GlobalInputEvent{Type::keyUp, keyEscape, 0, false}));
  // A key with no name in the key map gets a code at or above unnamedKeyBase.
  EXPECT_GE(keysSeen[3].keyCode, unnamedKeyBase);

  // Cmd+V is Ctrl+V, Ctrl+Shift+V in front of most terminals and Shift+Insert
  // in front of xterm; Cmd+Return is Ctrl+Return.
  struct Row {
    const char* frontClass;
    std::uint16_t key;
    std::uint64_t expectedFlags;
    std::uint16_t expectedKey;
  };
  // Each row gives the front class the synthesizer is told, the key posted with the command flag,
  // and the flags and key the server should see; for XTerm, Cmd+V arrives as Shift+Insert.
  for (Row row : {Row{"Gedit", keyV, controlFlag, keyV}, Row{"Gnome-terminal", keyV, controlFlag | shiftFlag, keyV},
                  Row{"XTerm", keyV, shiftFlag, keyInsert}, Row{"kitty", keyC, controlFlag | shiftFlag, keyC},
                  Row{"XTerm", keyReturn, controlFlag, keyReturn}}) {
    SCOPED_TRACE(std::string(row.frontClass) + " " + std::to_string(row.key));
    // The front class comes from this lambda rather than from the workspace.
    X11KeySynth keys([&] { return std::string(row.frontClass); });
    ASSERT_TRUE(keys.post(row.key, true, commandFlag));
    ASSERT_TRUE(keys.post(row.key, false, commandFlag));
    ASSERT_TRUE(test::eventually([&] {
      std::lock_guard lock(seen.mutex);
      // Waits until the last event carries no flags, that is, until the synthesized modifiers are
      // released again.
      return !seen.events.empty() && seen.events.back().flags == 0;
    }));
    auto events = seen.take();
    // Modifier changes come before the key press; the first keyDown holds the translated key and
    // flags.
    auto down = std::find_if(events.begin(), events.end(), [](auto& e) { return e.type == Type::keyDown; });
    ASSERT_NE(down, events.end());
    EXPECT_EQ(down->keyCode, row.expectedKey);
    EXPECT_EQ(down->flags, row.expectedFlags);
  }
  // No modifier is left held after all the synthetic presses.
  EXPECT_EQ(modifiers.currentFlags(), 0u);
}

TEST_F(X11DesktopInputTest, XTestPressesReachTheMonitor) {
  using namespace keymap;
  test::ScopedMainQueue main;
  struct Target final : HotkeyTarget {
    std::vector<std::string> calls;
    // Each call is recorded as text so the whole order can be compared at the end.
    void onHotkeyDown(HotkeyMode mode) override { calls.push_back("down:" + std::string(toString(mode))); }
    void onHotkeyUp() override { calls.push_back("up"); }
    void onPasteLast() override { calls.push_back("pasteLast"); }
  };
  auto target = std::make_shared<Target>();
  auto input = std::make_shared<X11GlobalInput>();
  GlobalHotkey monitor(input, std::make_shared<X11ModifierState>());
  monitor.setTarget(target);
  monitor.start();
  // Waits until start has taken effect, so the first tap is not missed.
  monitor.waitUntilHandled();

  // Shift, Super and Control held together give one hotkey-down in command mode, and releasing
  // them gives the up.
  tap(XK_Shift_L, true);
  tap(XK_Super_L, true);
  tap(XK_Control_L, true);
  EXPECT_TRUE(main->runUntil([&] { return target->calls.size() == 1; }, Duration(5)));
  tap(XK_Control_L, false);
  tap(XK_Super_L, false);
  tap(XK_Shift_L, false);
  EXPECT_TRUE(main->runUntil([&] { return target->calls.size() == 2; }, Duration(5)));

  // Ctrl+Alt+V gives a single pasteLast call.
  tap(XK_Control_L, true);
  tap(XK_Alt_L, true);
  tap(XK_v, true);
  tap(XK_v, false);
  tap(XK_Alt_L, false);
  tap(XK_Control_L, false);
  EXPECT_TRUE(main->runUntil([&] { return target->calls.size() == 3; }, Duration(5)));
  EXPECT_EQ(target->calls, (std::vector<std::string>{"down:command", "up", "pasteLast"}));

  // A second program asking for the same hot key is refused and says so.
  X11GlobalInput other;
  testing::internal::CaptureStderr();
  // The monitor's input already holds the grab, so this registration fails and logs the reason.
  EXPECT_FALSE(other.registerPasteLastHotKey([] {}));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Ctrl+Alt+V is held by another program"), std::string::npos);
}

TEST_F(X11DesktopInputTest, CopySelectionReturnsTheSelectionAndRestores) {
  startField();
  test::Installed<MainQueue, QtMainQueue> main;
  test::Installed<Pasteboard, QtPasteboard> pasteboard;
  test::Installed<KeySynth, X11KeySynth> keys;
  test::Installed<ModifierState, X11ModifierState> modifiers;

  // Selects all with Ctrl+A, then puts the user's text on the clipboard, which copySelection must
  // leave in place.
  ASSERT_TRUE(field->setText("line", "hello selected world"));
  tap(XK_Control_L, true);  // select all in the line edit
  tap(XK_a, true);
  tap(XK_a, false);
  tap(XK_Control_L, false);
  xclipCopy("the user's clipboard");
  ASSERT_TRUE(spinUntil([&] { return plainText(*pasteboard) == "the user's clipboard"; }));

  std::optional<std::optional<std::string>> result;
  int injections = 0;
  // The two hooks are called around the injected keys; the count ends at 0, so each increment was
  // matched by a decrement.
  copySelection([&](std::optional<std::string> text) { result = std::move(text); },
                {[&] { ++injections; }, [&] { --injections; }});
  ASSERT_TRUE(spinUntil([&] { return result.has_value(); }));
  EXPECT_EQ(*result, "hello selected world");
  EXPECT_EQ(injections, 0);
  // The clipboard holds the user's copy again after the selection was read.
  EXPECT_EQ(xclipPaste(), "the user's clipboard");

  // Nothing selected: nothing comes back and the clipboard stays as it was.
  tap(XK_End, true);
  tap(XK_End, false);
  result.reset();
  copySelection([&](std::optional<std::string> text) { result = std::move(text); });
  ASSERT_TRUE(spinUntil([&] { return result.has_value(); }));
  // The outer optional shows the call answered, and the inner one is empty: no text.
  EXPECT_EQ(*result, std::nullopt);
  EXPECT_EQ(xclipPaste(), "the user's clipboard");
}

// Stock xterm binds no copy key; what the user selected there already is the
// primary selection, and that is what the copy reads, sending no key.
TEST_F(X11DesktopInputTest, CopySelectionInStockXtermReadsThePrimarySelection) {
  if (std::system("command -v xterm >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xterm (scripts/bootstrap)";
  test::Installed<MainQueue, QtMainQueue> main;
  test::Installed<Pasteboard, QtPasteboard> pasteboard;
  // FakeKeySynth records what is posted, so the test can show that no key was sent.
  test::Installed<KeySynth, FakeKeySynth> keys;
  test::Installed<ModifierState, X11ModifierState> modifiers;
  // Installs a pasteboard for the primary selection; Uninstall removes it at scope end, also when
  // an assertion returns early.
  Pasteboard::installPrimary(std::make_shared<QtPasteboard>(QClipboard::Selection));
  struct Uninstall {
    ~Uninstall() { Pasteboard::installPrimary(nullptr); }
  } uninstall;

  fs::path folder = fs::temp_directory_path() / ("sayloom-xterm-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path window = folder / "window";
  // The shell writes xterm's WINDOWID to a .part file and renames it, so the test never reads a
  // half-written id, then prints hello and sleeps to keep the window open.
  test::ChildProcess xterm({"xterm", "-geometry", "40x4+0+0", "-e", "sh", "-c",
                            "echo \"$WINDOWID\" > '" + window.string() + ".part' && mv '" + window.string() +
                                ".part' '" + window.string() + "' && echo hello && exec sleep 60"},
                           {}, folder / "xterm");
  ASSERT_TRUE(spinUntil([&] { return fs::exists(window); }, 15));
  Window vt = 0;
  std::ifstream(window) >> vt;
  ASSERT_NE(vt, 0u);
  // Puts xterm's window in front for copySelection.
  test::makeActive(wm, vt);
  // A double click on the first word of the first line selects it, as a user would.
  int x = 0, y = 0;
  Window child = 0;
  // The terminal's top-left corner in root coordinates; the clicks land 9 and 8 pixels in from it,
  // on the first word.
  XTranslateCoordinates(wm, vt, DefaultRootWindow(wm), 0, 0, &x, &y, &child);
  auto primaryText = [] { return shell("xclip -selection primary -o 2>/dev/null"); };
  // Repeats the double click until the primary selection holds "hello", for at most 10 s.
  ASSERT_TRUE(spinUntil([&] {
    XTestFakeMotionEvent(wm, -1, x + 9, y + 8, CurrentTime);
    for (int click = 0; click < 2; ++click) {
      XTestFakeButtonEvent(wm, 1, True, CurrentTime);
      XTestFakeButtonEvent(wm, 1, False, CurrentTime);
    }
    XSync(wm, False);
    return primaryText() == "hello";
  }, 10)) << primaryText();
  // A different clipboard text, so a primary read can be told apart from a clipboard read.
  xclipCopy("the user's clipboard");

  std::optional<std::optional<std::string>> result;
  copySelection([&](std::optional<std::string> text) { result = std::move(text); });
  ASSERT_TRUE(spinUntil([&] { return result.has_value(); }));
  EXPECT_EQ(*result, "hello");
  EXPECT_TRUE(keys->posted().empty());
  EXPECT_EQ(xclipPaste(), "the user's clipboard");

  xterm.signal(SIGTERM);
  xterm.wait(std::chrono::milliseconds(5000));
  fs::remove_all(folder);
}

TEST_F(X11DesktopInputTest, KeyboardGroupsAndTheirAsciiCapability) {
  XkbInputSources sources;
  // Two groups with ru first; Restore sets a plain us layout again at scope end.
  ASSERT_EQ(std::system("setxkbmap -display \"$DISPLAY\" -layout ru,us"), 0);
  struct Restore {
    ~Restore() { [[maybe_unused]] int status = std::system("setxkbmap -display \"$DISPLAY\" -layout us"); }
  } restore;

  auto all = sources.all();
  ASSERT_EQ(all.size(), 2u);
  // The middle field is false for ru and true for us, and only us is listed as ASCII capable.
  EXPECT_EQ(all[0], (InputSource{"ru", false, true}));
  EXPECT_EQ(all[1], (InputSource{"us", true, true}));
  // The first group is current right after setxkbmap.
  EXPECT_EQ(sources.current(), all[0]);
  EXPECT_EQ(sources.enabledASCIICapable(), std::vector<InputSource>{all[1]});

  EXPECT_TRUE(sources.select(all[1]));
  EXPECT_EQ(sources.current(), all[1]);
  EXPECT_TRUE(sources.select(all[0]));
  EXPECT_EQ(sources.current(), all[0]);
  // A layout that is not among the groups cannot be selected.
  EXPECT_FALSE(sources.select(InputSource{"de", true, true}));
}

}  // namespace
}  // namespace sayloom
