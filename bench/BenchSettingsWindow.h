#pragma once
// Timing a new settings window from show() to its first paint.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <optional>

#include "BenchQt.h"
#include "settings/SettingsPage.h"
#include "ui/settings/GlassBackdrop.h"
#include "ui/settings/SettingsRootView.h"
#include "ui/settings/SettingsWindowController.h"

namespace sayloom::bench {

// Each round throws the window away untimed, then times show(page) until the backdrop paints.
inline void timeSettingsWindowFirstPaint(benchmark::State& state, std::optional<SettingsPage> page) {
  auto& controller = SettingsWindowController::shared();
  for (auto _ : state) {
    state.PauseTiming();
    controller.resetForTesting();
    QCoreApplication::processEvents();
    PaintCounter counter;
    state.ResumeTiming();
    controller.show(page);
    controller.rootView()->backdrop()->installEventFilter(&counter);
    untilPainted(counter);
    if (counter.paints == 0) state.SkipWithError("the window never painted");
  }
}

}  // namespace sayloom::bench
