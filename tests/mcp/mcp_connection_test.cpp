// One connection's life with a fake socket and a fake clock: the close watch,
// the request deadline and the grace period after a response.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "McpTesting.h"
#include "support/platform/FakeTcpConnection.h"

namespace sayloom::test {
namespace {

using namespace std::chrono_literals;

class ConnectionTest : public McpServerTest {
 protected:
  std::shared_ptr<FakeTcpConnection> connect() {
    auto connection = std::make_shared<FakeTcpConnection>(server->queue());
    server->accept(connection);
    return connection;
  }
  ScopedFakeClock clock;
};

const std::string kWait =
    post(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"wait_for_dictation"}})");

TEST_F(ConnectionTest, PeerGoingAwayCancelsTheCallWhoseAnswerStillGoesOut) {
  std::atomic<bool> started{false};
  MCPTools::setBranch("wait_for_dictation", [&](const MCPTools::Arguments&, const CancelToken& token) {
    started = true;
    while (!token.stop_requested()) std::this_thread::sleep_for(1ms);
    return ToolResult{"[]", false};
  });
  auto connection = connect();
  connection->deliver(kWait);
  ASSERT_TRUE(eventually([&] { return started.load(); }));
  connection->finish();
  ASSERT_TRUE(eventually([&] { return connection->closed(); }));
  EXPECT_EQ(connection->sent().rfind("HTTP/1.1 200 OK", 0), 0u);
  EXPECT_NE(connection->sent().find(R"("isError":false)"), std::string::npos);
  MCPTools::clearBranches();
}

TEST_F(ConnectionTest, IncompleteRequestIsClosedSilentlyAtTheDeadline) {
  auto connection = connect();
  connection->deliver("POST /mcp HTTP/1.1\r\n");
  ASSERT_TRUE(eventually([&] { return connection->readsAsked() >= 2; }));
  clock->advance(Duration(9.9));
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(connection->closed());
  clock->advance(Duration(0.2));
  ASSERT_TRUE(eventually([&] { return connection->closed(); }));
  EXPECT_EQ(connection->sent(), "");
}

TEST_F(ConnectionTest, AfterTheAnswerTheServerWaitsForEofOrOneSecond) {
  auto polite = connect();
  polite->deliver(post(R"({"jsonrpc":"2.0","id":7,"method":"ping"})"));
  ASSERT_TRUE(eventually([&] { return polite->sendShutDown(); }));
  EXPECT_FALSE(polite->closed());
  polite->deliver("late bytes are read and dropped");
  polite->finish();
  ASSERT_TRUE(eventually([&] { return polite->closed(); }));

  auto silent = connect();
  silent->deliver(post(R"({"jsonrpc":"2.0","id":7,"method":"ping"})"));
  ASSERT_TRUE(eventually([&] { return silent->sendShutDown(); }));
  clock->advance(Duration(0.9));
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(silent->closed());
  clock->advance(Duration(0.2));
  EXPECT_TRUE(eventually([&] { return silent->closed(); }));
}

TEST_F(ConnectionTest, FailedSendClosesAtOnce) {
  auto connection = connect();
  connection->failSends();
  connection->deliver(post(R"({"jsonrpc":"2.0","id":7,"method":"ping"})"));
  EXPECT_TRUE(eventually([&] { return connection->closed(); }));
  EXPECT_FALSE(connection->sendShutDown());
}

}  // namespace
}  // namespace sayloom::test
