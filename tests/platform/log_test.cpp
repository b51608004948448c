/*
 * Checks Logger's line format, privacy redaction, level filtering and thread safety by capturing
 * stderr around each call. A line is a UTC timestamp with milliseconds, the subsystem with the
 * category in brackets, the level and the message. The environment switches and the minimum level
 * are process-wide. The fixture therefore resets them before and after each test so they cannot
 * leak between tests.
 */
#include "platform/dispatch/Log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <thread>

namespace sayloom {
namespace {

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("SAYLOOM_LOG_PRIVATE");
    unsetenv("SAYLOOM_LOG_DEBUG");
    Logger::setMinimumLevel(Logger::Level::debug);
  }
  void TearDown() override { SetUp(); }

  // Only output written while f runs is captured, so anything logged outside it goes to the real
  // stderr.
  template <class F>
  std::string captured(F&& f) {
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(LogTest, LineCarriesTimeSubsystemCategoryAndLevel) {
  Logger log("Dictation");
  std::string out = captured([&] { log.error("STT error: {}", pub(std::string("HTTP 500"))); });
  std::regex shape(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z com\.sayloom\.app\[Dictation\] error: STT error: HTTP 500\n)");
  EXPECT_TRUE(std::regex_match(out, shape)) << out;

  // info, notice and fault are taken as member pointers with an empty argument pack, which lets
  // one loop check each level's name.
  const std::pair<void (Logger::*)(std::string_view) const, const char*> levels[] = {
      {&Logger::info<>, "info"}, {&Logger::notice<>, "notice"}, {&Logger::fault<>, "fault"}};
  for (const auto& [method, name] : levels) {
    std::string line = captured([&, method = method] { (log.*method)("x"); });
    EXPECT_NE(line.find(std::string("] ") + name + ": x\n"), std::string::npos) << line;
  }
}

// What each value prints as, by marking and by kind.
TEST_F(LogTest, PrivateValuesAreRedactedUnlessAllowed) {
  const std::string text = "dictated words";
  struct Row {
    std::string withoutFlag, withFlag;
    std::function<std::string()> format;
  };
  // Strings, C strings and priv values print as <private> unless SAYLOOM_LOG_PRIVATE is set. pub
  // values print in both modes, and unmarked numbers and bools print unredacted.
  const Row rows[] = {
      {"<private>", "dictated words", [&] { return Logger::format("{}", {logdetail::arg(text)}); }},
      {"<private>", "dictated words", [&] { return Logger::format("{}", {logdetail::arg(priv(text))}); }},
      {"dictated words", "dictated words", [&] { return Logger::format("{}", {logdetail::arg(pub(text))}); }},
      {"<private>", "c-string", [&] { return Logger::format("{}", {logdetail::arg("c-string")}); }},
      {"42", "42", [&] { return Logger::format("{}", {logdetail::arg(42)}); }},
      {"<private>", "42", [&] { return Logger::format("{}", {logdetail::arg(priv(42))}); }},
      {"true 2.5", "true 2.5", [&] { return Logger::format("{} {}", {logdetail::arg(true), logdetail::arg(2.5)}); }},
  };
  for (const auto& row : rows) EXPECT_EQ(row.format(), row.withoutFlag);
  setenv("SAYLOOM_LOG_PRIVATE", "1", 1);
  for (const auto& row : rows) EXPECT_EQ(row.format(), row.withFlag);
}

TEST_F(LogTest, RedactionReachesTheWrittenLine) {
  Logger log("VocabDB");
  // Redaction happens before the line is written, so the private text never reaches stderr.
  std::string out = captured([&] { log.info("pair {} -> {} ({})", priv("heard"), priv("meant"), pub(3)); });
  EXPECT_NE(out.find("pair <private> -> <private> (3)\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("heard"), std::string::npos);
}

TEST_F(LogTest, FormattingEdges) {
  // Doubled braces give literal braces, a placeholder with no value stays as written, and extra
  // values are dropped. Control characters are escaped so each message stays on one line.
  const std::pair<std::string, std::string> rows[] = {
      {Logger::format("{{}} {}", {{"v", false}}), "{} v"},
      {Logger::format("no values {}", {}), "no values {}"},
      {Logger::format("{}", {{"a", false}, {"ignored", false}}), "a"},
      {Logger::format("{}", {{"line1\nline2\r\x01", false}}), "line1\\nline2\\r\\x01"},
      {Logger::format("中文 {}", {{"値", false}}), "中文 値"},
  };
  for (const auto& [got, want] : rows) EXPECT_EQ(got, want);
}

// Debug lines need SAYLOOM_LOG_DEBUG in addition to a debug minimum level, which SetUp already
// sets.
TEST_F(LogTest, DebugIsHiddenUnlessEnabled) {
  Logger log("Test");
  EXPECT_EQ(captured([&] { log.debug("hidden {}", pub(1)); }), "");
  setenv("SAYLOOM_LOG_DEBUG", "1", 1);
  EXPECT_NE(captured([&] { log.debug("shown {}", pub(1)); }).find("debug: shown 1"), std::string::npos);
}

TEST_F(LogTest, MinimumLevelDropsLowerLines) {
  Logger log("Test");
  setenv("SAYLOOM_LOG_DEBUG", "1", 1);
  // setMinimumLevel drops lower levels even while debug is enabled, and lowering it again restores
  // them.
  Logger::setMinimumLevel(Logger::Level::error);
  EXPECT_EQ(captured([&] {
              log.debug("d");
              log.info("i");
              log.notice("n");
            }),
            "");
  EXPECT_NE(captured([&] { log.error("e"); }).find("error: e"), std::string::npos);
  EXPECT_NE(captured([&] { log.fault("f"); }).find("fault: f"), std::string::npos);
  Logger::setMinimumLevel(Logger::Level::info);
  EXPECT_NE(captured([&] { log.info("i"); }).find("info: i"), std::string::npos);
  EXPECT_EQ(captured([&] { log.debug("d"); }), "");
  Logger::setMinimumLevel(Logger::Level::debug);
  EXPECT_NE(captured([&] { log.debug("d"); }).find("debug: d"), std::string::npos);
}

// Four threads writing 50 lines each must yield 200 lines that each match as a whole, so no line
// may be split or interleaved with another.
TEST_F(LogTest, ConcurrentMessagesStayWholeLines) {
  Logger log("Threads");
  std::string out = captured([&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&log, t] {
        for (int i = 0; i < 50; ++i) log.info("thread {} message {} end", t, i);
      });
    for (auto& thread : threads) thread.join();
  });
  std::regex line(R"(\S+ com\.sayloom\.app\[Threads\] info: thread \d message \d+ end)");
  size_t count = 0, start = 0;
  // Only newline-terminated lines are counted and matched; any text after the last newline is not
  // checked.
  for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1, ++count) {
    std::string one = out.substr(start, end - start);
    ASSERT_TRUE(std::regex_match(one, line)) << one;
  }
  EXPECT_EQ(count, 200u);
}

}  // namespace
}  // namespace sayloom
