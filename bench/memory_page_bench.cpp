// The Memory & Knowledge page offscreen: the usage load over 100,000
// history entries (all of it, and the part spent on the main thread), a
// knowledge category of 150 items from click to painted page, and the page
// from show() to its first paint.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QToolButton>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "BenchQt.h"
#include "BenchSettingsWindow.h"
#include "history/SessionStore.h"
#include "knowledge/KnowledgeKeeper.h"
#include "platform/desktop/PermissionProbes.h"
#include "platform/desktop/Workspace.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/qt/QtMainQueue.h"
#include "platform/store/Sqlite.h"
#include "platform/text/Uuid.h"
#include "review/NightlyReviewer.h"
#include "support/platform/FakePermissionProbes.h"
#include "support/platform/FakeWorkspace.h"
#include "ui/settings/GlassBackdrop.h"
#include "ui/settings/SettingsRootView.h"
#include "ui/settings/SettingsWindowController.h"
#include "ui/settings/memory/KnowledgeTab.h"
#include "ui/settings/memory/UsageSection.h"

namespace sayloom {
namespace {

using bench::PaintCounter;
using bench::untilPainted;

// Inserts the rows in one transaction, reusing the two prepared statements by resetting them
// before each rebind. A session starts every 12 entries and lasts 700 s. Entries are 60 s apart
// and the last one lands at about now; for 100,000 entries the first is 5,999,940 s back. Every
// fifth entry uses the non-English text.
void seedHistory(int entries) {
  auto db = SqliteDatabase::open(SessionStore::shared().dbPath());
  (void)db->exec("BEGIN;");
  auto session = db->prepare(
      "INSERT INTO sessions (id, started_at, ended_at, app_bundle_id, app_display_name) VALUES (?, ?, ?, ?, ?);");
  auto entry = db->prepare(
      "INSERT INTO transcript_entries (id, session_id, timestamp, raw_text, final_text, was_cancelled, kind) "
      "VALUES (?, ?, ?, ?, ?, 0, 'dictation');");
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  double t = now - entries * 60.0;
  std::string sid;
  for (int i = 0; i < entries; ++i) {
    t += 60;
    if (i % 12 == 0) {
      sid = Uuid::generate();
      (void)session->reset();
      (void)session->bindAll({sid, t, t + 700, std::string("org.example.editor"), std::string("Editor")});
      (void)session->run();
    }
    const std::string text = i % 5 == 0 ? "把这份报价单今天发给王总，顺便问一下交期" : "Please move the design review to Thursday afternoon";
    (void)entry->reset();
    (void)entry->bindAll({Uuid::generate(), sid, t, text, text});
    (void)entry->run();
  }
  (void)db->exec("COMMIT;");
}

// The static local runs its initializer once per process, on whichever benchmark calls setUp
// first. Qt startup, the fakes, the 100,000 history rows and the 150 items are paid for once, and
// later calls return at once. The items go into the first category, and their lastSeen values step
// back one minute each.
void setUp() {
  static bool done = [] {
    auto home = bench::startOffscreenQt("memory-page-bench");
    PermissionProbes::install(std::make_shared<FakePermissionProbes>());
    Workspace::install(std::make_shared<FakeWorkspace>());
    seedHistory(100000);
    KnowledgeKeeper::shared().edit([](KnowledgeKeeper::State& s) {
      const auto category = s.store.categories.front().id;
      const auto base = std::chrono::system_clock::now();
      for (int i = 0; i < 150; ++i) {
        Knowledge::Item item;
        item.id = "item-" + std::to_string(i);
        item.category = category;
        item.title = "Quote for client " + std::to_string(i);
        item.takeaway = "Send the revised quote before Thursday; shipping is included.";
        item.notes = {"Prefers short delivery times"};
        item.examples = {{"we can ship it by Thursday", base, "dictation", std::nullopt}};
        item.firstSeen = base - std::chrono::hours(48);
        item.lastSeen = base - std::chrono::minutes(i);
        item.mentions = 3;
        s.store.items.push_back(item);
      }
    });
    KnowledgeKeeper::shared().waitForIdle();
    // The tab reads the state published on the main queue: let it arrive.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Events are pumped for up to 5 s so that the published state reaches the main queue before
    // any tab reads it.
    while (KnowledgeKeeper::shared().state().store.items.size() < 150 && std::chrono::steady_clock::now() < until)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return true;
  }();
  (void)done;
}

// The wall time covers constructing the section and spinning the event loop until loaded() is
// true. main_ms adds only the constructor and the one processEvents pass that finished the load,
// leaving out the passes spent waiting. For example, 10 rounds totalling 45 ms give main_ms 4.5.
void BM_UsageLoad100k(benchmark::State& state) {
  setUp();
  double mainMs = 0;
  for (auto _ : state) {
    QElapsedTimer onMain;
    onMain.start();
    auto* section = new UsageSection(AppSettings::shared(), SessionStore::shared());
    qint64 main = onMain.nsecsElapsed();
    while (!section->loaded()) {
      onMain.restart();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
      if (section->loaded()) main += onMain.nsecsElapsed();
    }
    mainMs += static_cast<double>(main) / 1e6;
    state.PauseTiming();
    delete section;
    state.ResumeTiming();
  }
  state.counters["main_ms"] = benchmark::Counter(mainMs / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_UsageLoad100k)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// The two halves of a load: the read on the store's queue, and the counting.
void BM_UsageRead100k(benchmark::State& state) {
  setUp();
  for (auto _ : state) benchmark::DoNotOptimize(UsageSectionModel::readAll(SessionStore::shared()));
}
BENCHMARK(BM_UsageRead100k)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_UsageCount100k(benchmark::State& state) {
  setUp();
  // The entries are read once, outside the loop, so only computeRows is timed.
  const auto entries = UsageSectionModel::readAll(SessionStore::shared());
  for (auto _ : state) benchmark::DoNotOptimize(UsageSectionModel::computeRows(entries, Clock::shared().now()));
}
BENCHMARK(BM_UsageCount100k)->Unit(benchmark::kMillisecond)->Iterations(5);

// The tab is shown and events are processed once before timing, so the first layout is not
// counted. Each round clicks the first category row, and repaint() paints at once, so the
// click-to-paint time is measured. Going back is untimed. Sending DeferredDelete runs pending
// deleteLater deletions before the next round.
void BM_Category150ToPaint(benchmark::State& state) {
  setUp();
  KnowledgeTab tab(KnowledgeKeeper::shared(), NightlyReviewer::shared(), AppSettings::shared());
  tab.resize(700, 600);
  tab.show();
  QCoreApplication::processEvents();
  for (auto _ : state) {
    tab.body()->findChildren<QToolButton*>("categoryRow").front()->click();
    tab.repaint();
    state.PauseTiming();
    // Back to the list for the next round.
    tab.body()->findChildren<QToolButton*>("backButton").front()->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Category150ToPaint)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_MemoryPageFirstPaint(benchmark::State& state) {
  setUp();
  // Times the settings window's first paint with the memory page selected.
  bench::timeSettingsWindowFirstPaint(state, SettingsPage::memory);
}
BENCHMARK(BM_MemoryPageFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace sayloom
