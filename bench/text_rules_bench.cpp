// The cleanup chain's text rules on a long dictation: 2,000 characters of
// mixed Chinese and English with spoken addresses and recogniser punctuation.
// Goal: the whole chain under 1 ms.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "BenchGoal.h"
#include "cleanup/Punctuation.h"
#include "cleanup/ScreenTerms.h"
#include "cleanup/SnippetMatch.h"
#include "cleanup/SpokenURL.h"
#include "platform/text/Text.h"

namespace {

using namespace sayloom;

// Built the same way as a 2,000-grapheme prefix. The sentence holds spoken "dot", "slash" and "at"
// addresses, ASCII commas and ellipses among Chinese text, and doubled full-width punctuation.
const std::string& transcript() {
  static const std::string text = [] {
    const std::string sentence =
        "今天我们和 Alice 开会, 讨论了 API 的设计... 然后 Bob 说文档在 docs dot example dot com slash api 上，，"
        "有问题可以发邮件, my email is sales dot team at example dot com 。。另外 GPT4 的测试 3 dot 5 percent 通过了。 ";
    std::string s;
    while (Text::graphemeCount(s) < 2000) s += sentence;
    return Text::graphemePrefix(s, 2000);
  }();
  return text;
}

// Built once and reused by every call. The chain benchmark expects none of these to match the
// transcript and skips with an error if one does.
const std::vector<Snippet>& snippets() {
  static const std::vector<Snippet> list = {
      Snippet::make("my address", "1 Main Street"), Snippet::make("签名", "Best,\nAnn"),
      Snippet::make("会议链接", "https://example.com/m")};
  return list;
}

// Snippet match (no hit), spoken addresses, punctuation and spacing.
void BM_DictationChain(benchmark::State& state) {
  // The goal is set in milliseconds while the results are reported in microseconds.
  sayloom::bench::goal(state, "time_ms", 1);
  const std::string& text = transcript();
  for (auto _ : state) {
    // The chain's order: snippet match on the raw text, then spoken addresses, then punctuation on
    // the output of SpokenURL.
    if (SnippetMatch::match(text, snippets())) state.SkipWithError("unexpected snippet");
    benchmark::DoNotOptimize(normalizePunctuation(SpokenURL::normalize(text), true));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_DictationChain)->Unit(benchmark::kMicrosecond)->Apply(sayloom::bench::repeated);

void BM_SnippetMatch(benchmark::State& state) {
  const std::string& text = transcript();
  for (auto _ : state) benchmark::DoNotOptimize(SnippetMatch::match(text, snippets()));
}
BENCHMARK(BM_SnippetMatch)->Unit(benchmark::kMicrosecond);

void BM_SpokenURL(benchmark::State& state) {
  const std::string& text = transcript();
  for (auto _ : state) benchmark::DoNotOptimize(SpokenURL::normalize(text));
}
BENCHMARK(BM_SpokenURL)->Unit(benchmark::kMicrosecond);

void BM_NormalizePunctuation(benchmark::State& state) {
  // Normalised once outside the loop, so this measures punctuation alone on the same input the
  // chain gives it.
  const std::string text = SpokenURL::normalize(transcript());
  for (auto _ : state) benchmark::DoNotOptimize(normalizePunctuation(text, true));
}
BENCHMARK(BM_NormalizePunctuation)->Unit(benchmark::kMicrosecond);

// Runs once per dictation on the front window's text, not on the transcript.
void BM_ScreenTerms(benchmark::State& state) {
  const std::string& text = transcript();
  for (auto _ : state) benchmark::DoNotOptimize(ScreenTerms::extract(text, {}, 4));
}
BENCHMARK(BM_ScreenTerms)->Unit(benchmark::kMicrosecond);

}  // namespace
