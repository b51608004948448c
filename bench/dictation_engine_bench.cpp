// Our own share of a dictation's wait: from stopRecording() to the transcript
// for a 10 s and a 60 s recording, against a speech server on 127.0.0.1 that
// answers at once. Covers taking the PCM, the voice test, what is left of the
// AAC encoding, building and sending the multipart upload, and reading the
// reply. Goal: 5 ms for both. The "encoded at stop" runs refuse the live
// encoder, so the whole encoding happens after the stop as it used to. The
// "PulseAudio" run records 4 s from a real audio server (the test services'
// null sink's monitor, with a tone playing into the sink; its first samples
// come up to 2 s after the start on a busy machine): the same goal, now with
// the microphone's own stop in it.
// peak_rss_mb is the process's peak: run one 600 s case alone
// (--benchmark_filter=Transcript/600 --benchmark_min_time=0.01) for a
// ten-minute recording's.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchGoal.h"
#include "support/ChildProcess.h"
#include "support/platform/FakeSecureStore.h"
#include "support/platform/FakePermissionProbes.h"
#include "support/platform/FakeAudioInput.h"
#include "audio/AudioCaptureSession.h"
#include "audio/DictationEngine.h"
#include "core/AppSettings.h"
#include "platform/audio/AudioEncoder.h"
#include "platform/store/Defaults.h"
#include "platform/desktop/PermissionProbes.h"
#include "platform/store/SecureStore.h"

namespace {

namespace fs = std::filesystem;
using namespace sayloom;

// A one-thread HTTP server on 127.0.0.1 that answers every request with the
// same small transcript reply and closes the connection.
class InstantSpeechServer {
 public:
  InstantSpeechServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~InstantSpeechServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }

  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1/audio/transcriptions"; }

 private:
  void serve() {
    while (!stopping_) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      answer(client);
      ::close(client);
    }
  }
  static void answer(int client) {
    std::string request;
    char chunk[65536];
    std::size_t headerEnd = std::string::npos;
    std::size_t total = 0;
    while (true) {
      const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      request.append(chunk, static_cast<std::size_t>(n));
      if (headerEnd == std::string::npos) {
        headerEnd = request.find("\r\n\r\n");
        if (headerEnd == std::string::npos) continue;
        std::size_t bodyLength = 0;
        for (const char* name : {"Content-Length:", "content-length:"}) {
          const auto at = request.find(name);
          if (at != std::string::npos && at < headerEnd) bodyLength = std::stoul(request.substr(at + 15));
        }
        total = headerEnd + 4 + bodyLength;
      }
      if (request.size() >= total) break;
    }
    const std::string body = R"({"text":"this is what was said in the last ten seconds"})";
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Speech-like 16 kHz samples: a pitched, wobbling tone with a little noise.
std::vector<std::int16_t> voice(int seconds) {
  std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds) * 16000);
  std::uint32_t noise = 12345;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    noise = noise * 1664525u + 1013904223u;
    const double v = (0.3 + 0.2 * std::sin(2 * M_PI * 3 * t)) * std::sin(2 * M_PI * 180 * t) +
                     0.02 * (static_cast<double>(noise >> 16) / 32768.0 - 1.0);
    samples[i] = static_cast<std::int16_t>(std::lround(v * 20000));
  }
  return samples;
}

// The real encoder, refusing to start streams while `refuse` is set.
class RefusingEncoder : public AudioEncoder {
 public:
  std::unique_ptr<Stream> startAacM4a(int sampleRate, int bitRate) override {
    if (refuse) return nullptr;
    return real_.startAacM4a(sampleRate, bitRate);
  }
  std::atomic<bool> refuse{false};

 private:
  LibavAudioEncoder real_;
};

enum class Input { fake, fakeEncodedAtStop, pulseAudio };

// A tone played into the test audio server's sink "virt" for as long as it lives.
std::unique_ptr<test::ChildProcess> playTone(const fs::path& folder) {
  const fs::path tone = folder / "tone.wav";
  const std::string make = "sox -q -n -r 16000 -c 1 -b 16 '" + tone.string() + "' synth 600 sine 300 vol 0.3";
  if (std::system(make.c_str()) != 0) return nullptr;
  return std::make_unique<test::ChildProcess>(std::vector<std::string>{"paplay", "-d", "virt", tone.string()},
                                              test::ChildProcess::Environment{}, folder / "paplay");
}

void stopRecordingToTranscript(benchmark::State& state, Input input) {
  const bool encodeAtStop = input == Input::fakeEncodedAtStop;
  if (input == Input::pulseAudio && std::getenv("PULSE_SERVER") == nullptr) {
    state.SkipWithError("needs the test audio server (scripts/with-test-services)");
    return;
  }
  // Settings and defaults in a folder of our own, never the user's.
  const fs::path home = fs::temp_directory_path() / ("sayloom-bench-engine-" + std::to_string(::getpid()));
  fs::create_directories(home / ".config");
  fs::create_directories(home / ".local/share");
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  Defaults::reloadForTesting();
  SecureStore::install(std::make_shared<FakeSecureStore>());
  auto probes = std::make_shared<FakePermissionProbes>();
  probes->microphoneAnswer = PermissionProbes::Authorization::authorized;
  PermissionProbes::install(probes);
  auto fakeInput = std::make_shared<FakeAudioInput>();
  fakeInput->setFormat({16000, 1, AudioInput::SampleType::int16});
  std::unique_ptr<test::ChildProcess> tone;
  if (input == Input::pulseAudio) {
    ::unsetenv("SAYLOOM_AUDIO_INPUT");
    AudioInput::install(nullptr);
    tone = playTone(home);
    if (!tone) {
      state.SkipWithError("sox is missing");
      return;
    }
  } else {
    AudioInput::install(fakeInput);
  }
  AudioCaptureSession::shared().markStale();

  InstantSpeechServer server;
  AppSettings::resetSharedForTesting();
  AppSettings::shared().setSttEngineType(STTEngineType::cloud);
  AppSettings::shared().setSttEndpoint(server.endpoint());

  auto encoder = std::make_shared<RefusingEncoder>();
  AudioEncoder::install(encoder);
  const auto samples = voice(static_cast<int>(state.range(0)));
  DictationEngine engine;
  // The timed part: stop, then the transcript.
  auto stopAndTranscribe = [&engine] {
    auto pcm = engine.stopRecording();
    if (!pcm) return false;
    const auto transcription = engine.transcribe(engine.stoppedRecording(std::move(*pcm)), "", {});
    benchmark::DoNotOptimize(transcription);
    return transcription.result.ok() && !transcription.result.text().empty();
  };
  bool ok = true;
  for (auto _ : state) {
    state.PauseTiming();
    encoder->refuse = encodeAtStop;
    engine.startRecording("en", /*keep=*/false, /*preview=*/false);
    encoder->refuse = false;
    if (input == Input::pulseAudio) {
      std::this_thread::sleep_for(std::chrono::seconds(state.range(0)));
      state.ResumeTiming();
      if (!(ok = stopAndTranscribe())) break;
      continue;
    }
    auto fake = fakeInput->lastEngine();
    for (std::size_t at = 0; at < samples.size(); at += 4096) {
      AudioInput::Buffer buffer;
      buffer.format = {16000, 1, AudioInput::SampleType::int16};
      const std::size_t n = std::min<std::size_t>(4096, samples.size() - at);
      buffer.frameLength = static_cast<std::int64_t>(n);
      buffer.int16ChannelData = {std::vector<std::int16_t>(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                                           samples.begin() + static_cast<std::ptrdiff_t>(at + n))};
      fake->deliver(buffer);
    }
    // Let the start's warm-up request finish outside the timed part.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    state.ResumeTiming();
    if (!(ok = stopAndTranscribe())) break;
  }
  if (!ok) state.SkipWithError("no transcript");
  if (!encodeAtStop && state.range(0) <= 60) bench::goal(state, "time_ms", 5);
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;

  AppSettings::resetSharedForTesting();
  AudioEncoder::install(nullptr);
  std::error_code ignored;
  fs::remove_all(home, ignored);
}
void StopRecordingToTranscript(benchmark::State& state) { stopRecordingToTranscript(state, Input::fake); }
void StopRecordingToTranscriptEncodedAtStop(benchmark::State& state) {
  stopRecordingToTranscript(state, Input::fakeEncodedAtStop);
}
void StopRecordingToTranscriptOnPulseAudio(benchmark::State& state) {
  stopRecordingToTranscript(state, Input::pulseAudio);
}
BENCHMARK(StopRecordingToTranscript)->Arg(10)->Arg(60)->Arg(600)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(StopRecordingToTranscriptEncodedAtStop)->Arg(10)->Arg(60)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(StopRecordingToTranscriptOnPulseAudio)
    ->Arg(4)
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
