// Merging the shared vocabulary document on every sync run: 5,000 local terms
// (exported pairs plus a few tombstones) against a 5,000-term document that
// shares half of them, decode, fold, sort, encode and compare included.
// Goal: under 50 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "BenchGoal.h"
#include "history/VocabularySync.h"

namespace {

using namespace sayloom;
using VocabularySync::Term;

constexpr int termCount = 5000;

const char* const syllables[] = {"ka", "ro", "mi", "tel", "sun", "vex", "dor", "pli", "qua", "zen",
                                 "bri", "lo", "nax", "fer", "gu", "hom", "jix", "wil", "ty", "cor"};

std::string word(std::mt19937& random, int syllableCount) {
  std::string out;
  for (int i = 0; i < syllableCount; ++i) out += syllables[random() % 20];
  return out;
}

struct Fixture {
  std::vector<Term> local;
  Bytes document;
  TimePoint now = TimePoint{} + std::chrono::seconds(1'738'314'900);

  Fixture() {
    std::mt19937 random(7);
    std::vector<Term> remote;
    for (int i = 0; i < termCount * 3 / 2; ++i) {
      std::string heard = word(random, 3) + std::to_string(i);
      Term term{heard, "X-" + heard, static_cast<std::int64_t>(random() % 40 + 1),
                now - std::chrono::seconds(random() % 5'000'000), std::nullopt, std::nullopt};
      if (i % 9 == 0) term.source = "manual";
      // The first two thirds are local, the last two thirds remote: half shared.
      if (i < termCount) local.push_back(term);
      if (i >= termCount / 2) {
        term.count += 1;
        if (i % 50 == 0) term.deleted = true;
        remote.push_back(term);
      }
    }
    document = bytesOf(VocabularySync::encode({1, remote}));
  }
};

void BM_MergeDocument(benchmark::State& state) {
  sayloom::bench::goal(state, "time_ms", 50);
  static Fixture fixture;
  for (auto _ : state) {
    auto merged = VocabularySync::mergeDocument(fixture.local, fixture.document, fixture.now);
    benchmark::DoNotOptimize(merged);
  }
}
BENCHMARK(BM_MergeDocument)->Unit(benchmark::kMillisecond)->Apply(sayloom::bench::repeated);

}  // namespace
