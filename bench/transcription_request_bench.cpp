// Encoding a minute of dictation for upload: 60 s of 16 kHz PCM to AAC in
// .m4a (through the private temporary file and back), and the WAV fallback.
// The "realtime" counter is seconds of audio encoded per second of CPU.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "audio/TranscriptionRequest.h"

namespace {

using namespace sayloom;

const Bytes& minuteOfPcm() {
  static const Bytes pcm = [] {
    Bytes out;
    std::uint32_t noise = 12345;
    for (int i = 0; i < 60 * 16000; ++i) {
      const double t = i / 16000.0;
      noise = noise * 1664525u + 1013904223u;
      const double v = (0.3 + 0.2 * std::sin(2 * M_PI * 3 * t)) * std::sin(2 * M_PI * 180 * t) +
                       0.1 * std::sin(2 * M_PI * 1200 * t) + 0.02 * (static_cast<double>(noise >> 16) / 32768.0 - 1.0);
      const auto s = static_cast<std::int16_t>(std::lround(v * 20000));
      out.push_back(static_cast<std::uint8_t>(s & 0xFF));
      out.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
    }
    return out;
  }();
  return pcm;
}

void BM_EncodeMinuteToAac(benchmark::State& state) {
  const Bytes& pcm = minuteOfPcm();
  std::size_t size = 0;
  for (auto _ : state) {
    auto audio = TranscriptionRequest::audio(pcm);
    if (audio.fileExtension != "m4a") state.SkipWithError("fell back to WAV");
    size = audio.data.size();
    benchmark::DoNotOptimize(audio);
  }
  state.counters["realtime"] = benchmark::Counter(60.0, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["bytes"] = static_cast<double>(size);
}
// Rates use the process's CPU time: the encoder runs on one thread, and wall
// time on a busy machine would count other programs' work.
BENCHMARK(BM_EncodeMinuteToAac)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_MinuteToWav(benchmark::State& state) {
  const Bytes& pcm = minuteOfPcm();
  for (auto _ : state) benchmark::DoNotOptimize(TranscriptionRequest::wav(pcm));
  state.counters["realtime"] = benchmark::Counter(60.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MinuteToWav)->Unit(benchmark::kMillisecond);

}  // namespace
