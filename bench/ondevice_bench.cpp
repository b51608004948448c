// On-device recognition speed: the real-time factor (recognition time per
// second of audio; the goal is under 0.3) for a flite sentence of about
// 10 s, through the whole file path: temporary file, decoding, recognizer.
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "audio/OnDeviceTranscriber.h"
#include "audio/TranscriptionRequest.h"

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

void BM_OnDeviceTranscribe10s(benchmark::State& state) {
  const Sample& s = sample();
  if (s.seconds <= 0) {
    state.SkipWithError("flite or sox is missing");
    return;
  }
  // The first recognition loads the model; keep that out of the figure.
  std::string text = OnDeviceTranscriber::transcribe(s.audio, "en");
  for (auto _ : state) {
    text = OnDeviceTranscriber::transcribe(s.audio, "en");
    benchmark::DoNotOptimize(text);
  }
  state.counters["audio_s"] = s.seconds;
  state.counters["rtf"] = benchmark::Counter(s.seconds * static_cast<double>(state.iterations()),
                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetLabel(text);
}
BENCHMARK(BM_OnDeviceTranscribe10s)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

}  // namespace
