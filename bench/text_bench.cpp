// Text kit costs on a dictation-sized input: 2,000 characters of mixed
// Traditional Chinese and English, as a long transcript would be.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/text/Regex.h"
#include "platform/text/Text.h"
#include "platform/text/Transliterator.h"

namespace {

using namespace sayloom;

// Built once. The sentence is appended until there are at least 2,000 graphemes, then the text is
// cut to exactly 2,000, so it may end partway through a sentence. The emoji with its skin-tone
// modifier counts as one grapheme.
const std::string& mixedText() {
  static const std::string text = [] {
    const std::string sentence = "今天我們用 Whisper 轉寫會議記錄，然後讓 GPT-4o 整理重點 👍🏽 and send the notes to the team. ";
    std::string s;
    while (Text::graphemeCount(s) < 2000) s += sentence;
    return Text::graphemePrefix(s, 2000);
  }();
  return text;
}

void BM_GraphemeCount(benchmark::State& state) {
  const std::string& text = mixedText();
  for (auto _ : state) benchmark::DoNotOptimize(Text::graphemeCount(text));
  // Throughput uses the UTF-8 byte length, well above 2,000 because each Chinese character takes
  // three bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_GraphemeCount);

void BM_HantToHans(benchmark::State& state) {
  const std::string& text = mixedText();
  const Transliterator& hans = Transliterator::hantToHans();
  for (auto _ : state) benchmark::DoNotOptimize(hans.transform(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_HantToHans);

void BM_RegexReplaceAll(benchmark::State& state) {
  const std::string& text = mixedText();
  // Matching ignores case, and "[$1]" wraps each whole-word match in brackets: "Whisper" becomes
  // "[Whisper]".
  const Regex re("\\b(whisper|gpt-4o)\\b", Regex::caseInsensitive);
  for (auto _ : state) benchmark::DoNotOptimize(re.replacingMatches(text, "[$1]"));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_RegexReplaceAll);

}  // namespace
