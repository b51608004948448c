// Building the knowledge base's cloud documents from a full store: seven
// categories of 150 items, one of them over the 900,000-byte cap so that its
// documents are shortened. Goal: under 50 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <string>

#include "BenchGoal.h"
#include "knowledge/Knowledge.h"
#include "knowledge/KnowledgeRecords.h"

namespace sayloom {
namespace {

using namespace std::chrono_literals;

// Draws `count` words uniformly from a fixed mix of Latin, Chinese and punctuated terms with the
// caller's generator, joined by single spaces; a count of zero gives an empty string.
std::string words(std::mt19937& rng, int count) {
  static const char* vocabulary[] = {"client", "budget", "quote", "discount", "renewal", "deadline", "contract",
                                     "pricing", "follow-up", "Q3", "launch", "invoice", "报价", "客户", "a/b"};
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (i > 0) out += ' ';
    out += vocabulary[rng() % std::size(vocabulary)];
  }
  return out;
}

// Seeded with 11, so every run builds the same store; `n` counts items across all categories,
// which keeps ids, example dates and seen times distinct from one item to the next.
Knowledge::Store fullStore() {
  std::mt19937 rng(11);
  Knowledge::Store store = Knowledge::Store::defaults(false);
  const auto start = std::chrono::system_clock::time_point(std::chrono::seconds(1'735'689'600));  // 2025-01-01
  int n = 0;
  for (const auto& category : store.categories) {
    // The first category's long takeaways take it past the cap.
    const int takeawayWords = category.id == "sales" ? 900 : 30;
    for (int i = 0; i < 150; ++i, ++n) {
      Knowledge::Item item;
      item.id = "item-" + std::to_string(n);
      item.category = category.id;
      item.title = words(rng, 5);
      item.takeaway = words(rng, takeawayWords);
      item.notes = {words(rng, 8), words(rng, 8)};
      // Item n's three examples fall at minutes 60n, 60n + 1 and 60n + 2 after the start, and only
      // the first carries a bundle id.
      for (int e = 0; e < 3; ++e)
        item.examples.push_back({.quote = words(rng, 12), .date = start + (n * 60 + e) * 1min, .source = "Mail",
                                 .bundleID = e == 0 ? std::optional<std::string>("com.apple.mail") : std::nullopt});
      item.superseded = {{.takeaway = words(rng, 10), .until = start + n * 1h, .reason = words(rng, 4)}};
      item.firstSeen = start + n * 1min;
      // The hour offset wraps: n = 200 gives 1400 % 1000 = 400 hours, so lastSeen order differs
      // from insertion order; the extra 123 ms adds a fraction of a second.
      item.lastSeen = start + (n * 7 % 1000) * 1h + 123ms;
      item.mentions = 1 + n % 9;
      store.items.push_back(std::move(item));
    }
  }
  return store;
}

void BM_KnowledgeRecords(benchmark::State& state) {
  sayloom::bench::goal(state, "time_ms", 50);
  const Knowledge::Store store = fullStore();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto records = Knowledge::records(store.categories, store.items, false, "mac", 900'000);
    // Reset on each pass so the counter reports one build's total of record sizes rather than a
    // sum across iterations.
    bytes = 0;
    for (const auto& [name, data] : records) bytes += data.size();
    benchmark::DoNotOptimize(records);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_KnowledgeRecords)->Unit(benchmark::kMillisecond)->Apply(sayloom::bench::repeated);

}  // namespace
}  // namespace sayloom
