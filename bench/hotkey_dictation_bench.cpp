// The tray program on the test display, as the user meets it: from the
// XTest press of Super+Ctrl until the microphone's first samples are read
// (goal: 30 ms at the 99th percentile), and from the second press to the text
// in the front window (a speech server on 127.0.0.1 that answers at once, no
// language model). "own_ms" leaves out the paste's fixed 50 ms pause. Needs
// the test display (scripts/with-test-services).
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchGoal.h"
#include "support/ChildProcess.h"
#include "support/TestFieldApp.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The microphone's log line once its first samples are in.
constexpr const char* kFirstSamples = "First samples read";

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct Desktop {
  httplib::Server server;
  std::thread thread;
  fs::path folder;
  std::unique_ptr<sayloom::test::TestFieldApp> field;
  std::unique_ptr<sayloom::test::ChildProcess> program;
  Display* display = nullptr;
  int replies = 0;

  Desktop() {
    folder = fs::temp_directory_path() / ("sayloom-hotkey-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder / "home/.config/sayloom");
    fs::create_directories(folder / "run");
    fs::permissions(folder / "run", fs::perms::owner_all);
    // A new text each time: a reply that repeats the context is taken for an echo.
    server.Post("/v1/audio/transcriptions", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"text":"dictation number )" + std::to_string(++replies) + R"("})", "application/json");
    });
    server.Get(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("cannot bind 127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    std::ofstream(folder / "home/.config/sayloom/defaults.json")
        << R"({"sttEngineType":{"type":"string","value":"cloud"},"sttEndpoint":{"type":"string","value":)"
        << "\"http://127.0.0.1:" << port << R"(/v1/audio/transcriptions"},"llmEnabled":{"type":"bool","value":false}})";
    const fs::path tone = folder / "tone.wav";
    std::string command = "sox -q -n -r 16000 -c 1 -b 16 '" + tone.string() + "' synth 600 sine 440 vol 0.3";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("sox failed");

    field = sayloom::test::TestFieldApp::start(SAYLOOM_TEST_FIELD);
    if (!field || !field->command("front")) throw std::runtime_error("no test field");
    display = XOpenDisplay(nullptr);
    if (!display) throw std::runtime_error("no display");
    program = std::make_unique<sayloom::test::ChildProcess>(
        std::vector<std::string>{SAYLOOM_PROGRAM},
        sayloom::test::ChildProcess::Environment{
            {"HOME", (folder / "home").string()},
            {"XDG_CONFIG_HOME", (folder / "home/.config").string()},
            {"XDG_DATA_HOME", (folder / "home/.local/share").string()},
            {"XDG_RUNTIME_DIR", (folder / "run").string()},
            {"QT_QPA_PLATFORM", "xcb"},
            {"SAYLOOM_AUDIO_INPUT", tone.string()},
        },
        folder / "program");
    if (!program->waitForError("global Fn key monitor", 20000ms)) throw std::runtime_error("program not ready");
  }
  ~Desktop() {
    program.reset();
    field.reset();
    if (display) XCloseDisplay(display);
    server.stop();
    thread.join();
    fs::remove_all(folder);
  }

  void chord() {
    for (bool down : {true, false}) {
      for (KeySym key : {XK_Super_L, XK_Control_L}) {
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), down ? True : False, CurrentTime);
      }
      XFlush(display);
    }
  }
  template <class Done>
  bool poll(Done done, std::chrono::milliseconds bound) {
    const auto until = Clock::now() + bound;
    while (!done()) {
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(200us);
    }
    return true;
  }
};

std::unique_ptr<Desktop> startDesktop(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("needs the test display (scripts/with-test-services)");
    return nullptr;
  }
  try {
    return std::make_unique<Desktop>();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return nullptr;
  }
}

struct Dictation {
  double pressToRecordingMs = 0, stopToTextMs = 0;
};

// One dictation by the hotkey: recording for `speaking`, then the text.
std::optional<Dictation> dictate(benchmark::State& state, Desktop& desktop, std::chrono::milliseconds speaking) {
  Dictation d;
  const int starts = count(desktop.program->standardError(), kFirstSamples);
  auto pressed = Clock::now();
  desktop.chord();
  if (!desktop.poll([&] { return count(desktop.program->standardError(), kFirstSamples) > starts; }, 10000ms)) {
    state.SkipWithError("no recording");
    return std::nullopt;
  }
  d.pressToRecordingMs = std::chrono::duration<double, std::milli>(Clock::now() - pressed).count();
  std::this_thread::sleep_for(speaking);
  const std::string before = desktop.field->lineText();
  pressed = Clock::now();
  desktop.chord();
  if (!desktop.poll([&] { return desktop.field->lineText() != before; }, 20000ms)) {
    state.SkipWithError("no text");
    return std::nullopt;
  }
  d.stopToTextMs = std::chrono::duration<double, std::milli>(Clock::now() - pressed).count();
  return d;
}

void BM_HotkeyDictationOnTheDisplay(benchmark::State& state) {
  auto desktop = startDesktop(state);
  if (!desktop) return;
  std::vector<double> toRecording, toText;
  for (auto _ : state) {
    auto d = dictate(state, *desktop, 1500ms);  // something to hear
    if (!d) break;
    toRecording.push_back(d->pressToRecordingMs);
    toText.push_back(d->stopToTextMs);
    std::this_thread::sleep_for(1000ms);  // the clipboard comes back, the panel fades
  }
  if (toText.empty()) return;
  state.counters["press_to_recording_p50_ms"] = sayloom::bench::percentile(toRecording, 0.5);
  sayloom::bench::goal(state, "press_to_recording_p99_ms", sayloom::bench::percentile(toRecording, 0.99), 30);
  const double median = sayloom::bench::percentile(toText, 0.5);
  state.counters["stop_to_text_ms"] = median;
  state.counters["own_ms"] = median - 50;
}
BENCHMARK(BM_HotkeyDictationOnTheDisplay)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// Fifty short dictations in a row, each started as soon as the last one's
// text is in: no stop may wait much longer than the usual one (goal: p99
// of stop to text at most twice its median).
void BM_BackToBackDictations(benchmark::State& state) {
  auto desktop = startDesktop(state);
  if (!desktop) return;
  std::vector<double> toText;
  for (auto _ : state) {
    auto d = dictate(state, *desktop, 600ms);
    if (!d) break;
    toText.push_back(d->stopToTextMs);
  }
  if (toText.empty()) return;
  const double median = sayloom::bench::percentile(toText, 0.5);
  const double p99 = sayloom::bench::percentile(toText, 0.99);
  state.counters["stop_to_text_p50_ms"] = median;
  state.counters["stop_to_text_p99_ms"] = p99;
  sayloom::bench::goal(state, "p99_over_median", p99 / median, 2);
}
BENCHMARK(BM_BackToBackDictations)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

}  // namespace
