// The history window's reads on a long history: 100,000 entries in 40
// applications. Goals: a two-word search under 50 ms, the 200 newest
// entries under 5 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "history/SessionStore.h"
#include "platform/store/Paths.h"
#include "platform/store/Sqlite.h"
#include "platform/text/Uuid.h"

namespace sayloom {
namespace {

namespace fs = std::filesystem;

constexpr int entryCount = 100'000;
constexpr int appCount = 40;

std::vector<std::string> vocabulary() {
  std::vector<std::string> words = {"meeting", "tomorrow", "please", "send", "report", "client", "budget",
                                    "review",  "draft",    "thanks", "call", "team",   "update", "schedule"};
  std::mt19937 rng(7);
  const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  while (words.size() < 2000) {
    std::string w;
    const int length = 3 + static_cast<int>(rng() % 8);
    for (int i = 0; i < length; ++i) w += letters[rng() % letters.size()];
    words.push_back(w);
  }
  return words;
}

// Fills a fresh file in one transaction, as a long use of the store would leave it.
fs::path makeHistory() {
  const fs::path path = Paths::privateTempDir() / "history-bench" / "sessions.db";
  fs::remove_all(path.parent_path());
  {
    SessionStore schema(
        path, [](const auto&) { return true; }, [](const auto&) { return false; });
  }
  auto db = SqliteDatabase::open(path);
  if (!db) throw std::runtime_error(db.error().message);
  (void)db->exec("BEGIN;");
  const auto words = vocabulary();
  std::mt19937 rng(42);
  // Common words are frequent, the rest follow a long tail.
  std::vector<double> weights;
  for (size_t i = 0; i < words.size(); ++i) weights.push_back(i < 14 ? 8.0 : 1.0 / (1 + i % 50));
  std::discrete_distribution<size_t> pick(weights.begin(), weights.end());
  auto sentence = [&] {
    std::string s;
    const int n = 6 + static_cast<int>(rng() % 25);
    for (int i = 0; i < n; ++i) s += (i ? " " : "") + words[pick(rng)];
    return s;
  };

  auto session = db->prepare(
      "INSERT INTO sessions (id, started_at, ended_at, app_bundle_id, app_display_name) VALUES (?, ?, ?, ?, ?);");
  auto entry = db->prepare(
      "INSERT INTO transcript_entries (id, session_id, timestamp, raw_text, final_text, was_cancelled, kind) "
      "VALUES (?, ?, ?, ?, ?, 0, ?);");
  double t = 1.6e9;
  std::string sid;
  for (int i = 0; i < entryCount; ++i) {
    t += 30 + rng() % 600;
    if (i % 12 == 0) {
      sid = Uuid::generate();
      const int app = static_cast<int>(rng() % appCount);
      (void)session->reset();
      (void)session->bindText(1, sid);
      (void)session->bindDouble(2, t);
      (void)session->bindDouble(3, t + 3000);
      (void)session->bindText(4, "com.example.app" + std::to_string(app));
      (void)session->bindText(5, "App " + std::to_string(app));
      (void)session->run();
    }
    const std::string final = sentence();
    (void)entry->reset();
    (void)entry->bindText(1, Uuid::generate());
    (void)entry->bindText(2, sid);
    (void)entry->bindDouble(3, t);
    (void)entry->bindText(4, final + " um");
    (void)entry->bindText(5, final);
    (void)entry->bindText(6, i % 10 == 0 ? "live" : "dictation");
    (void)entry->run();
  }
  (void)db->exec("COMMIT;");
  return path;
}

SessionStore& store() {
  static std::unique_ptr<SessionStore> instance = [] {
    const fs::path path = makeHistory();
    const std::vector<std::string> excluded = {"com.example.app39"};
    return std::make_unique<SessionStore>(
        path, [](const auto&) { return true; },
        [excluded](const std::optional<std::string>& id) {
          return id && std::find(excluded.begin(), excluded.end(), *id) != excluded.end();
        });
  }();
  return *instance;
}

void BM_SearchTwoWords(benchmark::State& state) {
  SessionStore& s = store();
  size_t found = 0;
  for (auto _ : state) {
    auto hits = s.queue().sync([&] {
      return s.search({"meeting", "budget"}, std::nullopt, std::nullopt, std::nullopt, {}, 200);
    });
    found = hits.size();
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = static_cast<double>(found);
}
BENCHMARK(BM_SearchTwoWords)->Unit(benchmark::kMillisecond);

void BM_SearchTwoRareWords(benchmark::State& state) {
  SessionStore& s = store();
  size_t found = 0;
  for (auto _ : state) {
    // Few entries hold both: the scan goes through the whole table.
    auto hits = s.queue().sync([&] {
      return s.search({"zzzq", "50%"}, std::nullopt, std::nullopt, std::nullopt, {}, 200);
    });
    found = hits.size();
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = static_cast<double>(found);
}
BENCHMARK(BM_SearchTwoRareWords)->Unit(benchmark::kMillisecond);

void BM_RecentEntries200(benchmark::State& state) {
  SessionStore& s = store();
  for (auto _ : state) {
    auto entries = s.queue().sync([&] { return s.recentEntries(std::nullopt, std::nullopt, false, 200); });
    benchmark::DoNotOptimize(entries);
  }
}
BENCHMARK(BM_RecentEntries200)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sayloom
