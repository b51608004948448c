// Reading the focused field: the text before the caret of a 1,000-character
// field, and how much of a 600-element window the 0.4 s walk covers. On the
// in-memory tree always; over AT-SPI against the test field program when a
// display with accessibility is there (run under scripts/with-test-services).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/desktop/AtspiAccessibility.h"
#include "platform/desktop/Workspace.h"
#include "session/FocusedTextReader.h"
#include "support/TestFieldApp.h"
#include "support/platform/FakeAccessibility.h"
#include "support/platform/FakeWorkspace.h"

namespace sayloom {
namespace {

constexpr const char* kBundle = "sayloom-test-field";

std::string thousandCharacters() {
  std::string s;
  for (int i = 0; i < 1000; ++i) s += (i % 7 == 6) ? ' ' : static_cast<char>('a' + i % 26);
  return s;
}

std::size_t lineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

void BM_ReadContextFakeTree(benchmark::State& state) {
  auto fake = std::make_shared<FakeAccessibility>();
  auto window = fake->addWindow(4242, "Editor");
  fake->setFocus(fake->addField(window, thousandCharacters(), Utf16Range{1000, 0}));
  Accessibility::install(fake);
  for (auto _ : state) benchmark::DoNotOptimize(FocusedTextReader::readContext(true, true, 500));
  Accessibility::install(nullptr);
}
BENCHMARK(BM_ReadContextFakeTree);

// The test field program with a 1,000-character text edit and 600 more
// labels, in front; null when there is no display or no program.
struct LiveField {
  std::unique_ptr<test::TestFieldApp> app;
  std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();

  static LiveField& shared() {
    static LiveField field;
    return field;
  }

 private:
  LiveField() {
#ifdef SAYLOOM_TEST_FIELD
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return;
    app = test::TestFieldApp::start(SAYLOOM_TEST_FIELD);
    if (!app || !app->setText("text", thousandCharacters()) || !app->command("labels 600") || !app->focus("text")) {
      app.reset();
      return;
    }
    workspace->setFrontmost(RunningApplication{app->pid(), kBundle, kBundle, app->window()});
#endif
  }
};

bool useLiveField(benchmark::State& state) {
  LiveField& field = LiveField::shared();
  if (!field.app) {
    state.SkipWithError("no display with the test field program (run under scripts/with-test-services)");
    return false;
  }
  Workspace::install(field.workspace);
  Accessibility::install(std::make_shared<AtspiAccessibility>());
  // The program shows up on the accessibility bus about a second after it starts.
  for (int i = 0; i < 100 && !FocusedTextReader::focusedElement(); ++i) usleep(100000);
  auto element = FocusedTextReader::focusedElement();
  if (!element || !Accessibility::shared()->setSelectedRange(element, Utf16Range{1000, 0})) {
    state.SkipWithError("the test field's text edit is not readable over AT-SPI");
    return false;
  }
  return true;
}

void BM_ReadContextAtspi(benchmark::State& state) {
  if (!useLiveField(state)) return;
  for (auto _ : state) {
    auto [before, selection] = FocusedTextReader::readContext(true, true, 500);
    if (!before || before->size() != 500) state.SkipWithError("unexpected before-caret text");
    benchmark::DoNotOptimize(selection);
  }
}
BENCHMARK(BM_ReadContextAtspi)->Unit(benchmark::kMillisecond);

// The walk as the dictation runs it (0.4 s), and unbounded for its whole cost.
void BM_ScreenTextWalkAtspi(benchmark::State& state) {
  if (!useLiveField(state)) return;
  const Duration deadline(state.range(0) > 0 ? state.range(0) / 1000.0 : 3600.0);
  std::size_t texts = 0;
  for (auto _ : state) {
    auto text = FocusedTextReader::screenText(kBundle, {}, deadline);
    texts += text ? lineCount(*text) : 0;
  }
  // Texts collected per walk: the window's title, its two labels, then the
  // 600 added ones as far as the walk got (594 fit in the 600-element queue).
  state.counters["texts"] = benchmark::Counter(static_cast<double>(texts), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ScreenTextWalkAtspi)->Arg(400)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace sayloom
