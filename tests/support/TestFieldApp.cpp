/*
 * Runs the field program as a child joined by two pipes. A reader thread parses its stdout under
 * mutex_, updating counters and texts and notifying changed_. Commands write to its stdin and wait
 * on changed_ for a new acknowledgement. stop() ends the child first, which ends the reader, and
 * only then closes the read end.
 */
#include "support/TestFieldApp.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include <nlohmann/json.hpp>

namespace sayloom::test {

std::unique_ptr<TestFieldApp> TestFieldApp::start(const std::string& program, Wait bound, std::string* error) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<TestFieldApp> {
    if (error) *error = why;
    return nullptr;
  };
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return fail("no X display (run under with-test-services)");

  int in[2], out[2];
  // O_CLOEXEC keeps the pipe ends out of the exec'd program, except the two that dup2 places on 0
  // and 1.
  if (::pipe2(in, O_CLOEXEC) != 0) return fail("pipe failed");
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return fail("pipe failed");
  }
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    return fail("fork failed");
  }
  if (pid == 0) {
    // Dies with the test, whatever ends it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the test died between fork and prctl, the child has already been reparented and the death
    // signal would never come, so it leaves.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::execl(program.c_str(), program.c_str(), "-platform", "xcb", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);

  // The constructor is private, so make_unique cannot be used.
  std::unique_ptr<TestFieldApp> app(new TestFieldApp);
  app->pid_ = pid;
  app->toChild_ = in[1];
  app->fromChild_ = out[0];
  ::signal(SIGPIPE, SIG_IGN);  // a dead program must not end the test
  // The reader holds a raw pointer; the destructor's stop() joins it before any member is
  // destroyed.
  app->reader_ = std::thread([raw = app.get()] { raw->readLoop(); });

  std::unique_lock lock(app->mutex_);
  bool ready = app->changed_.wait_for(lock, bound, [&] { return app->ready_ || app->ended_; });
  // The lock is released before returning; the destroyed app's stop() kills the child and joins
  // the reader.
  if (!ready || !app->ready_) {
    lock.unlock();
    return fail(app->ended_ ? "the test field program ended before it was ready" : "the test field program was not ready in time");
  }
  return app;
}

TestFieldApp::~TestFieldApp() { stop(); }

void TestFieldApp::readLoop() {
  std::string buffer;
  char chunk[4096];
  for (;;) {
    ssize_t got = ::read(fromChild_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(got));
    std::size_t newline;
    while ((newline = buffer.find('\n')) != std::string::npos) {
      std::string line = buffer.substr(0, newline);
      buffer.erase(0, newline + 1);
      std::lock_guard lock(mutex_);
      // Output before "ready" is dropped; the ready line's pid is read and discarded, and only the
      // window id is kept.
      if (!ready_) {
        if (line.rfind("ready ", 0) == 0) {
          std::istringstream words(line.substr(6));
          long long pid = 0;
          words >> pid >> window_;
          ready_ = true;
        }
      } else {
        lines_.push_back(line);
        if (line.rfind("line ", 0) == 0) {
          // Parsing without exceptions yields a discarded value on bad JSON, so lineText_ keeps
          // its old text.
          auto value = nlohmann::json::parse(line.substr(5), nullptr, false);
          if (value.is_string()) lineText_ = value.get<std::string>();
        } else if (line.rfind("ok ", 0) == 0) {
          ++acknowledged_;
        } else if (line.rfind("error ", 0) == 0) {
          // An error also counts as acknowledged, so command() stops waiting; refused_ tells the
          // two outcomes apart.
          ++acknowledged_;
          ++refused_;
        }
      }
      changed_.notify_all();
    }
  }
  std::lock_guard lock(mutex_);
  // EOF or a read error marks the program ended and wakes every waiter.
  ended_ = true;
  changed_.notify_all();
}

void TestFieldApp::send(const std::string& line) {
  std::string data = line + "\n";
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t wrote = ::write(toChild_, data.data() + done, data.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    // With SIGPIPE ignored, a write to a dead program fails here, and command() then sees ended_
    // or times out.
    if (wrote <= 0) return;
    done += static_cast<std::size_t>(wrote);
  }
}

bool TestFieldApp::command(const std::string& line, Wait bound) {
  std::unique_lock lock(mutex_);
  if (ended_ || toChild_ < 0) return false;
  // The next acknowledgement after this snapshot is taken as this command's answer.
  std::size_t before = acknowledged_, refusedBefore = refused_;
  // Unlocked during the write, so the reader can keep draining the child's output meanwhile.
  lock.unlock();
  send(line);
  lock.lock();
  bool answered = changed_.wait_for(lock, bound, [&] { return acknowledged_ > before || ended_; });
  // For example, with before 2 and refusedBefore 0, an "error" line makes the counts 3 and 1, so
  // the result is false.
  return answered && acknowledged_ > before && refused_ == refusedBefore;
}

bool TestFieldApp::setText(const std::string& field, const std::string& text) {
  return command("set " + field + " " + nlohmann::json(text).dump());
}

std::string TestFieldApp::lineText() const {
  std::lock_guard lock(mutex_);
  return lineText_;
}

bool TestFieldApp::waitForLineText(const std::string& text, Wait bound) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, bound, [&] { return lineText_ == text; });
}

std::deque<std::string> TestFieldApp::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool TestFieldApp::waitForLine(const std::function<bool(const std::string&)>& matches, Wait bound) {
  std::unique_lock lock(mutex_);
  // checked persists across wakeups, so each line, including those printed before the call, is
  // tested once.
  std::size_t checked = 0;
  return changed_.wait_for(lock, bound, [&] {
    for (; checked < lines_.size(); ++checked)
      if (matches(lines_[checked])) return true;
    return false;
  });
}

void TestFieldApp::stop() {
  if (pid_ <= 0) return;
  if (toChild_ >= 0) {
    // "quit" and then EOF on stdin both make the program leave.
    send("quit");
    ::close(toChild_);
    toChild_ = -1;
  }
  int status = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  // Polls every 10 ms for up to 3 s, then kills the child and reaps it with a blocking wait.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
  if (reader_.joinable()) reader_.join();
  // Closed only after the join, so the reader never reads a closed or reused descriptor.
  if (fromChild_ >= 0) {
    ::close(fromChild_);
    fromChild_ = -1;
  }
}

}  // namespace sayloom::test
