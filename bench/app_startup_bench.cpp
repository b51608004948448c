// The tray program from its start until its hotkeys are live ("Installed
// global Fn key monitor"; goal: 300 ms, median of 5 starts) and to "Menu bar
// app started", and the running program at rest: CPU used over 10 s and
// resident memory. Started as a user's session would start it: run under
// scripts/with-test-services (display, session bus with accessibility,
// keyring, audio server); offscreen without a display (no tray then).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchGoal.h"
#include "support/ChildProcess.h"

namespace {

namespace fs = std::filesystem;
using sayloom::test::ChildProcess;
using namespace std::chrono_literals;

// Gives each process its own scratch folder under the temp directory, holding "home" and "run".
// The destructor deletes the whole folder, so every start and idle run leaves nothing behind once
// its benchmark returns.
struct Home {
  Home() {
    folder = fs::temp_directory_path() / ("sayloom-startup-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder / "home");
    fs::create_directories(folder / "run");
    // Limits the runtime folder to its owner (mode 0700) before it is handed to the child as
    // XDG_RUNTIME_DIR.
    fs::permissions(folder / "run", fs::perms::owner_all);
  }
  ~Home() { fs::remove_all(folder); }
  // The child's home, config, data and runtime folders all lie inside `folder`. Qt uses xcb when
  // DISPLAY is set, and offscreen otherwise.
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
  // The command name in parentheses may hold spaces, so parsing starts after the last ')'.
  // Skipping ") " makes the first token field 3, which is why `i` starts at 3.
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    // Fields 14 and 15 are utime and stime in clock ticks. For example, 250 ticks at 100 ticks per
    // second is 2.5 s. An unreadable file yields 0.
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
    // From "VmRSS:    51200 kB", stod skips the spaces and stops before " kB", giving KiB. The
    // result is 0 when no such line is found.
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6));
  }
  return 0;
}

// Asks the program to quit with SIGTERM and waits at most 10 s for it.
void stop(ChildProcess& program) {
  program.signal(SIGTERM);
  program.wait(10000ms);
}

void BM_StartToHotkeysLive(benchmark::State& state) {
  Home home;
  int run = 0;
  std::vector<double> hotkeys, menu;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    // Each start writes into its own folder ("run0", "run1", ...), so the logs of different starts
    // stay apart.
    ChildProcess program({SAYLOOM_PROGRAM}, home.environment(), home.folder / ("run" + std::to_string(run++)));
    std::optional<double> hotkeysAt, menuAt;
    const auto until = started + 20s;
    // Polls stderr about every millisecond. It stops once both lines are seen, after 20 s, or when
    // program.wait(0ms) reports the program done.
    while ((!hotkeysAt || !menuAt) && std::chrono::steady_clock::now() < until && !program.wait(0ms)) {
      const std::string log = program.standardError();
      const double now = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
      if (!hotkeysAt && log.find("Installed global Fn key monitor") != std::string::npos) hotkeysAt = now;
      if (!menuAt && log.find("Menu bar app started") != std::string::npos) menuAt = now;
      std::this_thread::sleep_for(1ms);
    }
    if (!hotkeysAt || !menuAt) {
      state.SkipWithError("the program did not start");
      break;
    }
    hotkeys.push_back(*hotkeysAt);
    menu.push_back(*menuAt);
    // The manual time is the hotkeys moment in seconds, e.g. 240 ms gives 0.24. Shutting the
    // program down is never counted.
    state.SetIterationTime(*hotkeysAt / 1000);
    state.PauseTiming();
    stop(program);
    state.ResumeTiming();
  }
  if (hotkeys.empty()) return;
  // Nearest-rank median: for five starts, ceil(0.5 × 5) = 3, which picks the third-smallest time.
  // Only the hotkeys time has a goal (300 ms).
  sayloom::bench::goal(state, "hotkeys_live_ms", sayloom::bench::percentile(hotkeys, 0.5), 300);
  state.counters["menu_bar_app_started_ms"] = sayloom::bench::percentile(menu, 0.5);
}
BENCHMARK(BM_StartToHotkeysLive)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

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
    // Seconds of CPU over 10 s, times 10, gives percent of one core: 0.5 s gives 5 %.
    state.counters["idle_cpu_percent"] = used * 10.0;
    state.counters["resident_MiB"] = residentKiB(program.pid()) / 1024.0;
    stop(program);
  }
}
BENCHMARK(BM_IdleProgram)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
