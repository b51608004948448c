// Global hotkey latency on the X display: from an XTest key press to the
// raw event on the input thread, and to onHotkeyDown on the main queue
// through the monitor (the first step of a dictation's start; the session's
// own part comes on top). Needs a display: run under scripts/with-test-services.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "platform/desktop/X11GlobalInput.h"
#include "platform/desktop/X11ModifierState.h"
#include "platform/dispatch/ManualMainQueue.h"
#include "session/GlobalHotkey.h"

namespace {

using namespace sayloom;
using SteadyClock = std::chrono::steady_clock;

// Returns null without DISPLAY. Otherwise it opens a single connection on the first call and hands
// out that same one afterwards, which is null if that open failed.
Display* display() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return nullptr;
  static Display* opened = XOpenDisplay(nullptr);
  return opened;
}

void press(Display* d, KeySym sym, bool down) {
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), down ? True : False, CurrentTime);
}

void BM_XTestPressToRawEvent(benchmark::State& state) {
  Display* d = display();
  if (!d) {
    state.SkipWithError("no X display: run under scripts/with-test-services");
    return;
  }
  X11GlobalInput input;
  std::atomic<int> seen{0};
  // Holds the callback's timestamp as raw clock ticks so it fits in an atomic and the timing
  // thread can read it.
  std::atomic<SteadyClock::rep> at{0};
  if (!input.startListening([&](const GlobalInputEvent&) {
        at = SteadyClock::now().time_since_epoch().count();
        ++seen;
      })) {
    state.SkipWithError("no XInput 2.2 on the display");
    return;
  }
  for (auto _ : state) {
    int before = seen;
    auto start = SteadyClock::now();
    press(d, XK_Escape, true);
    XFlush(d);
    // Spins until the input thread has counted the press.
    while (seen == before) {
    }
    // Turns the stored ticks back into a duration and subtracts the moment just before the press.
    state.SetIterationTime(std::chrono::duration<double>(SteadyClock::duration(at.load()) - start.time_since_epoch()).count());
    press(d, XK_Escape, false);
    XSync(d, False);
    // Waits for the release to be counted too, so the next press starts from released keys with
    // `seen` in step.
    while (seen == before + 1) {
    }
  }
}
BENCHMARK(BM_XTestPressToRawEvent)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

struct Target final : HotkeyTarget {
  int downs = 0, ups = 0;
  SteadyClock::time_point downAt;
  void onHotkeyDown(HotkeyMode) override {
    downAt = SteadyClock::now();
    ++downs;
  }
  void onHotkeyUp() override { ++ups; }
};

void BM_XTestPressToHotkeyDown(benchmark::State& state) {
  Display* d = display();
  if (!d) {
    state.SkipWithError("no X display: run under scripts/with-test-services");
    return;
  }
  // With a manual queue, work posted to the main queue runs only inside runUntil, on this thread,
  // so the measured hop is what onHotkeyDown sees.
  auto main = std::make_shared<ManualMainQueue>();
  MainQueue::install(main);
  auto target = std::make_shared<Target>();
  {
    GlobalHotkey monitor(std::make_shared<X11GlobalInput>(), std::make_shared<X11ModifierState>());
    monitor.setTarget(target);
    monitor.start();
    monitor.waitUntilHandled();
    for (auto _ : state) {
      int downs = target->downs;
      // Super is pressed and synced before the clock starts, so only the Control press that
      // completes the chord is timed.
      press(d, XK_Super_L, true);
      XSync(d, False);
      auto start = SteadyClock::now();
      press(d, XK_Control_L, true);
      XFlush(d);
      // Runs the queue until a new down arrives or 2 s pass. A miss marks the benchmark as not
      // run.
      if (!main->runUntil([&] { return target->downs > downs; }, Duration(2))) {
        state.SkipWithError("the hotkey never arrived");
        break;
      }
      state.SetIterationTime(std::chrono::duration<double>(target->downAt - start).count());
      int ups = target->ups;
      press(d, XK_Control_L, false);
      press(d, XK_Super_L, false);
      XSync(d, False);
      // Waits for the up before the next round; this wait's result is not checked.
      main->runUntil([&] { return target->ups > ups; }, Duration(2));
    }
  }
  // Called after the block ends, so the monitor is destroyed while its queue is still installed.
  MainQueue::install(nullptr);
}
BENCHMARK(BM_XTestPressToHotkeyDown)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace
