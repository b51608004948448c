#pragma once
// Tests that move input focus, type, or play the window manager on the shared
// virtual display take turns: ctest runs each case as its own process in
// parallel. The lock file is named after the display (the same name the
// workspace test uses). The wait is bounded below ctest's 300 s per test:
// the queue of turns is long when the whole suite runs at once.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace sayloom::test {

class DisplayTurn {
 public:
  explicit DisplayTurn(const std::string& display, std::chrono::seconds bound = std::chrono::seconds(240)) {
    std::string name = "sayloom-x11-root-";
    for (char c : display) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    auto path = std::filesystem::temp_directory_path() / (name + ".lock");
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    auto until = std::chrono::steady_clock::now() + bound;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (std::chrono::steady_clock::now() > until) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~DisplayTurn() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  DisplayTurn(const DisplayTurn&) = delete;
  DisplayTurn& operator=(const DisplayTurn&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace sayloom::test
