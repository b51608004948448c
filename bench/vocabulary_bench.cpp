// Vocabulary replacement on every dictation: 5,000 and 50,000 stored pairs
// (four fifths ASCII terms matched as whole words, the rest Chinese) applied
// to a 1,000-character transcript. Goals: under 2 ms once the caches are
// warm; the first apply after a write under 1 ms at 5,000 pairs and under
// 5 ms at 50,000. "after reload" reads and sorts every row first, as every
// write made it do before the cache was kept in place.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchGoal.h"
#include "cleanup/VocabularyDB.h"
#include "platform/text/Text.h"

namespace {

using namespace sayloom;
namespace fs = std::filesystem;

constexpr size_t textLength = 1000;

const char* const syllables[] = {"ka", "ro", "mi", "tel", "sun", "vex", "dor", "pli", "qua", "zen",
                                 "bri", "lo", "nax", "fer", "gu", "hom", "jix", "wil", "ty", "cor"};
const char* const han[] = {"阿", "吉", "尔", "克", "劳", "德", "斯", "坦", "普", "瑞",
                           "森", "特", "维", "纳", "波", "伦", "塔", "米", "卡", "洛"};

struct Fixture {
  fs::path dir;
  std::unique_ptr<VocabularyDB> db;
  std::string text;

  explicit Fixture(int pairCount) {
    std::string pattern = (fs::temp_directory_path() / "sayloom-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    db = std::make_unique<VocabularyDB>(dir / "vocabulary.db");

    std::mt19937 random(42);
    auto pick = [&random](auto& list) { return std::string(list[random() % std::size(list)]); };
    std::vector<VocabularySync::Term> terms;
    std::vector<std::string> asciiOriginals;
    for (int i = 0; i < pairCount; ++i) {
      VocabularySync::Term term;
      if (i % 5 != 4) {
        std::string word = pick(syllables) + pick(syllables) + pick(syllables);
        if (i % 3 == 0) word += " " + pick(syllables) + pick(syllables);
        term.heard = word;
        term.written = "T" + std::to_string(i);
        asciiOriginals.push_back(word);
      } else {
        term.heard = pick(han) + pick(han) + pick(han);
        term.written = "Z" + std::to_string(i);
      }
      term.count = 1 + static_cast<std::int64_t>(random() % 50);
      terms.push_back(term);
    }
    if (!db->importFromSync(terms, {})) std::abort();

    // An ordinary transcript with a few stored terms in it.
    const std::string sentence =
        "We talked about the quarterly plan, the hiring freeze and the new deployment pipeline. ";
    int planted = 0;
    while (Text::graphemeCount(text) < textLength) {
      text += sentence;
      if (planted < 6) text += asciiOriginals[static_cast<size_t>(planted++) * 97] + " is ready. ";
      text += "然后我们讨论了预算。";
    }
    text = Text::graphemePrefix(text, textLength);
  }

  ~Fixture() {
    db.reset();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

Fixture& fixture(int pairs) {
  static std::map<int, std::unique_ptr<Fixture>> made;
  auto& f = made[pairs];
  if (!f) f = std::make_unique<Fixture>(pairs);
  return *f;
}

void BM_ApplyWarm(benchmark::State& state) {
  sayloom::bench::goal(state, "time_ms", 2);
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  benchmark::DoNotOptimize(f.db->apply(f.text));  // fills the caches
  for (auto _ : state) benchmark::DoNotOptimize(f.db->apply(f.text));
  state.counters["applied"] = static_cast<double>(f.db->apply(f.text).applied.size());
}
BENCHMARK(BM_ApplyWarm)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond)->Apply(sayloom::bench::repeated);

// The first dictation after a dictation's writes: a new pair, and a use of it.
void BM_ApplyFirstAfterWrite(benchmark::State& state) {
  sayloom::bench::goal(state, "time_ms", state.range(0) <= 5000 ? 1 : 5);
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  benchmark::DoNotOptimize(f.db->apply(f.text));
  int i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    f.db->learn("kaloro mite" + std::to_string(i++ % 50), "Kaloro", 1.0, "edit");
    f.db->learn("kaloro mite", "Kaloro", 1.0, "usage");
    state.ResumeTiming();
    benchmark::DoNotOptimize(f.db->apply(f.text));
  }
}
BENCHMARK(BM_ApplyFirstAfterWrite)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond)->Apply(sayloom::bench::repeated);

// The same with the whole table read and sorted again.
void BM_ApplyFirstAfterReload(benchmark::State& state) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    f.db->learn("kaloro mite", "Kaloro", 1.0, "usage");
    f.db->withConnection([](SqliteDatabase*) {});  // drops the caches
    state.ResumeTiming();
    benchmark::DoNotOptimize(f.db->apply(f.text));
  }
}
BENCHMARK(BM_ApplyFirstAfterReload)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond);

// What a write itself costs now that it keeps the cache.
void BM_LearnWithWarmCache(benchmark::State& state) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  benchmark::DoNotOptimize(f.db->apply(f.text));
  for (auto _ : state) f.db->learn("kaloro mite", "Kaloro", 1.0, "usage");
}
BENCHMARK(BM_LearnWithWarmCache)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond);

}  // namespace
