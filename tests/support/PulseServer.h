#pragma once
// A private PulseAudio server for one test: its own socket and runtime folder
// in a fresh 0700 temporary folder, a null sink "virt" (whose monitor is the
// default source), started in the constructor and stopped by its process id
// in the destructor; it is also killed when the thread that made it ends
// without that (a crash, a timeout). Tests that mute, unload or play into it
// cannot disturb other test programs that use the server of
// scripts/with-test-services.
// Point the code under test at it with ScopedEnv("PULSE_SERVER", address()).
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace sayloom::test {

class PulseServer {
 public:
  // Throws std::runtime_error when the server does not answer within 10 s.
  PulseServer();
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  const std::string& address() const { return address_; }
  const std::filesystem::path& folder() const { return folder_; }
  // The server's process (for a test that stops and continues it).
  pid_t pid() const { return pid_; }

  // Runs a client program (pactl, paplay, parecord ...) against this server
  // and waits for it, for at most 30 s; its standard output goes to `output`
  // when given. The exit status, or -1 when it could not run or was stopped.
  int run(const std::vector<std::string>& argv, std::string* output = nullptr) const;
  // Starts a client program against this server without waiting.
  pid_t spawn(const std::vector<std::string>& argv) const;
  // Stops a program from spawn() and reaps it.
  static void terminate(pid_t pid);

  // Plays a sine tone into `sink` through paplay; returns paplay's status.
  int playTone(double frequency, double amplitude, double seconds, const std::string& sink = "virt") const;
  // "yes" or "no" as pactl reports the sink's mute state; empty on failure.
  std::string sinkMute(const std::string& sink = "virt") const;
  // The number of streams recording from this server now.
  int sourceOutputCount() const;

 private:
  std::vector<std::string> clientEnvironment() const;

  std::filesystem::path folder_;
  std::string address_;
  pid_t pid_ = -1;
};

}  // namespace sayloom::test
