/*
 * Starts a program with posix_spawnp in the constructor and owns it until it is reaped. The
 * environment is the test's own merged with the changes, stdin is /dev/null, and stdout and stderr
 * go to "<output>.out" and "<output>.err". wait polls with WNOHANG and caches the status; once a
 * status is cached, signal and the destructor leave the pid alone. A child that was never waited
 * on is killed with SIGKILL and reaped on destruction.
 */
#pragma once
// A program run as a separate process for one test: its own environment
// (the test's, with changes), standard output and error in files, stopped by
// its process id when the test is done with it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The calling process's environment, copied as the base for the child's.
extern char** environ;

namespace sayloom::test {

class ChildProcess {
 public:
  using Environment = std::map<std::string, std::optional<std::string>>;

  ChildProcess(const std::vector<std::string>& argv, const Environment& changes, const std::filesystem::path& output)
      : out_(output.string() + ".out"), err_(output.string() + ".err") {
    // A map keeps one value per name, so a later duplicate entry replaces an earlier one, and the
    // child's environment comes out sorted by name.
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      auto eq = entry.find('=');
      // Entries without '=' are dropped.
      if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // A nullopt value removes the variable; a set value adds or overrides it.
    for (const auto& [name, value] : changes) {
      if (value) {
        merged[name] = *value;
      } else {
        merged.erase(name);
      }
    }
    std::vector<std::string> envText;
    for (const auto& [name, value] : merged) envText.push_back(name + "=" + value);
    // envp and argp point into envText and args, so those vectors must stay unchanged until
    // posix_spawnp returns.
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads end-of-file on stdin instead of sharing the test's input.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // posix_spawnp searches PATH for argp[0]. On failure pid_ stays -1, so started() is false and
    // wait returns nullopt at once.
    if (posix_spawnp(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ChildProcess() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }
  // Once reaped, the pid may belong to another process, so no signal is sent.
  void signal(int number) const {
    if (pid_ > 0 && !status_) ::kill(pid_, number);
  }
  // The raw wait status once the process ended within `bound`; nullopt otherwise.
  std::optional<int> wait(std::chrono::milliseconds bound) {
    auto until = std::chrono::steady_clock::now() + bound;
    // A zero bound checks exactly once. After a status is cached, later calls return it without
    // polling.
    while (!status_ && pid_ > 0) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        break;
      }
      if (std::chrono::steady_clock::now() > until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
  }
  std::string standardOutput() const { return read(out_); }
  std::string standardError() const { return read(err_); }
  // Waits until standard error holds `text`; false after `bound` or once the process ended.
  bool waitForError(const std::string& text, std::chrono::milliseconds bound) {
    auto until = std::chrono::steady_clock::now() + bound;
    while (standardError().find(text) == std::string::npos) {
      // After the deadline or the process's exit, the file is read once more, since the text may
      // have been written just before the child ended.
      if (std::chrono::steady_clock::now() > until || wait(std::chrono::milliseconds(0))) {
        return standardError().find(text) != std::string::npos;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

 private:
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string out_, err_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace sayloom::test
