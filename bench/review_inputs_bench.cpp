// Gathering a nightly review on a long history: rows() (both history reads,
// re-transcriptions, sorting, the limits) and batches() over 100,000 entries
// in a private home. Goal: rows + batches under 20 ms.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchGoal.h"
#include "BenchHome.h"
#include "core/AppSettings.h"
#include "history/SessionStore.h"
#include "platform/store/Paths.h"
#include "platform/store/SecureStore.h"
#include "support/platform/FakeSecureStore.h"
#include "platform/store/Sqlite.h"
#include "platform/text/Uuid.h"
#include "review/NightlyReviewBatches.h"
#include "review/NightlyReviewer.h"

namespace sayloom {
namespace {

namespace fs = std::filesystem;

constexpr int entryCount = 100'000;
constexpr double firstTime = 1.6e9;

struct History {
  TimePoint oldest;
  TimePoint lastDay;  // about 1,000 entries before the newest
};

// A private home whose ~/.sayloom/sessions.db holds a long history, written
// in one transaction; mixed Chinese and English texts, a tenth of them live,
// every 25th a re-transcription of the entry before it.
History makeHistory() {
  bench::useFreshHome("review-bench-home");

  const fs::path path = SessionStore::defaultPath();
  {
    SessionStore schema(
        path, [](const auto&) { return true; }, [](const auto&) { return false; });
  }
  auto db = SqliteDatabase::open(path);
  if (!db) throw std::runtime_error(db.error().message);
  (void)db->exec("BEGIN;");
  auto session = db->prepare(
      "INSERT INTO sessions (id, started_at, ended_at, app_bundle_id, app_display_name) VALUES (?, ?, ?, ?, ?);");
  auto entry = db->prepare(
      "INSERT INTO transcript_entries (id, session_id, timestamp, raw_text, final_text, was_cancelled, kind, replaces) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?);");
  std::mt19937 rng(11);
  const std::vector<std::string> words = {"会议",   "明天",   "Sayloom", "报告",       "client",
                                          "budget", "发送",   "review",  "项目",       "deadline",
                                          "the",    "please", "我们",    "Kubernetes", "部署"};
  auto sentence = [&] {
    std::string s;
    const int n = 8 + static_cast<int>(rng() % 30);
    for (int i = 0; i < n; ++i) s += (i ? " " : "") + words[rng() % words.size()];
    return s;
  };
  double t = firstTime;
  double lastDay = t;
  std::string sid, previous;
  for (int i = 0; i < entryCount; ++i) {
    t += 30 + rng() % 120;
    if (i == entryCount - 1000) lastDay = t;
    if (i % 12 == 0) {
      sid = Uuid::generate();
      (void)session->reset();
      (void)session->bindText(1, sid);
      (void)session->bindDouble(2, t);
      (void)session->bindDouble(3, t + 3000);
      (void)session->bindText(4, "com.example.app" + std::to_string(rng() % 40));
      (void)session->bindText(5, "App");
      (void)session->run();
    }
    const std::string id = Uuid::generate();
    const std::string text = sentence();
    (void)entry->reset();
    (void)entry->bindText(1, id);
    (void)entry->bindText(2, sid);
    (void)entry->bindDouble(3, t);
    (void)entry->bindText(4, text);
    (void)entry->bindText(5, text + "。");
    (void)entry->bindInt(6, i % 50 == 7 ? 1 : 0);
    (void)entry->bindText(7, i % 10 == 0 ? "live" : "dictation");
    if (i % 25 == 1 && !previous.empty()) {
      (void)entry->bindText(8, previous);
    } else {
      (void)entry->bindNull(8);
    }
    (void)entry->run();
    previous = id;
  }
  (void)db->exec("COMMIT;");
  auto at = [](double unix) {
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double>(unix)));
  };
  return {at(firstTime), at(lastDay)};
}

const History& history() {
  static const History instance = makeHistory();
  return instance;
}

void runReview(benchmark::State& state, TimePoint since) {
  const auto settings = AppSettings::shared().snapshot();
  bench::goal(state, "time_ms", 20);
  std::size_t rows = 0, batches = 0;
  for (auto _ : state) {
    const auto gathered = NightlyReviewer::rows(since, {}, std::nullopt, settings);
    std::vector<NightlyReview::Entry> entries;
    entries.reserve(gathered.rows.size());
    for (const auto& row : gathered.rows) entries.push_back(row.entry);
    const auto cut = NightlyReview::batches(entries, NightlyReview::batchBudget);
    rows = gathered.rows.size();
    batches = cut.size();
    benchmark::DoNotOptimize(cut);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["batches"] = static_cast<double>(batches);
}

// The usual night: the last ~1,000 entries are new, so the dictation read comes back full.
void BM_RowsAndBatchesLastDay(benchmark::State& state) { runReview(state, history().lastDay); }
BENCHMARK(BM_RowsAndBatchesLastDay)->Unit(benchmark::kMillisecond)->Apply(bench::repeated);

// A first review reads from the oldest entry.
void BM_RowsAndBatchesFromTheStart(benchmark::State& state) { runReview(state, history().oldest); }
BENCHMARK(BM_RowsAndBatchesFromTheStart)->Unit(benchmark::kMillisecond)->Apply(bench::repeated);

}  // namespace
}  // namespace sayloom
