#pragma once
// Drives the test field program (tests/support/fieldapp): starts it on the
// current display, waits for its "ready" line, reads what it reports and
// sends it commands. The program dies with the test process and is stopped
// when the driver goes away.
//
//   auto field = test::TestFieldApp::start(SAYLOOM_TEST_FIELD);
//   ASSERT_TRUE(field) << ...;
//   field->setText("line", "hello");
//   field->waitForLineText("hello");
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace sayloom::test {

class TestFieldApp {
 public:
  using Wait = std::chrono::milliseconds;

  // Starts `program` and waits up to `bound` for its "ready" line; nullptr
  // (with the reason in `error` when given) when there is no display or it
  // did not get ready in time.
  static std::unique_ptr<TestFieldApp> start(const std::string& program, Wait bound = Wait(10000),
                                             std::string* error = nullptr);
  ~TestFieldApp();  // stop()
  TestFieldApp(const TestFieldApp&) = delete;
  TestFieldApp& operator=(const TestFieldApp&) = delete;

  pid_t pid() const { return pid_; }
  // The X window id of its top-level window.
  std::uint64_t window() const { return window_; }

  // Sends one command line (no newline) and waits up to `bound` for its
  // "ok"; false on "error", a timeout or a dead program.
  bool command(const std::string& line, Wait bound = Wait(5000));
  bool focus(const std::string& field) { return command("focus " + field); }
  bool setText(const std::string& field, const std::string& text);

  // The line edit's text as last reported ("" before any report).
  std::string lineText() const;
  // Waits up to `bound` until the line edit's text is `text`.
  bool waitForLineText(const std::string& text, Wait bound = Wait(5000));
  // Every line the program printed after "ready", in order.
  std::deque<std::string> lines() const;
  // Waits up to `bound` for a printed line that `matches`; true once one did.
  bool waitForLine(const std::function<bool(const std::string&)>& matches, Wait bound = Wait(5000));

  // Asks the program to quit, then kills it after a short bound; idempotent.
  void stop();

 private:
  TestFieldApp() = default;
  void readLoop();
  void send(const std::string& line);

  pid_t pid_ = -1;
  std::uint64_t window_ = 0;
  int toChild_ = -1;
  int fromChild_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> lines_;
  std::string lineText_;
  bool ready_ = false;
  bool ended_ = false;
  std::size_t acknowledged_ = 0;  // "ok"/"error" lines seen
  std::size_t refused_ = 0;       // "error" lines seen
};

}  // namespace sayloom::test
