// From the second hotkey press to the synthetic Ctrl+V, and from a live
// segment to its Ctrl+V: the real dictation
// controller and engine with a speech server on 127.0.0.1 that answers at
// once, raw output (no language model), an in-memory microphone and desktop.
// "own_ms" is the time beyond the paste's fixed 50 ms pause before the key.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchHome.h"
#include "audio/AudioCaptureSession.h"
#include "audio/DictationEngine.h"
#include "core/AppSettings.h"
#include "platform/desktop/PermissionProbes.h"
#include "platform/desktop/Workspace.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/ManualMainQueue.h"
#include "session/RecordingSession.h"
#include "support/platform/FakeAudioInput.h"
#include "support/platform/FakeInputSources.h"
#include "support/platform/FakeKeySynth.h"
#include "support/platform/FakePasteboard.h"
#include "support/platform/FakePermissionProbes.h"
#include "support/platform/FakeWorkspace.h"

namespace sayloom {
namespace {

using namespace std::chrono_literals;

// Built fresh inside each benchmark function. It holds a loopback speech server, fake microphone,
// desktop, pasteboard, input sources and key synth, and a recording session whose pause hook is
// measured. The destructor resets the session before stopping the server and uninstalling the main
// queue.
struct Setup {
  httplib::Server server;
  std::thread thread;
  std::shared_ptr<ManualMainQueue> main = std::make_shared<ManualMainQueue>();
  std::shared_ptr<FakeAudioInput> input = std::make_shared<FakeAudioInput>();
  std::shared_ptr<FakeKeySynth> synth = std::make_shared<FakeKeySynth>();
  // Atomic because the key synth's callback writes it while runUntil predicates read it.
  std::atomic<bool> pasted{false};
  // Incremented by the server handler on the server thread for each transcription request.
  std::atomic<int> replies{0};
  std::unique_ptr<RecordingSession> session;
  // Total seconds passed to the session's pause hook during one measurement. It is subtracted from
  // the elapsed time to give own_ms.
  double pauseSeconds = 0;

  Setup() {
    bench::useFreshHome("stop-to-paste-bench-home");
    MainQueue::install(main);
    // A new text each time: a reply that repeats the context is taken for an echo.
    server.Post("/v1/audio/transcriptions", [this](const httplib::Request&, httplib::Response& res) {
      // The third request, for example, answers {"text":"short dictation number 3"}.
      res.set_content(R"({"text":"short dictation number )" + std::to_string(++replies) + R"("})", "application/json");
    });
    server.Get(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("cannot bind 127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });

    auto& settings = AppSettings::shared();
    settings.setSttEngineType(STTEngineType::cloud);
    settings.setSttEndpoint("http://127.0.0.1:" + std::to_string(port) + "/v1/audio/transcriptions");
    settings.setDictationOutputMode(DictationOutputMode::raw);
    settings.setMuteSystemAudioWhileRecording(false);
    settings.setShowsTextWhileSpeaking(false);
    settings.setSessionLoggingEnabled(false);

    auto probes = std::make_shared<FakePermissionProbes>();
    // The microphone is reported as authorised, so starting a session is not held up by a
    // permission request.
    probes->microphoneAnswer = PermissionProbes::Authorization::authorized;
    PermissionProbes::install(probes);
    // 16 kHz mono int16, the same format as the buffers that record() and the live benchmark
    // deliver.
    input->setFormat({16000, 1, AudioInput::SampleType::int16});
    AudioInput::install(input);
    AudioCaptureSession::shared().markStale();
    auto workspace = std::make_shared<FakeWorkspace>();
    workspace->setFrontmost(RunningApplication{100, "org.bench.Editor", "Editor", 1});
    Workspace::install(workspace);
    Pasteboard::install(std::make_shared<FakePasteboard>());
    auto sources = std::make_shared<FakeInputSources>();
    sources->setSources({{"us", true, true}}, "us");
    InputSources::install(sources);
    synth->setOnPost([this](const PostedKey& key) {
      // Only the key-down of V sets the flag. The key-up and any other posted keys are ignored.
      if (key.keyCode == KeySynth::keyV && key.keyDown) pasted = true;
    });
    KeySynth::install(synth);

    RecordingSession::Options options;
    // The hook really sleeps, so the fixed pause still lengthens wall time, and it also adds the
    // duration to pauseSeconds so that time can be taken out of own_ms.
    options.pause = [this](Duration d) {
      pauseSeconds += d.count();
      std::this_thread::sleep_for(d);
    };
    session = std::make_unique<RecordingSession>(options);
  }

  ~Setup() {
    // The session is destroyed first, while the server and the installed main queue it may use
    // still exist.
    session.reset();
    server.stop();
    thread.join();
    MainQueue::install(nullptr);
  }

  // Starts a dictation, waits up to 10 s for the engine to record with its tap installed, then
  // delivers ten chunks of 1,600 samples: 1 s of audio at 16 kHz.
  void record() {
    session->start(HotkeyMode::dictate);
    main->runUntil([&] { return session->dictationEngine().isRecording() && input->lastEngine()->tapInstalled(); },
                   10s);
    std::vector<std::int16_t> samples(1600);
    for (int chunk = 0; chunk < 10; ++chunk) {
      for (size_t i = 0; i < samples.size(); ++i) {
        // A 440 Hz tone at amplitude 3000. Each 1,600-sample chunk is 0.1 s, exactly 44 cycles, so
        // restarting at phase 0 each chunk joins the chunks smoothly.
        samples[i] = static_cast<std::int16_t>(3000 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / 16000));
      }
      AudioInput::Buffer buffer;
      buffer.format = {16000, 1, AudioInput::SampleType::int16};
      buffer.frameLength = static_cast<std::int64_t>(samples.size());
      buffer.int16ChannelData = {samples};
      input->lastEngine()->deliver(buffer);
    }
  }
};

void BM_StopToPaste(benchmark::State& state) {
  Setup setup;
  double own = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Recording happens while timing is paused, so the timed part starts at stop().
    setup.record();
    setup.pasted = false;
    setup.pauseSeconds = 0;
    state.ResumeTiming();
    // A steady_clock measurement separate from the benchmark's timer; only this one has the pause
    // subtracted.
    const auto started = std::chrono::steady_clock::now();
    setup.session->stop();
    // If no V key-down arrives within 10 s, the benchmark is marked skipped and the loop is left.
    if (!setup.main->runUntil([&] { return setup.pasted.load(); }, 10s)) {
      state.SkipWithError("no paste");
      break;
    }
    // An 80 ms stop-to-paste with the 50 ms pause, for example, adds 30 ms of own time.
    own += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() - setup.pauseSeconds;
    state.PauseTiming();
    // Waiting for the session to return to idle is untimed, so the next record() starts from a
    // finished session.
    setup.main->runUntil([&] { return setup.session->state() == RecognitionState::idle; }, 10s);
    state.ResumeTiming();
  }
  // Average own time per iteration in milliseconds: total seconds × 1000 ÷ iterations.
  state.counters["own_ms"] = benchmark::Counter(own * 1000 / static_cast<double>(state.iterations()));
}
// Real time is measured because the work spans the server thread and a real sleep, which CPU time
// would miss.
BENCHMARK(BM_StopToPaste)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// Live mode: a segment cut at a pause, from the cut to its Ctrl+V (the
// request to the local server included, the paste's fixed pause not).
void BM_LiveSegmentToPaste(benchmark::State& state) {
  // One live session is started for the whole benchmark, and each iteration enqueues a segment
  // into it.
  Setup setup;
  setup.session->start(HotkeyMode::live);
  setup.main->runUntil([&] { return setup.session->dictationEngine().isRecording(); }, 10s);
  // 32,000 bytes hold 16,000 int16 samples, 1 s of audio at 16 kHz.
  Bytes pcm(32'000);
  for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
    auto s = static_cast<std::int16_t>(3000 * std::sin(2 * M_PI * 440 * static_cast<double>(i / 2) / 16000));
    // Little-endian layout: the low byte of each sample first, then the high byte.
    pcm[i] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) & 0xff);
    pcm[i + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8);
  }
  double own = 0;
  for (auto _ : state) {
    setup.pasted = false;
    setup.pauseSeconds = 0;
    const auto started = std::chrono::steady_clock::now();
    setup.session->enqueueLiveSegment(pcm, true, false);
    if (!setup.main->runUntil([&] { return setup.pasted.load(); }, 10s)) {
      state.SkipWithError("no paste");
      break;
    }
    own += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() - setup.pauseSeconds;
  }
  // The live session is cancelled before the fixture is destroyed.
  setup.session->cancel();
  state.counters["own_ms"] = benchmark::Counter(own * 1000 / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_LiveSegmentToPaste)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace
}  // namespace sayloom
