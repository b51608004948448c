// On-device recognition speed for a flite sentence of about 10 s, through
// the whole file path (temporary file, decoding, recognizer). First the ten
// dictations after a launch: the program loads the model ahead once it is
// idle (preload_ms, off the main thread), so the first dictation's time stays
// within 20% of the tenth's. Then the real-time factor (recognition time per
// second of audio; goal: under 0.3).
#include <benchmark/benchmark.h>
#include <chrono>
#include <sndfile.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

#include "audio/OnDeviceTranscriber.h"
#include "audio/TranscriptionRequest.h"
#include "BenchGoal.h"

namespace {

namespace fs = std::filesystem;
using sayloom::OnDeviceTranscriber;
using sayloom::TranscriptionRequest;

const char* kSentence =
    "please send the report to my manager before the meeting tomorrow morning, and remind me to call the bank "
    "about the new account before friday at noon";

struct Sample {
  TranscriptionRequest::Audio audio;
  double seconds = 0;
};

// flite's "rms" voice at 16 kHz mono with short silences at both ends.
const Sample& sample() {
  static const Sample made = [] {
    Sample s;
    fs::path folder = fs::temp_directory_path() / ("sayloom-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const auto raw = folder / "raw.wav";
    const auto wav = folder / "sample.wav";
    const std::string speak = "flite -voice rms -t '" + std::string(kSentence) + "' -o '" + raw.string() + "'";
    const std::string convert =
        "sox '" + raw.string() + "' -r 16000 -c 1 -b 16 '" + wav.string() + "' pad 0.3 0.3";
    if (std::system(speak.c_str()) == 0 && std::system(convert.c_str()) == 0) {
      std::ifstream in(wav, std::ios::binary);
      s.audio = {sayloom::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "wav", 0};
      SF_INFO info{};
      if (SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &info)) {
        s.seconds = static_cast<double>(info.frames) / info.samplerate;
        sf_close(f);
      }
    }
    fs::remove_all(folder);
    return s;
  }();
  return made;
}

double millisecondsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Runs first in the process: nothing is loaded yet, as after a launch.
void BM_TenDictationsAfterLaunch(benchmark::State& state) {
  const Sample& s = sample();
  if (s.seconds <= 0) {
    state.SkipWithError("flite or sox is missing");
    return;
  }
  std::vector<double> times;
  double preload = 0;
  for (auto _ : state) {
    preload = millisecondsOf([] { OnDeviceTranscriber::preload("en", 1); });
    for (int i = 0; i < 10; ++i) {
      times.push_back(millisecondsOf([&] { benchmark::DoNotOptimize(OnDeviceTranscriber::transcribe(s.audio, "en")); }));
    }
  }
  state.counters["preload_ms"] = preload;
  state.counters["first_ms"] = times.front();
  state.counters["tenth_ms"] = times.back();
  sayloom::bench::goal(state, "first_to_tenth", times.front() / times.back(), 1.2);
}
BENCHMARK(BM_TenDictationsAfterLaunch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_OnDeviceTranscribe10s(benchmark::State& state) {
  const Sample& s = sample();
  if (s.seconds <= 0) {
    state.SkipWithError("flite or sox is missing");
    return;
  }
  std::string text;
  for (auto _ : state) {
    text = OnDeviceTranscriber::transcribe(s.audio, "en");
    benchmark::DoNotOptimize(text);
  }
  state.counters["audio_s"] = s.seconds;
  state.counters["rtf"] = benchmark::Counter(s.seconds * static_cast<double>(state.iterations()),
                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  sayloom::bench::goal(state, "rtf", 0.3);
  state.SetLabel(text);
}
BENCHMARK(BM_OnDeviceTranscribe10s)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

}  // namespace
