// One connection's life with a fake socket and a fake clock: the close watch,
// the request deadline and the grace period after a response.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "McpTesting.h"
#include "support/platform/FakeTcpConnection.h"

namespace sayloom::test {
namespace {

using namespace std::chrono_literals;

// Drives the fixture's server through FakeTcpConnection objects handed straight to accept(). The
// fake clock means deadlines pass only when the test advances it.
class ConnectionTest : public McpServerTest {
 protected:
  std::shared_ptr<FakeTcpConnection> connect() {
    // The fake is built on the server's own queue and then accepted like a real socket.
    auto connection = std::make_shared<FakeTcpConnection>(server->queue());
    server->accept(connection);
    return connection;
  }
  ScopedFakeClock clock;
};

// A tools/call for wait_for_dictation carrying the valid test key; the tests replace the tool's
// branch before sending it.
const std::string kWait =
    post(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"wait_for_dictation"}})");

TEST_F(ConnectionTest, PeerGoingAwayCancelsTheCallWhoseAnswerStillGoesOut) {
  std::atomic<bool> started{false};
  // The replaced branch spins until its token is cancelled, then returns normally. The cancelled
  // call's answer must still go out as a 200 with isError false.
  MCPTools::setBranch("wait_for_dictation", [&](const MCPTools::Arguments&, const CancelToken& token) {
    started = true;
    while (!token.stop_requested()) std::this_thread::sleep_for(1ms);
    return ToolResult{"[]", false};
  });
  auto connection = connect();
  connection->deliver(kWait);
  ASSERT_TRUE(eventually([&] { return started.load(); }));
  // finish() ends the peer's side. Only this end-of-stream can stop the spinning branch, so the
  // call ends and the connection closes.
  connection->finish();
  ASSERT_TRUE(eventually([&] { return connection->closed(); }));
  EXPECT_EQ(connection->sent().rfind("HTTP/1.1 200 OK", 0), 0u);
  EXPECT_NE(connection->sent().find(R"("isError":false)"), std::string::npos);
  // McpServerTest::TearDown does not clear tool branches, so the test clears its own.
  MCPTools::clearBranches();
}

// The fixture's deadline is 10 s. At 9.9 s the connection is still open; at 10.1 s it is closed
// with nothing sent.
TEST_F(ConnectionTest, IncompleteRequestIsClosedSilentlyAtTheDeadline) {
  auto connection = connect();
  connection->deliver("POST /mcp HTTP/1.1\r\n");
  // A second read request shows the partial head was consumed and the server is waiting for more
  // before time moves.
  ASSERT_TRUE(eventually([&] { return connection->readsAsked() >= 2; }));
  clock->advance(Duration(9.9));
  // A real sleep gives the server time to act on the clock change; an early close would show up
  // here.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(connection->closed());
  clock->advance(Duration(0.2));
  ASSERT_TRUE(eventually([&] { return connection->closed(); }));
  EXPECT_EQ(connection->sent(), "");
}

// After a response the server shuts down its sending side and keeps reading. A peer that closes
// ends the connection at once; a silent peer is closed after one second.
TEST_F(ConnectionTest, AfterTheAnswerTheServerWaitsForEofOrOneSecond) {
  auto polite = connect();
  polite->deliver(post(R"({"jsonrpc":"2.0","id":7,"method":"ping"})"));
  ASSERT_TRUE(eventually([&] { return polite->sendShutDown(); }));
  EXPECT_FALSE(polite->closed());
  // Bytes arriving after the response are read and discarded without closing the connection.
  polite->deliver("late bytes are read and dropped");
  polite->finish();
  ASSERT_TRUE(eventually([&] { return polite->closed(); }));

  auto silent = connect();
  silent->deliver(post(R"({"jsonrpc":"2.0","id":7,"method":"ping"})"));
  ASSERT_TRUE(eventually([&] { return silent->sendShutDown(); }));
  // Advancing 0.9 s, then 0.2 s, crosses the one-second grace at 1.1 s.
  clock->advance(Duration(0.9));
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(silent->closed());
  clock->advance(Duration(0.2));
  EXPECT_TRUE(eventually([&] { return silent->closed(); }));
}

// When the response cannot be written, the connection closes without its sending side ever being
// shut down.
TEST_F(ConnectionTest, FailedSendClosesAtOnce) {
  auto connection = connect();
  connection->failSends();
  connection->deliver(post(R"({"jsonrpc":"2.0","id":7,"method":"ping"})"));
  EXPECT_TRUE(eventually([&] { return connection->closed(); }));
  EXPECT_FALSE(connection->sendShutDown());
}

TEST_F(ConnectionTest, RefusalGoesOutAfterTheHeadAndWhatFollowsIsDroppedWithinBounds) {
  auto connection = connect();
  // A wrong key with a 1,000,000-byte Content-Length; the refusal must not wait for the body.
  connection->deliver("POST /mcp HTTP/1.1\r\nAuthorization: Bearer sl_wrong\r\nContent-Length: 1000000\r\n\r\n");
  // No byte of the body has come, and the answer is out.
  ASSERT_TRUE(eventually([&] { return connection->sendShutDown(); }));
  // statusOnly builds the expected bytes with the server's own respond() and no body, so any body
  // or extra header fails the comparison.
  EXPECT_EQ(connection->sent(), statusOnly("401 Unauthorized"));
  EXPECT_FALSE(connection->closed());
  // The body is read and dropped, but not without end.
  connection->deliver(std::string(MCPServer::kMaxDiscardBytes, 'x'));
  // More than three read requests show the delivered bytes were consumed before the open state is
  // checked.
  ASSERT_TRUE(eventually([&] { return connection->readsAsked() > 3; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(connection->closed());
  connection->deliver("x");
  EXPECT_TRUE(eventually([&] { return connection->closed(); }));

  // Each refusal the head tells, at once.
  for (const auto& [head, status] : std::vector<std::pair<std::string, std::string>>{
           {"POST /other HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n", "404 Not Found"},
           {"GET /mcp HTTP/1.1\r\nAuthorization: Bearer " + kTestKey + "\r\nContent-Length: 1000000\r\n\r\n", "405 Method Not Allowed"},
           {"POST /mcp HTTP/1.1\r\nOrigin: http://evil.example\r\nContent-Length: 9\r\n\r\n", "403 Forbidden"},
           {"POST /mcp HTTP/1.1\r\nX: \xff\r\nContent-Length: 1000000\r\n\r\n", "400 Bad Request"}}) {
    auto refused = connect();
    refused->deliver(head);
    ASSERT_TRUE(eventually([&] { return refused->sendShutDown(); })) << head;
    EXPECT_EQ(refused->sent(), statusOnly(status)) << head;
    // A fake keeps the server's waiting read alive; the peer leaves so it ends.
    refused->finish();
    EXPECT_TRUE(eventually([&] { return refused->closed(); })) << head;
  }
}

// A second server, capped at two connections and fed fakes directly through accept().
TEST_F(ConnectionTest, ConnectionsOverTheCapAreClosedOnArrival) {
  MCPServer::Options options;
  options.port = 0;
  options.maxConnections = 2;
  MCPServer capped(options);
  const auto arrive = [&] {
    auto connection = std::make_shared<FakeTcpConnection>(capped.queue());
    capped.accept(connection);
    return connection;
  };
  auto first = arrive();
  auto second = arrive();
  ASSERT_TRUE(eventually([&] { return first->readsAsked() > 0 && second->readsAsked() > 0; }));
  auto third = arrive();
  ASSERT_TRUE(eventually([&] { return third->closed(); }));
  // The third connection is closed without a single read being asked of it.
  EXPECT_EQ(third->readsAsked(), 0u);
  EXPECT_FALSE(first->closed());

  // A slot that frees up serves the next one.
  first->deliver(post(R"({"jsonrpc":"2.0","id":7,"method":"ping"})"));
  first->finish();
  ASSERT_TRUE(eventually([&] { return first->closed(); }));
  // The first one's last owner may still be letting go: try a few arrivals.
  std::shared_ptr<FakeTcpConnection> fourth;
  // Up to 50 arrivals, 10 ms apart. Each one is waited on until it is either read or closed, and
  // the loop stops at the first one kept open.
  for (int attempt = 0; attempt < 50; ++attempt) {
    fourth = arrive();
    ASSERT_TRUE(eventually([&] { return fourth->readsAsked() > 0 || fourth->closed(); }));
    if (!fourth->closed()) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(fourth->closed());
  fourth->deliver(post(R"({"jsonrpc":"2.0","id":7,"method":"ping"})"));
  ASSERT_TRUE(eventually([&] { return fourth->sendShutDown(); }));
  EXPECT_EQ(fourth->sent().rfind("HTTP/1.1 200 OK", 0), 0u);
  // The remaining peers leave, so their connections close before capped is destroyed at the end of
  // the scope.
  for (const auto& left : {second, fourth}) {
    left->finish();
    EXPECT_TRUE(eventually([&] { return left->closed(); }));
  }
}

}  // namespace
}  // namespace sayloom::test
