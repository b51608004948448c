// Vocabulary replacement on every dictation: 5,000 stored pairs (four fifths
// ASCII terms matched as whole words, the rest Chinese) applied to a
// 1,000-character transcript. Goal: under 2 ms once the caches are warm.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cleanup/VocabularyDB.h"
#include "platform/text/Text.h"

namespace {

using namespace sayloom;
namespace fs = std::filesystem;

constexpr int pairCount = 5000;
constexpr size_t textLength = 1000;

const char* const syllables[] = {"ka", "ro", "mi", "tel", "sun", "vex", "dor", "pli", "qua", "zen",
                                 "bri", "lo", "nax", "fer", "gu", "hom", "jix", "wil", "ty", "cor"};
const char* const han[] = {"阿", "吉", "尔", "克", "劳", "德", "斯", "坦", "普", "瑞",
                           "森", "特", "维", "纳", "波", "伦", "塔", "米", "卡", "洛"};

struct Fixture {
  fs::path dir;
  std::unique_ptr<VocabularyDB> db;
  std::string text;

  Fixture() {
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

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ApplyWarm(benchmark::State& state) {
  Fixture& f = fixture();
  benchmark::DoNotOptimize(f.db->apply(f.text));  // fills the caches
  for (auto _ : state) benchmark::DoNotOptimize(f.db->apply(f.text));
  state.counters["applied"] = static_cast<double>(f.db->apply(f.text).applied.size());
}
BENCHMARK(BM_ApplyWarm)->Unit(benchmark::kMicrosecond);

// The first dictation after a change reloads the entries and compiles again.
void BM_ApplyFirstAfterWrite(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    f.db->learn("kaloro mite", "Kaloro", 1.0, "usage");
    state.ResumeTiming();
    benchmark::DoNotOptimize(f.db->apply(f.text));
  }
}
BENCHMARK(BM_ApplyFirstAfterWrite)->Unit(benchmark::kMicrosecond);

}  // namespace
