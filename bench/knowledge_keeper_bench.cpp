// The keeper with a full knowledge base (seven categories of 150 items) in a
// temporary home: one save of the state file and pages after a change
// (goal: under 50 ms), and a mirror run that finds nothing changed (goal:
// under 5 ms) against an in-memory cloud database.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "BenchGoal.h"
#include "knowledge/KnowledgeKeeper.h"
#include "platform/store/CloudDatabase.h"
#include "platform/store/SecureStore.h"
#include "support/platform/FakeCloudDatabase.h"
#include "support/platform/FakeSecureStore.h"

namespace sayloom {
namespace {

// HOME points at a fresh folder while the benchmark runs.
class BenchHome {
 public:
  BenchHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sayloom-bench-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    if (const char* home = std::getenv("HOME")) oldHome_ = home;
    ::setenv("HOME", root_.c_str(), 1);
    SecureStore::install(std::make_shared<FakeSecureStore>());  // settings load keys
  }
  ~BenchHome() {
    SecureStore::install(nullptr);
    ::setenv("HOME", oldHome_.c_str(), 1);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

 private:
  std::filesystem::path root_;
  std::string oldHome_;
};

void fill(KnowledgeKeeper::State& state) {
  std::mt19937 rng(7);
  const auto start = std::chrono::system_clock::time_point(std::chrono::seconds(1'735'689'600));
  int n = 0;
  for (const auto& category : state.store.categories) {
    for (int i = 0; i < 150; ++i, ++n) {
      Knowledge::Item item;
      item.id = "item-" + std::to_string(n);
      item.category = category.id;
      item.title = "Client pricing note " + std::to_string(n);
      item.takeaway = "Quote the renewal with a small discount when the client signs before the deadline.";
      item.firstSeen = start + std::chrono::minutes(n);
      item.lastSeen = item.firstSeen + std::chrono::hours(rng() % 500);
      item.examples = {{.quote = "we quote the renewal early " + std::to_string(n), .date = item.lastSeen,
                        .source = "Mail", .bundleID = "com.mail"}};
      item.mentions = 1;
      state.store.items.push_back(std::move(item));
    }
  }
}

void BM_KeeperSaveAfterChange(benchmark::State& loop) {
  sayloom::bench::goal(loop, "time_ms", 50);
  BenchHome home;
  KnowledgeKeeper keeper;
  keeper.commit(0, fill);
  keeper.waitForIdle();
  int round = 0;
  for (auto _ : loop) {
    keeper.commit(0, [&](auto& state) { state.store.items[0].mentions = ++round; });
    keeper.waitForIdle();
  }
}
BENCHMARK(BM_KeeperSaveAfterChange)->Unit(benchmark::kMillisecond)->Apply(sayloom::bench::repeated);

void BM_KeeperMirrorUnchanged(benchmark::State& loop) {
  sayloom::bench::goal(loop, "time_ms", 5);
  BenchHome home;
  auto cloud = std::make_shared<FakeCloudDatabase>();
  CloudDatabase::install(cloud);
  KnowledgeKeeper keeper;
  keeper.commit(0, [](auto& state) {
    fill(state);
    state.cloudChecked = true;
  });
  keeper.mirror();
  keeper.waitForIdle();
  for (auto _ : loop) keeper.mirror();
  keeper.waitForIdle();
  CloudDatabase::install(nullptr);
}
BENCHMARK(BM_KeeperMirrorUnchanged)->Unit(benchmark::kMillisecond)->Apply(sayloom::bench::repeated);

}  // namespace
}  // namespace sayloom
