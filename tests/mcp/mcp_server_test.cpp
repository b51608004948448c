/*
 * Checks the MCP server's start and stop path and its access key, using a fake secure store that
 * each test can read, fill or make fail. Enabling it through settings creates one key and one
 * listener, a taken port is logged and tried again on the next toggle, the setup command creates a
 * key even while the server is off, and an unreadable key refuses every request without being
 * overwritten. The tests built on the shared server fixture check that a replaced key applies at
 * once, that running out of descriptors leaves the listener alive, and that sixteen concurrent
 * clients each get their own id back.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/AppSettings.h"
#include "mcp/MCPServer.h"
#include "mcp/MCPTools.h"
#include "McpTesting.h"

namespace sayloom::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string kPing = R"({"jsonrpc":"2.0","id":7,"method":"ping"})";

// Counts as answered only when the reply starts with a 200 status line (rfind at position 0 is a
// prefix test), so any refusal such as 401 yields false.
bool answersPing(std::uint16_t port, const std::string& key = kTestKey) {
  return exchange(port, {post(kPing, {}, key)}).received.rfind("HTTP/1.1 200 OK", 0) == 0;
}

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  // Restarting the search at at + 1 counts overlapping matches, so "aaa" contains "aa" twice; the
  // log needles used here cannot overlap.
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class ServerLifecycleTest : public ::testing::Test {
 protected:
  // The fake store is installed before the key cache is reset, so the next key read comes from
  // this test's store and not from an earlier test.
  void SetUp() override {
    store = std::make_shared<FakeSecureStore>();
    SecureStore::install(store);
    MCPServer::resetAccessKeyCacheForTesting();
    AppSettings::resetSharedForTesting();
  }
  // The key cache is cleared while the fake store is still installed, and then the store is
  // removed.
  void TearDown() override {
    MCPServer::resetAccessKeyCacheForTesting();
    SecureStore::install(nullptr);
    AppSettings::resetSharedForTesting();
  }
  std::unique_ptr<MCPServer> make(std::uint16_t port = 0) {
    MCPServer::Options options;
    options.port = port;
    return std::make_unique<MCPServer>(options);
  }

  TempHome home;
  ScopedMainQueue mainQueue;
  // The test keeps its own handle to the installed store so it can check what the server wrote.
  std::shared_ptr<FakeSecureStore> store;
};

TEST_F(ServerLifecycleTest, EnablingMakesOneKeyAndOneListener) {
  auto server = make();
  AppSettings::shared().setMcpEnabled(true);
  // Stderr is captured across both enables and both disables, so the counts below show that
  // repeated applySettings calls log each change only once.
  testing::internal::CaptureStderr();
  server->applySettings();
  server->applySettings();
  ASSERT_TRUE(server->isRunning());
  auto key = store->stored(MCPServer::kKeyAccount);
  ASSERT_TRUE(key);
  // The generated key is "sl_" followed by 64 lower-case hex digits.
  EXPECT_TRUE(std::regex_match(*key, std::regex("sl_[0-9a-f]{64}")));
  EXPECT_TRUE(answersPing(server->port(), *key));

  AppSettings::shared().setMcpEnabled(false);
  server->applySettings();
  server->applySettings();
  EXPECT_FALSE(server->isRunning());
  auto log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(log, "MCP server on http://127.0.0.1:"), 1u) << log;
  EXPECT_EQ(count(log, "MCP server stopped"), 1u) << log;
  // The key itself must never appear in the log output.
  EXPECT_EQ(log.find(*key), std::string::npos) << "the key reached the log";
  EXPECT_EQ(store->stored(MCPServer::kKeyAccount), key) << "a second enable keeps the key";
}

TEST_F(ServerLifecycleTest, PortTakenIsLoggedAndRetriedOnToggle) {
  auto holder = make();
  holder->setRunning(true);
  // The holder binds its port asynchronously, so the test polls until port() reports it.
  ASSERT_TRUE(eventually([&] { return holder->port() != 0; }));
  std::uint16_t taken = holder->port();

  // A key is stored in advance so the second server reaches the bind step and answers pings with
  // the default test key.
  store->put(MCPServer::kKeyAccount, kTestKey);
  auto server = make(taken);
  testing::internal::CaptureStderr();
  server->setRunning(true);
  EXPECT_FALSE(server->isRunning());
  auto log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("MCP server: cannot listen on " + std::to_string(taken)), std::string::npos) << log;

  // Freeing the port alone does not restart the server; only a toggle off and on tries to bind
  // again.
  holder.reset();
  server->setRunning(false);
  server->setRunning(true);
  EXPECT_TRUE(server->isRunning());
  EXPECT_TRUE(answersPing(taken));
}

TEST_F(ServerLifecycleTest, SetupCommandMakesAKeyEvenWhenSwitchedOff) {
  auto server = make();
  auto command = server->setupCommand();
  ASSERT_TRUE(command);
  auto key = store->stored(MCPServer::kKeyAccount);
  ASSERT_TRUE(key);
  // The command embeds port 7865 and the key that was just stored.
  EXPECT_EQ(*command, "claude mcp add --scope user --transport http sayloom http://127.0.0.1:7865/mcp --header "
                      "\"Authorization: Bearer " + *key + "\"");
  EXPECT_FALSE(server->isRunning());
}

TEST_F(ServerLifecycleTest, UnreadableKeyRefusesEveryRequestAndGivesNoCommand) {
  store->put(MCPServer::kKeyAccount, kTestKey);
  // The key exists, but reading it fails, so the server cannot compare incoming keys against it.
  store->failAccount(MCPServer::kKeyAccount);
  AppSettings::shared().setMcpEnabled(true);
  auto server = make();
  server->applySettings();
  ASSERT_TRUE(server->isRunning());
  EXPECT_FALSE(answersPing(server->port()));
  EXPECT_EQ(exchange(server->port(), {post(kPing)}).received, statusOnly("401 Unauthorized"));
  EXPECT_FALSE(server->setupCommand());
  store->clearFailure(MCPServer::kKeyAccount);
  // The failed read did not lead to a new key being generated over the stored one.
  EXPECT_EQ(store->stored(MCPServer::kKeyAccount), kTestKey) << "an unreadable key is never replaced";
  EXPECT_TRUE(answersPing(server->port())) << "readable again: accepted";
}

// Reuses the McpServerTest fixture, which supplies the running server, its port and the fake
// store.
class KeyReplacementTest : public McpServerTest {};

TEST_F(KeyReplacementTest, NewKeyTakesEffectAtOnceAndAFailedOneKeepsTheOld) {
  EXPECT_TRUE(answersPing(port));
  ASSERT_TRUE(MCPServer::replaceAccessKey());
  auto fresh = store->stored(MCPServer::kKeyAccount);
  ASSERT_TRUE(fresh);
  EXPECT_NE(*fresh, kTestKey);
  EXPECT_FALSE(answersPing(port, kTestKey));
  EXPECT_TRUE(answersPing(port, *fresh));

  // While the store is unavailable, replacement fails and the key in effect stays the one issued
  // before.
  store->setUnavailable(true);
  EXPECT_FALSE(MCPServer::replaceAccessKey());
  store->setUnavailable(false);
  EXPECT_EQ(store->stored(MCPServer::kKeyAccount), fresh);
  EXPECT_TRUE(answersPing(port, *fresh));
}

TEST_F(KeyReplacementTest, RunningOutOfDescriptorsPausesAcceptingButKeepsTheListener) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  rlimit low = saved;
  int highest = 0;
  // The highest open descriptor number is found so the limit can be set only 16 above it.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    highest = std::max(highest, std::stoi(entry.path().filename().string()));
  }
  low.rlim_cur = static_cast<rlim_t>(highest + 16);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> fillers;
  // Opens /dev/null until open fails, so no descriptor is left for the server to accept the
  // incoming connection with.
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The handshake completes in the kernel; the server cannot take the socket yet.
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Gives the server time to hit the failed accept while the connection waits in the kernel's
  // queue.
  std::this_thread::sleep_for(300ms);
  // Releasing the descriptors and restoring the limit must let the server pick up the queued
  // connection, which is then expected to get a 200.
  for (int fd : fillers) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);

  std::string ping = post(kPing);
  ::send(client, ping.data(), ping.size(), MSG_NOSIGNAL);
  RawResult result;
  readAll(client, result, 5000ms);
  ::close(client);
  EXPECT_EQ(result.received.rfind("HTTP/1.1 200 OK", 0), 0u) << result.received;
  EXPECT_TRUE(server->isRunning());
}

TEST_F(KeyReplacementTest, LoadOfSixteenClientsEachAnswerMatchedAndNoDescriptorLeft) {
  // Warm up so lazily opened descriptors (the clock, the pool) count in the baseline.
  ASSERT_TRUE(answersPing(port));
  int baseline = openDescriptors();
  std::atomic<int> mismatches{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 16; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < 500; ++i) {
        // c * 1000 + i stays unique across clients because i is below 500.
        int id = c * 1000 + i;
        std::string body;
        switch (i % 4) {
          case 0: body = json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "ping"}}.dump(); break;
          case 1: body = json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/list"}}.dump(); break;
          case 2:
            body = json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
                        {"params", {{"name", "get_vocabulary"}}}}.dump();
            break;
          // Every fourth request uses a string id with an unknown method, so string ids must come
          // back unchanged inside error replies.
          case 3: body = json{{"jsonrpc", "2.0"}, {"id", std::to_string(id)}, {"method", "nope"}}.dump(); break;
        }
        auto result = exchange(port, {post(body)});
        auto answer = json::parse(bodyOf(result.received), nullptr, false);
        json expected = i % 4 == 3 ? json(std::to_string(id)) : json(id);
        if (answer.is_discarded() || answer["id"] != expected) ++mismatches;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(mismatches.load(), 0);
  // Polled, because the server may close its side of a connection after the client has already
  // read the reply.
  EXPECT_TRUE(eventually([&] { return openDescriptors() <= baseline; })) << openDescriptors() << " > " << baseline;
}

}  // namespace
}  // namespace sayloom::test
