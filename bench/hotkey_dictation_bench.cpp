// The tray program on the test display, as the user meets it: from the
// XTest press of Super+Ctrl to the dictation recording, and from the second
// press to the text in the front window (a speech server on 127.0.0.1 that
// answers at once, no language model). "own_ms" leaves out the paste's fixed
// 50 ms pause. Needs the test display (scripts/with-test-services).
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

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

void BM_HotkeyDictationOnTheDisplay(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("needs the test display (scripts/with-test-services)");
    return;
  }
  std::unique_ptr<Desktop> desktop;
  try {
    desktop = std::make_unique<Desktop>();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  double toRecording = 0, toText = 0;
  int runs = 0;
  for (auto _ : state) {
    const int starts = count(desktop->program->standardError(), "START dictate");
    auto pressed = Clock::now();
    desktop->chord();
    if (!desktop->poll([&] { return count(desktop->program->standardError(), "START dictate") > starts; }, 10000ms)) {
      state.SkipWithError("no recording");
      break;
    }
    toRecording += std::chrono::duration<double>(Clock::now() - pressed).count();
    std::this_thread::sleep_for(1500ms);  // something to hear
    const std::string before = desktop->field->lineText();
    pressed = Clock::now();
    desktop->chord();
    if (!desktop->poll([&] { return desktop->field->lineText() != before; }, 20000ms)) {
      state.SkipWithError("no text");
      break;
    }
    toText += std::chrono::duration<double>(Clock::now() - pressed).count();
    ++runs;
    std::this_thread::sleep_for(1000ms);  // the clipboard comes back, the panel fades
  }
  if (runs > 0) {
    state.counters["press_to_recording_ms"] = toRecording * 1000 / runs;
    state.counters["stop_to_text_ms"] = toText * 1000 / runs;
    state.counters["own_ms"] = toText * 1000 / runs - 50;
  }
}
BENCHMARK(BM_HotkeyDictationOnTheDisplay)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
