/*
 * Starts a private pulseaudio in a fresh temporary folder and runs client programs against it.
 * Each process is started by spawnProcess, which builds its argument and environment arrays with
 * pointers and environmentWith, and is waited for by reap, which kills it after a deadline. The
 * constructor polls `pactl info` until the server answers. run collects a client's standard output
 * through a pipe before reaping it, and sinkMute and sourceOutputCount parse that output; playTone
 * writes a 16 kHz mono 16-bit WAV file into the folder and plays it with paplay.
 */
#include "support/PulseServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace sayloom::test {
namespace {

using Clock = std::chrono::steady_clock;

// The pointers point into `strings` and end with the nullptr that exec-style calls need, so
// `strings` must stay alive and unchanged while they are used.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Every variable of this process, with `overrides` ("NAME=value") replacing
// its own; an override without "=" removes the variable.
std::vector<std::string> environmentWith(const std::vector<std::string>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    // An override replaces a variable when the names before the first "=" match, so both "DISPLAY"
    // and "DISPLAY=x" drop the inherited DISPLAY.
    for (const auto& o : overrides) replaced = replaced || o.substr(0, o.find('=')) == name;
    if (!replaced) env.push_back(entry);
  }
  for (const auto& o : overrides) {
    // Overrides with no "=" only remove a variable and add nothing.
    if (o.find('=') != std::string::npos) env.push_back(o);
  }
  return env;
}

// Output to `stdoutFd`, or nowhere when it is -1; errors to ours unless `quiet`.
pid_t spawnProcess(std::vector<std::string> argv, std::vector<std::string> env, int stdoutFd, bool quiet = false) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard input is always /dev/null, so a client can never block reading the test's
  // terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (stdoutFd >= 0) {
    // dup2 makes the pipe end the child's fd 1 without close-on-exec, while the O_CLOEXEC copies
    // from pipe2 close at exec; only fd 1 keeps the pipe open in the child.
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  auto args = pointers(argv);
  auto envp = pointers(env);
  pid_t pid = -1;
  // posix_spawnp searches PATH for args[0]; a nonzero rc means the program could not be started,
  // reported as pid -1.
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Waits for `pid` until `deadline`, then kills it. Its exit status, or -1.
int reap(pid_t pid, Clock::time_point deadline) {
  int status = 0;
  while (true) {
    // With WNOHANG a result of 0 means the child is still running, so the loop polls every 10 ms
    // until it ends or the deadline passes.
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) return -1;
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      // The blocking wait after SIGKILL reaps the child so that no zombie is left behind.
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A child ended by a signal also gives -1, the same as a timeout.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void writeLe(std::ofstream& out, std::uint32_t value, int bytes) {
  // Writes the low byte first; for example 16000 (0x3E80) with 4 bytes gives 0x80, 0x3E, 0x00,
  // 0x00.
  for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xff));
}

}  // namespace

PulseServer::PulseServer() {
  // mkdtemp replaces the XXXXXX in place and creates the folder with mode 0700.
  std::string pattern = (std::filesystem::temp_directory_path() / "sayloom-pulse.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder for the audio server");
  folder_ = pattern;
  std::filesystem::create_directories(folder_ / "home");
  std::filesystem::create_directories(folder_ / "run");
  chmod((folder_ / "run").c_str(), 0700);
  std::string socket = (folder_ / "native").string();
  address_ = "unix:" + socket;

  // setpriv hands the server a parent-death signal, so a test program that
  // crashes or is killed on a timeout does not leave it running.
  pid_ = spawnProcess(
      {"setpriv", "--pdeathsig", "KILL", "--", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
       "--disallow-exit", "--use-pid-file=no", "--log-target=file:" + (folder_ / "pulse.log").string(),
       "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket, "-L", "module-null-sink sink_name=virt",
       "-L", "module-always-sink"},
      // Off any session bus (also one found through the display): there a
      // second server finds its bus name taken and quits.
      environmentWith({"HOME=" + (folder_ / "home").string(), "XDG_RUNTIME_DIR=" + (folder_ / "run").string(),
                       "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (folder_ / "no-bus").string(), "DISPLAY"}),
      -1);
  if (pid_ < 0) {
    std::filesystem::remove_all(folder_);
    throw std::runtime_error("cannot start pulseaudio");
  }
  // The 10 s bound covers all probes together; each probe gets 5 s of its own, and probes repeat
  // every 50 ms.
  auto until = Clock::now() + std::chrono::seconds(10);
  // Refused connections are expected until the socket is up: keep them quiet.
  auto ready = [this] {
    pid_t probe = spawnProcess({"pactl", "info"}, clientEnvironment(), -1, true);
    return probe > 0 && reap(probe, Clock::now() + std::chrono::seconds(5)) == 0;
  };
  while (!ready()) {
    if (Clock::now() > until) {
      terminate(pid_);
      // The log is read before the folder is removed, because the log lives inside it.
      std::ifstream logFile(folder_ / "pulse.log");
      std::string log((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
      std::filesystem::remove_all(folder_);
      throw std::runtime_error("pulseaudio did not answer within 10 s; its log:\n" + log);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

PulseServer::~PulseServer() {
  terminate(pid_);
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::vector<std::string> PulseServer::clientEnvironment() const {
  return environmentWith({"PULSE_SERVER=" + address_});
}

int PulseServer::run(const std::vector<std::string>& argv, std::string* output) const {
  int fds[2] = {-1, -1};
  if (output != nullptr) {
    // Returning here happens before any process is started, so nothing is left to reap.
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    output->clear();
  }
  pid_t pid = spawnProcess(argv, clientEnvironment(), fds[1]);
  // The parent closes its write end at once; otherwise read would never see end-of-file after the
  // child exits.
  if (fds[1] >= 0) close(fds[1]);
  if (pid < 0) {
    if (fds[0] >= 0) close(fds[0]);
    return -1;
  }
  auto deadline = Clock::now() + std::chrono::seconds(30);
  if (fds[0] >= 0) {
    char buffer[4096];
    while (Clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      // A 100 ms poll timeout lets the loop check the deadline; read returning 0 means every
      // writer has closed.
      if (poll(&p, 1, 100) <= 0) continue;
      ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      output->append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
  }
  // The same deadline bounds both the reading and the wait, so run returns within about 30 s in
  // total.
  return reap(pid, deadline);
}

pid_t PulseServer::spawn(const std::vector<std::string>& argv) const {
  return spawnProcess(argv, clientEnvironment(), -1);
}

void PulseServer::terminate(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  // reap escalates to SIGKILL when the program has not exited 5 s after SIGTERM.
  reap(pid, Clock::now() + std::chrono::seconds(5));
}

int PulseServer::playTone(double frequency, double amplitude, double seconds, const std::string& sink) const {
  // The shared counter gives every call its own file name, even from several threads or servers.
  static std::atomic<int> counter{0};
  auto path = folder_ / ("tone-" + std::to_string(counter++) + ".wav");
  const std::uint32_t rate = 16000;
  const auto frames = static_cast<std::uint32_t>(seconds * rate);
  {
    std::ofstream out(path, std::ios::binary);
    out.write("RIFF", 4);
    // RIFF size is 36 header bytes plus the data; 0.5 s gives 8000 frames, 16000 data bytes and
    // 16036.
    writeLe(out, 36 + frames * 2, 4);
    out.write("WAVEfmt ", 8);
    writeLe(out, 16, 4);
    writeLe(out, 1, 2);  // PCM
    writeLe(out, 1, 2);  // mono
    writeLe(out, rate, 4);
    // Byte rate is rate times 2 bytes per mono 16-bit frame: 32000.
    writeLe(out, rate * 2, 4);
    writeLe(out, 2, 2);
    writeLe(out, 16, 2);
    out.write("data", 4);
    writeLe(out, frames * 2, 4);
    for (std::uint32_t i = 0; i < frames; ++i) {
      double v = amplitude * std::sin(2.0 * M_PI * frequency * i / rate);
      // Amplitude is a fraction of full scale; 0.5 peaks at lround(16383.5) = 16384.
      auto sample = static_cast<std::int16_t>(std::lround(v * 32767.0));
      writeLe(out, static_cast<std::uint16_t>(sample), 2);
    }
  }
  return run({"paplay", "-d", sink, path.string()});
}

std::string PulseServer::sinkMute(const std::string& sink) const {
  std::string out;
  if (run({"pactl", "get-sink-mute", sink}, &out) != 0) return {};
  // "yes" is tested first, so output that contains both words reads as muted.
  if (out.find("yes") != std::string::npos) return "yes";
  if (out.find("no") != std::string::npos) return "no";
  return {};
}

int PulseServer::sourceOutputCount() const {
  std::string out;
  if (run({"pactl", "list", "short", "source-outputs"}, &out) != 0) return -1;
  std::istringstream lines(out);
  int count = 0;
  // `pactl list short` prints one line per stream; blank lines are not counted.
  for (std::string line; std::getline(lines, line);) count += line.empty() ? 0 : 1;
  return count;
}

}  // namespace sayloom::test
