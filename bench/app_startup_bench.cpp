// The tray program from its start to "Menu bar app started" (goal: 300 ms),
// and the running program at rest: CPU used over 10 s and resident memory.
// On the test display when DISPLAY is set, else offscreen (no tray then).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/ChildProcess.h"

namespace {

namespace fs = std::filesystem;
using sayloom::test::ChildProcess;
using namespace std::chrono_literals;

struct Home {
  Home() {
    folder = fs::temp_directory_path() / ("sayloom-startup-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder / "home");
    fs::create_directories(folder / "run");
    fs::permissions(folder / "run", fs::perms::owner_all);
  }
  ~Home() { fs::remove_all(folder); }
  ChildProcess::Environment environment() const {
    return {{"HOME", (folder / "home").string()},
            {"XDG_CONFIG_HOME", (folder / "home/.config").string()},
            {"XDG_DATA_HOME", (folder / "home/.local/share").string()},
            {"XDG_RUNTIME_DIR", (folder / "run").string()},
            {"QT_QPA_PLATFORM", std::getenv("DISPLAY") != nullptr ? "xcb" : "offscreen"}};
  }
  fs::path folder;
};

// utime + stime of a process, in seconds.
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double residentKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6));
  }
  return 0;
}

void stop(ChildProcess& program) {
  program.signal(SIGTERM);
  program.wait(10000ms);
}

void BM_StartToMenuBarAppStarted(benchmark::State& state) {
  Home home;
  int run = 0;
  for (auto _ : state) {
    auto started = std::chrono::steady_clock::now();
    ChildProcess program({SAYLOOM_PROGRAM}, home.environment(), home.folder / ("run" + std::to_string(run++)));
    if (!program.waitForError("Menu bar app started", 20000ms)) {
      state.SkipWithError("the program did not start");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    state.PauseTiming();
    stop(program);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartToMenuBarAppStarted)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_IdleProgram(benchmark::State& state) {
  Home home;
  for (auto _ : state) {
    ChildProcess program({SAYLOOM_PROGRAM}, home.environment(), home.folder / "idle");
    if (!program.waitForError("Menu bar app started", 20000ms)) {
      state.SkipWithError("the program did not start");
      break;
    }
    std::this_thread::sleep_for(3s);  // past the first vocabulary sync and the pre-warm
    double before = cpuSeconds(program.pid());
    std::this_thread::sleep_for(10s);
    double used = cpuSeconds(program.pid()) - before;
    state.counters["idle_cpu_seconds_per_10s"] = used;
    state.counters["idle_cpu_percent"] = used * 10.0;
    state.counters["resident_MiB"] = residentKiB(program.pid()) / 1024.0;
    stop(program);
  }
}
BENCHMARK(BM_IdleProgram)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
