// The settings window offscreen: from show() to the first paint of a new
// window, a page switch until the new page has painted, and a repaint of the
// whole window after a resize at 1280 × 800.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QListWidget>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "BenchQt.h"
#include "BenchSettingsWindow.h"
#include "platform/desktop/PermissionProbes.h"
#include "platform/desktop/Workspace.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/qt/QtMainQueue.h"
#include "settings/SettingsNavigation.h"
#include "support/platform/FakePermissionProbes.h"
#include "support/platform/FakeWorkspace.h"
#include "ui/settings/GlassBackdrop.h"
#include "ui/settings/SettingsRootView.h"
#include "ui/settings/SettingsWindowController.h"

namespace sayloom {
namespace {

using bench::PaintCounter;
using bench::untilPainted;

// The static initialiser runs its lambda once per process, so the offscreen Qt setup and the fake
// probes and workspace are installed only by whichever benchmark calls this first.
void setUp() {
  static bool done = [] {
    auto home = bench::startOffscreenQt("settings-window-bench");
    PermissionProbes::install(std::make_shared<FakePermissionProbes>());
    Workspace::install(std::make_shared<FakeWorkspace>());
    return true;
  }();
  (void)done;
}

void BM_ShowToFirstPaint(benchmark::State& state) {
  setUp();
  bench::timeSettingsWindowFirstPaint(state, std::nullopt);
}
BENCHMARK(BM_ShowToFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_PageSwitch(benchmark::State& state) {
  setUp();
  auto& controller = SettingsWindowController::shared();
  // Resetting and showing the general page, then processing events before measuring, gives each
  // benchmark a window already shown on a known page.
  controller.resetForTesting();
  controller.show(SettingsPage::general);
  QCoreApplication::processEvents();
  PaintCounter counter;
  // The counter filters the backdrop's events, so only paints of that widget are counted.
  controller.rootView()->backdrop()->installEventFilter(&counter);
  bool toSpeech = true;
  for (auto _ : state) {
    // untilPainted is given the count from before the switch, so it waits for a paint after this
    // selection.
    int before = counter.paints;
    // Alternating between speech and general makes every selection a page other than the one
    // currently shown.
    auto page = toSpeech ? SettingsPage::speech : SettingsPage::general;
    // The sidebar row is the page's enum value cast to int, so the sidebar's row order must match
    // SettingsPage.
    controller.rootView()->sidebar()->item(static_cast<int>(page))->setSelected(true);
    untilPainted(counter, before);
    toSpeech = !toSpeech;
  }
}
BENCHMARK(BM_PageSwitch)->Unit(benchmark::kMillisecond);

void BM_RepaintAfterResize(benchmark::State& state) {
  setUp();
  auto& controller = SettingsWindowController::shared();
  controller.resetForTesting();
  controller.show(SettingsPage::general);
  QWidget* window = controller.window();
  window->resize(1280, 800);
  QCoreApplication::processEvents();
  bool wide = false;
  for (auto _ : state) {
    // Alternate between two sizes around 1280 × 800, so every repaint follows a resize.
    window->resize(wide ? 1280 : 1272, wide ? 800 : 792);
    // resize() only posts the resize events. Sending them here makes repaint(), which paints at
    // once, see the new size.
    QCoreApplication::sendPostedEvents();
    window->repaint();
    wide = !wide;
  }
}
BENCHMARK(BM_RepaintAfterResize)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sayloom
