// The Words & Snippets page with 5,000 vocabulary pairs: one search
// keystroke, one re-sort by a text column (and the first one after a load),
// opening the vocabulary tab until
// it has painted, and one snippet keystroke with 200 snippets (saved each
// time).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "BenchQt.h"
#include "cleanup/VocabularyDB.h"
#include "core/AppSettings.h"
#include "history/VocabularySyncer.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/qt/QtMainQueue.h"
#include "platform/store/Defaults.h"
#include "settings/VocabularyTabModel.h"
#include "ui/settings/words/SnippetsTab.h"
#include "ui/settings/words/VocabTab.h"

namespace sayloom {
namespace {

using bench::PaintCounter;
using bench::untilPainted;

// Every benchmark that calls world() works against this many imported rows.
constexpr int pairs = 5000;

// Database and syncer shared by all benchmarks. They are built once and never freed, so each
// benchmark reuses the same store.
struct World {
  std::unique_ptr<VocabularyDB> db;
  std::unique_ptr<VocabularySyncer> syncer;
};

World& world() {
  // The function-local static is initialised once. It starts an offscreen Qt in a private home and
  // reloads the defaults before the database file is created there.
  static World* made = [] {
    auto home = bench::startOffscreenQt("words-page-bench");
    Defaults::reloadForTesting();
    auto* w = new World;
    w->db = std::make_unique<VocabularyDB>(home / "vocabulary.db");
    std::vector<VocabularySync::Term> terms;
    for (int i = 0; i < pairs; ++i) {
      std::string n = std::to_string(i);
      // The written form is CJK when i is divisible by 3 and Latin otherwise: i = 3 gives "写法 3"
      // and i = 4 gives "Written 4". The third value cycles from 1 to 17, and the last alternates
      // "manual" for even i and "review" for odd i.
      terms.push_back({"heard word " + n, i % 3 ? "Written " + n : "写法 " + n, i % 17 + 1, Clock::shared().now(),
                       std::nullopt, i % 2 ? "review" : "manual"});
    }
    w->db->importFromSync(terms, {});
    // The syncer's vocabulary source returns no terms, and its two-argument callable always
    // returns true.
    w->syncer = std::make_unique<VocabularySyncer>(
        VocabularySyncer::Vocabulary{[] { return std::vector<VocabularySync::Term>{}; },
                                     [](const auto&, const auto&) { return true; }},
        Defaults::standard());
    return w;
  }();
  return *made;
}

void BM_SearchKeystroke(benchmark::State& state) {
  auto& w = world();
  VocabularyTabModel model(*w.db, *w.syncer, AppSettings::shared());
  model.reload();
  // Priming the search once means the timed loop measures a change of query rather than the first
  // filter.
  model.setSearchText("w");
  int i = 0;
  for (auto _ : state) {
    // Alternating between "word 1" and "word 12" changes the query on every iteration, like typing
    // or deleting one "2". Reading the filtered size keeps the work from being optimised away.
    model.setSearchText(i++ % 2 ? "word 12" : "word 1");
    benchmark::DoNotOptimize(model.filtered().size());
  }
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond);

void BM_SortByText(benchmark::State& state) {
  auto& w = world();
  VocabularyTabModel model(*w.db, *w.syncer, AppSettings::shared());
  model.reload();
  model.sortBy(VocabularyTabModel::Column::source, true);  // keys of the other column made before timing
  bool ascending = true;
  for (auto _ : state) {
    // The direction flips on each iteration, so the first timed sort uses false.
    model.sortBy(VocabularyTabModel::Column::corrected, ascending = !ascending);
    benchmark::DoNotOptimize(model.entries().front());
  }
}
BENCHMARK(BM_SortByText)->Unit(benchmark::kMillisecond);

// The first click on a text column after a load: the collation keys are made too.
void BM_FirstSortAfterLoad(benchmark::State& state) {
  auto& w = world();
  VocabularyTabModel model(*w.db, *w.syncer, AppSettings::shared());
  for (auto _ : state) {
    // Untimed: resetting the order to frequency, descending, and reloading makes each timed sortBy
    // the first text sort after a load.
    state.PauseTiming();
    model.setSortOrder({{VocabularyTabModel::Column::frequency, false}});
    model.reload();
    state.ResumeTiming();
    model.sortBy(VocabularyTabModel::Column::original, true);
    benchmark::DoNotOptimize(model.entries().front());
  }
}
BENCHMARK(BM_FirstSortAfterLoad)->Unit(benchmark::kMillisecond);

void BM_OpenVocabularyTab(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    auto tab = std::make_unique<VocabTab>(*w.db, *w.syncer, AppSettings::shared());
    // A fixed size means every iteration lays out and paints the same area.
    tab->resize(860, 400);
    PaintCounter counter;
    tab->installEventFilter(&counter);
    tab->show();
    // Time runs from construction until the counter sees a paint. If no paint arrives, the run is
    // marked as an error.
    untilPainted(counter);
    if (counter.paints == 0) state.SkipWithError("the tab never painted");
    // Destroying the tab and draining its queued events happen outside the timing, so teardown
    // does not count toward the next iteration.
    state.PauseTiming();
    tab.reset();
    QCoreApplication::processEvents();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenVocabularyTab)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_SnippetKeystroke(benchmark::State& state) {
  // Called only for its setup: offscreen Qt and test defaults exist before the settings are
  // touched.
  world();
  std::vector<Snippet> list;
  for (int i = 0; i < 200; ++i) list.push_back(Snippet::make("trigger " + std::to_string(i), "text of snippet"));
  AppSettings::shared().setSnippets(list);
  SnippetsTab tab(AppSettings::shared());
  tab.show();
  QCoreApplication::processEvents();
  QLineEdit* field = tab.triggerField(100);
  for (auto _ : state) {
    // The key code is 0, so only the event's text carries the typed "x". Each iteration appends
    // one more character to the same field.
    QKeyEvent down(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("x"));
    QApplication::sendEvent(field, &down);
    QCoreApplication::processEvents();  // the settings' republish reaches the tab
  }
}
BENCHMARK(BM_SnippetKeystroke)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sayloom
