/*
 * Checks the MCP HTTP transport byte for byte: a table of requests covers the body size limit,
 * Content-Length spellings, paths, Origin and Authorization headers, and JSON-RPC body shapes, and
 * every reply must match exactly, with no reset and no timeout. Over real sockets it then checks
 * requests split across reads, refusals sent before the body arrives, incomplete requests dropped
 * without a reply, the idle deadline, and tool calls cancelled when their client leaves while
 * pings still get answered. The last tests call MCPRequestReader and MCPServer::parseHead directly
 * with no socket, checking every way a request can be split, the outcome of each reader state and
 * how header lines are normalised.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "mcp/MCPRequestReader.h"
#include "mcp/MCPServer.h"
#include "mcp/MCPTools.h"
#include "McpTesting.h"

namespace sayloom::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string kPing = R"({"jsonrpc":"2.0","id":7,"method":"ping"})";
// Content-Length 36 is the length of the body: 8 bytes for {"id":7, then 16 for "jsonrpc":"2.0",
// then 12 for "result":{}}. The keys come out in sorted order because nlohmann::json stores object
// members sorted by key.
const std::string kPong =
    "HTTP/1.1 200 OK\r\nContent-Length: 36\r\nConnection: close\r\nContent-Type: application/json\r\n\r\n"
    R"({"id":7,"jsonrpc":"2.0","result":{}})";
const std::string k400 = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const std::string k401 =
    "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\nWWW-Authenticate: Bearer\r\n\r\n";
const std::string k403 = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const std::string k404 = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
// The 405 reply lists the methods accepted on /mcp in an Allow header.
const std::string k405 =
    "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\nAllow: POST, DELETE\r\n\r\n";
// Builds a 400 reply that carries a JSON-RPC error body, with Content-Length computed from that
// body.
std::string badRequest(const std::string& body) {
  return "HTTP/1.1 400 Bad Request\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\nContent-Type: application/json\r\n\r\n" + body;
}
// JSON-RPC error code -32700 (parse error) and -32600 (invalid request) both carry a null id,
// because no id could be read from the request.
const std::string kParseError = badRequest(R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})");
const std::string kInvalidRequest =
    badRequest(R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})");

// Each header in headers must already end in CRLF; the CRLF added here is the blank line that ends
// the head.
std::string request(const std::string& method, const std::string& path, const std::string& headers,
                    const std::string& body) {
  return method + " " + path + " HTTP/1.1\r\n" + headers + "\r\n" + body;
}
std::string withKey(const std::string& more = {}) { return "Authorization: Bearer " + kTestKey + "\r\n" + more; }
std::string length(std::size_t n) { return "Content-Length: " + std::to_string(n) + "\r\n"; }

// An empty expected string means only the status line is compared, because that reply echoes a
// very long id.
struct Case {
  const char* name;
  std::string request;
  std::string expected;
};

class TransportTest : public McpServerTest {};

TEST_F(TransportTest, StatusAndLimitMatrixByteForByte) {
  // The padded body is exactly 1048576 bytes, the largest length accepted, and the trailing spaces
  // still parse as JSON.
  std::string paddedPing = kPing + std::string(1048576 - kPing.size(), ' ');
  // The id is 511 nested arrays inside the outer object, so the nesting depth is 512; deep513 adds
  // one more level, which pushes it past the limit.
  std::string deep512 = R"({"jsonrpc":"2.0","method":"ping","id":)" + std::string(511, '[') + std::string(511, ']') + "}";
  std::string deep513 = R"({"jsonrpc":"2.0","method":"ping","id":)" + std::string(512, '[') + std::string(512, ']') + "}";
  // Besides the plain limits, the table pins down which check runs first. Origin is checked before
  // the key (a foreign origin with no key gets 403), and the key before the method (GET with a
  // wrong key gets 401). Content-Length "+5" is read as 5, while "-0" and a missing length both
  // mean an empty body and give a parse error. Path matching ignores a query string and a trailing
  // slash but is case-sensitive.
  std::vector<Case> cases = {
      {"ping", post(kPing), kPong},
      {"largest body", request("POST", "/mcp", withKey(length(paddedPing.size())), paddedPing), kPong},
      {"length above limit", request("POST", "/mcp", withKey("Content-Length: 1048577\r\n"), ""), k400},
      {"negative length", request("POST", "/mcp", withKey("Content-Length: -1\r\n"), ""), k400},
      {"length with letters", request("POST", "/mcp", withKey("Content-Length: 12a\r\n"), ""), k400},
      {"empty length", request("POST", "/mcp", withKey("Content-Length:\r\n"), ""), k400},
      {"plus length", request("POST", "/mcp", withKey("Content-Length: +5\r\n"), "[1,2]"), kInvalidRequest},
      {"minus zero length", request("POST", "/mcp", withKey("Content-Length: -0\r\n"), ""), kParseError},
      {"no length", request("POST", "/mcp", withKey(), ""), kParseError},
      {"one word request line", "POST\r\n" + withKey() + "\r\n", k400},
      {"head not UTF-8", request("POST", "/mcp", withKey("X-Name: \xff\xfe\r\n"), ""), k400},
      {"query", request("POST", "/mcp?x=1", withKey(length(kPing.size())), kPing), kPong},
      {"trailing slash", request("POST", "/mcp/", withKey(length(kPing.size())), kPing), kPong},
      {"upper-case path", request("POST", "/MCP", withKey(length(kPing.size())), kPing), k404},
      {"longer path", request("POST", "/mcpx", "", ""), k404},
      {"root path", request("POST", "/", "", ""), k404},
      {"only question marks", request("POST", "??", "", ""), k404},
      {"origin null", request("POST", "/mcp", withKey("Origin: null\r\n" + length(kPing.size())), kPing), k403},
      {"foreign origin",
       request("POST", "/mcp", withKey("Origin: https://evil.example\r\n" + length(kPing.size())), kPing), k403},
      {"localhost origin",
       request("POST", "/mcp", withKey("Origin: http://localhost:3000\r\n" + length(kPing.size())), kPing), kPong},
      {"IPv6 loopback origin",
       request("POST", "/mcp", withKey("Origin: http://[::1]:8080\r\n" + length(kPing.size())), kPing), kPong},
      {"foreign origin before key", request("POST", "/mcp", "Origin: http://example.com\r\n", ""), k403},
      {"no key", request("POST", "/mcp", length(kPing.size()), kPing), k401},
      {"lower-case scheme",
       request("POST", "/mcp", "Authorization: bearer " + kTestKey + "\r\n" + length(kPing.size()), kPing), k401},
      {"key plus one", post(kPing, {}, kTestKey + "a"), k401},
      {"wrong key and GET", request("GET", "/mcp", "Authorization: Bearer sl_wrong\r\n", ""), k401},
      {"GET with key", request("GET", "/mcp", withKey(), ""), k405},
      {"DELETE", request("DELETE", "/mcp", withKey(), ""),
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"array body", post("[1]"), kInvalidRequest},
      {"number body", post("42"), kParseError},
      {"string body", post("\"ping\""), kParseError},
      {"notification", post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"),
       "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"nesting at the limit", post(deep512), ""},
      {"nesting past the limit", post(deep513), kParseError},
  };
  for (const auto& c : cases) {
    auto result = exchange(port, {c.request});
    // Only the first 15 characters are compared, which is exactly the length of "HTTP/1.1 200 OK".
    if (c.expected.empty()) {
      EXPECT_EQ(result.received.substr(0, 15), "HTTP/1.1 200 OK") << c.name;
    } else {
      EXPECT_EQ(result.received, c.expected) << c.name;
    }
    // The request runs on a fresh connection, and it must end in a normal close by the server, not
    // a reset or a client timeout.
    EXPECT_FALSE(result.reset) << c.name;
    EXPECT_FALSE(result.timedOut) << c.name;
  }
}

TEST_F(TransportTest, RequestSplitAcrossReadsIsAnsweredOnceComplete) {
  std::string whole = post(kPing);
  // The head is cut so that its last CRLF and the blank line arrive in separate reads: first 10
  // bytes, then the head up to headEnd + 2, then 5 bytes (the final CRLF plus 3 body bytes), then
  // 6 more bytes, then the rest.
  auto headEnd = whole.find("\r\n\r\n");
  // The head end itself split, then the body in two.
  auto result = exchange(port,
                         {whole.substr(0, 10), whole.substr(10, headEnd + 2 - 10), whole.substr(headEnd + 2, 5),
                          whole.substr(headEnd + 7, 6), whole.substr(headEnd + 13)},
                         30ms);
  EXPECT_EQ(result.received, kPong);

  // Bytes past the declared length are ignored.
  auto extra = exchange(port, {post(kPing) + "GARBAGE{"});
  // The reply is identical because only Content-Length bytes are read as the body.
  EXPECT_EQ(extra.received, kPong);
}

TEST_F(TransportTest, RefusedRequestIsAnsweredBeforeItsBodyAndTheBodyDroppedWithoutReset) {
  std::string body(100000, 'x');
  std::string head = "POST /mcp HTTP/1.1\r\nAuthorization: Bearer sl_wrong\r\n" + length(body.size()) + "\r\n";
  // The 401 is expected from the head alone. Because no reset may follow, the server must drain
  // the rest of the body before closing, since closing a TCP socket with unread data sends a
  // reset.
  auto result = exchange(port, {head, body.substr(0, 50000), body.substr(50000)}, 50ms);
  EXPECT_EQ(result.received, k401);
  EXPECT_FALSE(result.reset);

  // A client that announces a large body and sends none of it still has its answer.
  int fd = connectTo(port);
  ASSERT_GE(fd, 0);
  // One million bytes are announced and none are sent, yet the 401 must arrive before readAll's 5
  // s limit.
  const std::string announced =
      "POST /mcp HTTP/1.1\r\nAuthorization: Bearer sl_wrong\r\nContent-Length: 1000000\r\n\r\n";
  ASSERT_EQ(::send(fd, announced.data(), announced.size(), MSG_NOSIGNAL), static_cast<ssize_t>(announced.size()));
  RawResult held;
  readAll(fd, held, 5000ms);
  ::close(fd);
  EXPECT_EQ(held.received, k401);
  EXPECT_FALSE(held.timedOut);
}

TEST_F(TransportTest, IncompleteRequestsAreDroppedWithoutAnswer) {
  // No head end within 20,000 bytes.
  auto headless = exchange(port, {std::string(20000, 'a')});
  EXPECT_EQ(headless.received, "");
  EXPECT_FALSE(headless.timedOut);

  // The client stops sending before its body is complete.
  std::string partial = post(kPing);
  // halfClose shuts the client's write side 3 bytes short of the body, so the server sees end of
  // file in the middle of the body.
  auto shortBody = exchange(port, {partial.substr(0, partial.size() - 3)}, 0ms, /*halfClose=*/true);
  EXPECT_EQ(shortBody.received, "");
  EXPECT_FALSE(shortBody.timedOut);
}

TEST_F(TransportTest, IdleConnectionIsClosedAfterTheDeadline) {
  // The client sends nothing and waits up to 15 s. The server must close first (timedOut stays
  // false), and not before 9.5 s have passed.
  auto idle = exchange(port, {}, 0ms, false, 15000ms);
  EXPECT_EQ(idle.received, "");
  EXPECT_FALSE(idle.timedOut);
  EXPECT_GE(idle.elapsed, 9500ms);
}

TEST_F(TransportTest, ClientGoingAwayCancelsItsCallAndPingsAreNotStarved) {
  std::atomic<int> waiting{0};
  std::atomic<int> cancelled{0};
  // The stub replaces the real tool and polls its cancel token every 10 ms for up to 3000 rounds,
  // about 30 s, so only a cancellation ends it early.
  MCPTools::setBranch("wait_for_dictation", [&](const MCPTools::Arguments&, const CancelToken& token) {
    ++waiting;
    for (int i = 0; i < 3000 && !token.stop_requested(); ++i) std::this_thread::sleep_for(10ms);
    if (token.stop_requested()) ++cancelled;
    return ToolResult{"[]", false};
  });
  std::string call = post(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"wait_for_dictation"}})");

  // Eight calls that wait, each from a client that stays.
  std::vector<std::thread> stayers;
  std::vector<RawResult> stayed(8);
  for (int i = 0; i < 8; ++i) {
    stayers.emplace_back([&, i] {
      int fd = connectTo(port);
      ::send(fd, call.data(), call.size(), MSG_NOSIGNAL);
      // The 300 ms pause lets the call start before the client shuts its write side, which is what
      // the server must notice in order to cancel.
      std::this_thread::sleep_for(300ms);
      ::shutdown(fd, SHUT_WR);  // going away: the watch sees EOF
      readAll(fd, stayed[i], 10000ms);
      ::close(fd);
    });
  }
  ASSERT_TRUE(eventually([&] { return waiting.load() == 8; }));
  // A ping goes through while all eight wait.
  EXPECT_EQ(exchange(port, {post(kPing)}).received, kPong);
  for (auto& t : stayers) t.join();
  EXPECT_EQ(cancelled.load(), 8);
  // Even after cancelling, each client still reads the stub's "[]" result from its half-open
  // connection.
  for (const auto& r : stayed) EXPECT_NE(r.received.find(R"("text":"[]")"), std::string::npos) << r.received;
  // Removes the stub so later tests run the real tool.
  MCPTools::clearBranches();
}

// --- Socket-free pieces ---

TEST(RequestReaderTest, EverySplitOfARequestCompletesOnceWithTheSameBody) {
  // The reader checks the key, so a store holding kTestKey is installed and the cache cleared
  // before any request is parsed.
  auto store = std::make_shared<FakeSecureStore>();
  store->put(MCPServer::kKeyAccount, kTestKey);
  SecureStore::install(store);
  MCPServer::resetAccessKeyCacheForTesting();
  std::string whole = "POST /mcp HTTP/1.1\r\n" + withKey() + "Content-Length: 5\r\n\r\n[1,2]tail";
  for (std::size_t a = 0; a <= whole.size(); ++a) {
    // a runs over every cut position and b over every seventh position after it, which gives three
    // pieces, possibly empty, for each pair.
    for (std::size_t b = a; b <= whole.size(); b += 7) {
      MCPRequestReader reader;
      std::vector<MCPRequestReader::Step> steps;
      for (auto piece : {whole.substr(0, a), whole.substr(a, b - a), whole.substr(b)}) {
        auto step = reader.append(piece).step;
        steps.push_back(step);
        // Nothing more is appended once the reader reports any step other than needMore.
        if (step != MCPRequestReader::Step::needMore) break;
      }
      ASSERT_EQ(steps.back(), MCPRequestReader::Step::complete) << a << "," << b;
      // The trailing "tail" lies past Content-Length 5 and never becomes part of the body.
      EXPECT_EQ(reader.body(), "[1,2]");
    }
  }
  MCPServer::resetAccessKeyCacheForTesting();
  SecureStore::install(nullptr);
}

TEST(RequestReaderTest, OutcomesTable) {
  using Step = MCPRequestReader::Step;
  struct Row {
    const char* name;
    std::vector<std::string> pieces;
    bool finish;
    MCPRequestReader::Outcome expected;
  };
  // The rows show that the reader waits at 16384 bytes with no head end and drops at 16385, yet a
  // longer head that ends in the same read gets a 400 rather than a drop. Refusals are answered as
  // soon as the head is complete, without waiting for the announced body.
  std::vector<Row> rows = {
      {"head not complete", {"POST /mcp HTTP/1.1\r\n"}, false, {Step::needMore, ""}},
      {"16,384 bytes wait", {std::string(16384, 'a')}, false, {Step::needMore, ""}},
      {"16,385 bytes drop", {std::string(16385, 'a')}, false, {Step::drop, ""}},
      {"long head ending in one read", {std::string(20000, 'a') + "\r\n\r\n"}, false, {Step::respond, "400 Bad Request"}},
      {"refusal right after the head", {"POST /x HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n"}, false,
       {Step::respond, "404 Not Found"}},
      {"refusal with part of its body", {"POST /x HTTP/1.1\r\nContent-Length: 4\r\n\r\nab"}, false,
       {Step::respond, "404 Not Found"}},
      {"wrong key right after the head", {"POST /mcp HTTP/1.1\r\nAuthorization: Bearer sl_x\r\nContent-Length: 9\r\n\r\n"},
       false, {Step::respond, "401 Unauthorized"}},
      {"client stops before the head", {"POST /mcp"}, true, {Step::drop, ""}},
      {"bad head right after the head", {"POST /mcp HTTP/1.1\r\nX: \xff\r\nContent-Length: 2\r\n\r\n"}, false,
       {Step::respond, "400 Bad Request"}},
      {"bad length answered at once", {"POST /mcp HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n"}, false,
       {Step::respond, "400 Bad Request"}},
  };
  for (const auto& row : rows) {
    MCPRequestReader reader;
    MCPRequestReader::Outcome outcome;
    for (const auto& piece : row.pieces) outcome = reader.append(piece);
    // peerFinished(false) stands for the client closing its side before the request is complete.
    if (row.finish) outcome = reader.peerFinished(false);
    EXPECT_EQ(outcome, row.expected) << row.name;
  }
}

TEST(ParseHeadTest, HeadersAreLowerCasedTrimmedAndLaterOnesWin) {
  std::string text =
      "POST   /mcp?a   HTTP/1.1\r\nX-One:\t value \xC2\xA0\r\nno colon here\r\nX-One: second\r\n"
      "Content-LENGTH: +12\r\nX-Empty:\r\n\r\n";
  // The second argument is the offset of the blank line that ends the head.
  auto head = MCPServer::parseHead(text, text.find("\r\n\r\n"));
  ASSERT_TRUE(head);
  EXPECT_EQ(head->method, "POST");
  EXPECT_EQ(head->path, "/mcp?a");
  EXPECT_EQ(head->headers.at("x-one"), "second");
  EXPECT_EQ(head->headers.at("x-empty"), "");
  // "+12" is accepted as 12. The line with no colon is skipped, which leaves 3 headers: x-one,
  // content-length and x-empty.
  EXPECT_EQ(head->contentLength, 12);
  // bodyStart points just past the CRLF CRLF, which here is the end of the text.
  EXPECT_EQ(head->bodyStart, text.size());
  EXPECT_EQ(head->headers.size(), 3u);

  std::string spaces = "POST /mcp HTTP/1.1\r\nX-A: \xE3\x80\x80 a b\t\xE2\x80\x83\r\n\r\n";
  // Multibyte whitespace at either end of a value is trimmed, and the spaces inside it are kept.
  EXPECT_EQ(MCPServer::parseHead(spaces, spaces.find("\r\n\r\n"))->headers.at("x-a"), "a b");
  std::string huge = "POST /mcp HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n";
  // 20 nines is larger than 18446744073709551615, the largest 64-bit unsigned value, so the whole
  // head is rejected.
  EXPECT_FALSE(MCPServer::parseHead(huge, huge.find("\r\n\r\n")));
}

}  // namespace
}  // namespace sayloom::test
