// wait_for_dictation on a fake clock: waking on a logged entry, re-checking
// every 5 seconds, the timeout and the four slots; and over a real socket,
// a client that goes away frees its slot.
#include <chrono>
#include <future>

#include "McpTesting.h"
#include "McpToolsFixture.h"
#include "support/platform/FakeClock.h"

namespace sayloom::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const TimePoint kT0 = utc("2026-10-13T09:00:00Z");

class WaitForDictationTest : public McpToolsTest {
 protected:
  std::future<ToolResult> start(json arguments, CancelToken token = {}) {
    return std::async(std::launch::async, [this, arguments, token] {
      return call("wait_for_dictation", arguments, token);
    });
  }
  static bool ready(std::future<ToolResult>& f) { return f.wait_for(0s) == std::future_status::ready; }
  // Waits until `n` calls sleep on the clock.
  bool sleeping(std::size_t n) { return eventually([&] { return clock->pendingCount() == n; }); }
  // Seconds of fake time until the call answers, in steps of one.
  int waited(const json& arguments) {
    auto pending = start(arguments);
    int seconds = 0;
    while (seconds < 400) {
      EXPECT_TRUE(eventually([&] { return ready(pending) || clock->pendingCount() > 0; }));
      if (ready(pending)) break;
      clock->advance(Duration(1.0));
      ++seconds;
    }
    EXPECT_EQ(pending.get(), (ToolResult{"[]", false})) << arguments.dump();
    return seconds;
  }

  ScopedFakeClock clock{std::make_shared<FakeClock>(kT0)};
};

TEST_F(WaitForDictationTest, NothingNewAnswersAnEmptyListAtTheTimeoutAfterRecheckingEveryFiveSeconds) {
  auto pending = start({{"timeout_seconds", 10}});
  ASSERT_TRUE(sleeping(1));  // first read done, asleep until +5
  clock->advance(Duration(4.999));
  EXPECT_FALSE(ready(pending));
  clock->advance(Duration(0.001));
  ASSERT_TRUE(sleeping(1));  // second read, asleep until the deadline
  EXPECT_FALSE(ready(pending));
  clock->advance(Duration(5.0));
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);  // third read at the deadline
  EXPECT_EQ(pending.get(), (ToolResult{"[]", false}));
  EXPECT_EQ(MCPTools::waits().open(), 0);
}

TEST_F(WaitForDictationTest, ALoggedEntryWakesTheCallAtOnceAndOnlyNewerEntriesCount) {
  log(kT0, "exactly at after");
  auto pending = start({{"after", "2026-10-13T09:00:00.000Z"}, {"timeout_seconds", 60}});
  ASSERT_TRUE(sleeping(1));
  const auto id = log(kT0 + 2ms, "two milliseconds later", EntryKind::live);
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);  // no clock movement needed
  auto rows = json::parse(pending.get().text);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["id"], id);
  EXPECT_EQ(rows[0]["time"], "2026-10-13T09:00:00.002Z");

  // Passing back the last time received does not answer that row again.
  pending = start({{"after", rows[0]["time"]}, {"timeout_seconds", 5}});
  ASSERT_TRUE(sleeping(1));
  clock->advance(Duration(5.0));
  EXPECT_EQ(pending.get(), (ToolResult{"[]", false}));

  // An hour back: at once, at most 50, oldest first.
  for (int i = 0; i < 60; ++i) log(kT0 - 30min + std::chrono::seconds(i), "old " + std::to_string(i));
  rows = json::parse(call("wait_for_dictation", {{"after", "2026-10-13T08:00:00Z"}}).text);
  ASSERT_EQ(rows.size(), 50u);
  EXPECT_EQ(rows[0]["text"], "old 0");
  EXPECT_EQ(rows[49]["text"], "old 49");
}

// "after" covers its whole millisecond: only rows more than 1 ms past it
// answer, whichever side of a millisecond their stored time falls.
TEST_F(WaitForDictationTest, OnlyRowsMoreThanAMillisecondPastAfterAnswer) {
  const std::vector<std::pair<Duration, bool>> cases = {
      {Duration(-0.001), false},   {Duration(0.0), false},      {Duration(0.0005), false},
      {Duration(0.000999), false}, {Duration(0.001), false},    {Duration(0.0010006), true},
      {Duration(0.001001), true},  {Duration(0.0019996), true}, {Duration(0.002), true},
  };
  std::vector<std::string> answered;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto text = "row " + std::to_string(i);
    log(kT0 + std::chrono::duration_cast<TimePoint::duration>(cases[i].first), text);
    if (cases[i].second) answered.push_back(text);
  }
  const auto rows = json::parse(call("wait_for_dictation", {{"after", "2026-10-13T09:00:00.000Z"}}).text);
  std::vector<std::string> got;
  for (const auto& row : rows) got.push_back(row["text"]);
  EXPECT_EQ(got, answered);
}

TEST_F(WaitForDictationTest, TimeoutIsClampedAndOnlyWholeNumbersCount) {
  const std::vector<std::pair<json, int>> cases = {
      {json::object(), 50},
      {{{"timeout_seconds", 0}}, 5},
      {{{"timeout_seconds", -3}}, 5},
      {{{"timeout_seconds", 6}}, 6},
      {{{"timeout_seconds", 1000}}, 300},
      {{{"timeout_seconds", 12.5}}, 50},
      {{{"timeout_seconds", "30"}}, 50},
      {{{"after", 17}, {"timeout_seconds", 7.0}}, 7},  // an "after" that is no string is ignored
  };
  for (const auto& [arguments, seconds] : cases) EXPECT_EQ(waited(arguments), seconds) << arguments.dump();
}

TEST_F(WaitForDictationTest, FourSlotsAreSharedAndEveryEndingGivesItsSlotBack) {
  std::vector<CancelSource> cancels(4);
  std::vector<std::future<ToolResult>> waits;
  for (auto& cancel : cancels) waits.push_back(start({{"timeout_seconds", 300}}, cancel.get_token()));
  ASSERT_TRUE(sleeping(4));
  EXPECT_EQ(MCPTools::waits().open(), 4);
  const ToolResult full{"Already 4 waits open \u2014 let one return first", true};
  EXPECT_EQ(call("wait_for_dictation"), full);
  // A bad "after" is refused for what it is, and takes no slot.
  EXPECT_EQ(call("wait_for_dictation", {{"after", "2026-10-13"}}),
            (ToolResult{"'after' must be an ISO 8601 time like 2026-10-13T09:00:00Z", true}));

  cancels[0].request_stop();  // the client went away
  ASSERT_EQ(waits[0].wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waits[0].get(), (ToolResult{"[]", false}));
  EXPECT_EQ(MCPTools::waits().open(), 3);
  waits[0] = start({{"timeout_seconds", 300}});
  ASSERT_TRUE(eventually([] { return MCPTools::waits().open() == 4; }));
  EXPECT_EQ(call("wait_for_dictation"), full);

  log(clock->now() + 1s, "for everyone");
  for (auto& w : waits) {
    ASSERT_EQ(w.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(json::parse(w.get().text).size(), 1u);
  }
  EXPECT_EQ(MCPTools::waits().open(), 0);
}

// Over a socket: closing the connection of a waiting call frees its slot.
class WaitOverSocketTest : public McpServerTest {
 protected:
  void SetUp() override {
    McpServerTest::SetUp();
    SessionStore::resetSharedForTesting();
    MCPTools::installBranches();
  }
  void TearDown() override {
    MCPTools::clearBranches();
    McpServerTest::TearDown();
    SessionStore::resetSharedForTesting();
  }
};

TEST_F(WaitOverSocketTest, ClosingTheConnectionFreesTheSlotAtOnce) {
  const std::string body =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"wait_for_dictation","arguments":{"timeout_seconds":300}}})";
  int fd = connectTo(port);
  ASSERT_GE(fd, 0);
  const auto request = post(body);
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  ASSERT_TRUE(eventually([] { return MCPTools::waits().open() == 1; }));
  ::close(fd);
  const auto closed = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([] { return MCPTools::waits().open() == 0; }, 5s));
  RecordProperty("freed_ms", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - closed)
                                                .count()));
}

}  // namespace
}  // namespace sayloom::test
