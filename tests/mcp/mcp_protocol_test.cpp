/*
 * Exercises the JSON-RPC side of the MCP server and the shared tool helpers: method dispatch and
 * its error codes, the initialize handshake, the gate that holds back control tools, the exact
 * tool catalogue, and the argument readers, date formatting, JSON answers and main-queue hop that
 * tools build on. Most tests go through the local dispatch helper, which turns a missing reply
 * into the string "no answer", so notifications can sit in the same tables as requests. The
 * fixture installs a fake secure store and fresh settings for each test, and afterwards clears
 * tool branches and resets settings, so a stub or a control permission set in one test does not
 * reach the next.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/AppSettings.h"
#include "mcp/MCPServer.h"
#include "mcp/MCPTools.h"
#include "platform/text/JsonWriter.h"
#include "support/TempHome.h"
#include "support/platform/FakeSecureStore.h"

namespace sayloom::test {
namespace {

using nlohmann::json;

// Sends one message through the server with a fresh token whose source is never cancelled. When
// dispatch yields no reply, as for any message without an "id", the result is the plain string "no
// answer", which no real reply object can equal.
json dispatch(const json& message) {
  CancelSource source;
  return MCPServer::dispatch(message, source.get_token()).value_or(json("no answer"));
}

class ProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SecureStore::install(std::make_shared<FakeSecureStore>());
    AppSettings::resetSharedForTesting();
  }
  void TearDown() override {
    // Branches are process-wide, so without this a stub such as the dictate branch below would
    // still answer in later tests.
    MCPTools::clearBranches();
    SecureStore::install(nullptr);
    AppSettings::resetSharedForTesting();
  }
  TempHome home;
  ScopedMainQueue mainQueue;
};

// Each row pairs a request with its exact reply. The id is echoed, null included. A method that is
// missing, not a string or differently cased gets -32601. A tools/call without a string name gets
// -32602. An unknown tool is not a protocol error but a normal result with isError set. A message
// without an id gets no reply at all, even when its method is unknown.
TEST_F(ProtocolTest, MethodsTable) {
  struct Row {
    const char* name;
    json message;
    json expected;
  };
  std::vector<Row> rows = {
      {"ping id 7", {{"jsonrpc", "2.0"}, {"id", 7}, {"method", "ping"}},
       {{"jsonrpc", "2.0"}, {"id", 7}, {"result", json::object()}}},
      {"id null", {{"id", nullptr}, {"method", "ping"}}, {{"jsonrpc", "2.0"}, {"id", nullptr}, {"result", json::object()}}},
      {"numeric method", {{"id", 1}, {"method", 5}},
       {{"jsonrpc", "2.0"}, {"id", 1}, {"error", {{"code", -32601}, {"message", "Method not found"}}}}},
      {"no method", {{"id", "a"}}, {{"jsonrpc", "2.0"}, {"id", "a"}, {"error", {{"code", -32601}, {"message", "Method not found"}}}}},
      {"unknown method", {{"id", 2}, {"method", "Ping"}},
       {{"jsonrpc", "2.0"}, {"id", 2}, {"error", {{"code", -32601}, {"message", "Method not found"}}}}},
      {"call without name", {{"id", 3}, {"method", "tools/call"}, {"params", {{"arguments", json::object()}}}},
       {{"jsonrpc", "2.0"}, {"id", 3}, {"error", {{"code", -32602}, {"message", "Missing tool name"}}}}},
      {"call with numeric name", {{"id", 4}, {"method", "tools/call"}, {"params", {{"name", 9}}}},
       {{"jsonrpc", "2.0"}, {"id", 4}, {"error", {{"code", -32602}, {"message", "Missing tool name"}}}}},
      {"unknown tool", {{"id", 5}, {"method", "tools/call"}, {"params", {{"name", "Dictate"}}}},
       {{"jsonrpc", "2.0"}, {"id", 5},
        {"result", {{"content", {{{"type", "text"}, {"text", "Unknown tool Dictate"}}}}, {"isError", true}}}}},
      {"notification", {{"method", "ping"}}, "no answer"},
      {"notification of no method", {{"method", "whatever"}}, "no answer"},
  };
  // The row name goes into the failure message so a broken row can be told apart.
  for (const auto& row : rows) EXPECT_EQ(dispatch(row.message), row.expected) << row.name;
}

// A protocol version sent by the client comes back unchanged; when params is not an object, the
// server answers with its own default version instead.
TEST_F(ProtocolTest, InitializeEchoesTheClientVersionAndDescribesTheServer) {
  auto asked = dispatch({{"id", 1}, {"method", "initialize"}, {"params", {{"protocolVersion", "2025-11-25"}}}});
  EXPECT_EQ(asked["result"]["protocolVersion"], "2025-11-25");
  auto plain = dispatch({{"id", 1}, {"method", "initialize"}, {"params", "x"}});
  EXPECT_EQ(plain["result"]["protocolVersion"], "2025-06-18");
  EXPECT_EQ(plain["result"]["capabilities"], json({{"tools", {{"listChanged", false}}}}));
  EXPECT_EQ(plain["result"]["serverInfo"], json({{"name", "sayloom"}, {"version", SAYLOOM_TEST_VERSION}}));
  EXPECT_EQ(plain["result"]["instructions"], MCPServer::instructions());
}

// In the fresh settings control is not allowed. A gated tool then answers with the not-allowed
// text before its branch runs or its arguments are read: the bad max_seconds is never checked, and
// the dictate stub's counter stays at zero.
TEST_F(ProtocolTest, GateRefusesControlToolsBeforeAnythingElse) {
  int calls = 0;
  MCPTools::setBranch("dictate", [&](const MCPTools::Arguments&, const CancelToken&) {
    ++calls;
    return ToolResult{"spoken", false};
  });
  MCPTools::setBranch("get_vocabulary", [&](const MCPTools::Arguments& args, const CancelToken&) {
    return ToolResult{args.dump(), false};
  });
  CancelSource source;
  auto token = source.get_token();
  EXPECT_EQ(MCPTools::call("dictate", json{{"max_seconds", "bad"}}, token), (ToolResult{MCPTools::notAllowedText(), true}));
  EXPECT_EQ(MCPTools::notAllowedText(),
            "Not allowed: the user has to turn on \"Allow AI to record and type\" in Sayloom Settings \u2192 Your AI (MCP).");
  // insert_text has no branch at this point and is still refused by the gate, so the gate is
  // checked before the branch lookup.
  EXPECT_EQ(MCPTools::call("insert_text", json::object(), token).isError, true);
  EXPECT_EQ(calls, 0);
  // Ungated tools answer in the same state; arguments that are no object arrive empty.
  auto viaRpc = dispatch({{"id", 1}, {"method", "tools/call"}, {"params", {{"name", "get_vocabulary"}, {"arguments", "x"}}}});
  EXPECT_EQ(viaRpc["result"]["content"][0]["text"], "{}");

  // Once control is allowed, the same call reaches the stub branch.
  AppSettings::shared().setMcpAllowControl(true);
  EXPECT_EQ(MCPTools::call("dictate", json::object(), token), (ToolResult{"spoken", false}));
  EXPECT_EQ(calls, 1);
  // A control tool without a branch yet answers like an unknown one.
  EXPECT_EQ(MCPTools::call("insert_text", json::object(), token), (ToolResult{"Unknown tool insert_text", true}));
  // Asking for a null branch under a name outside the catalogue is refused and reported as false.
  EXPECT_FALSE(MCPTools::setBranch("foo", nullptr));
}

// The catalogue, pretty-printed with unescaped slashes plus a trailing newline, must match the
// fixture byte for byte. Any change to a tool's wording, order or schema therefore needs the
// fixture file updated as well.
TEST_F(ProtocolTest, CatalogueBytes) {
  std::ifstream file(SAYLOOM_TEST_DATA "/catalogue.json", std::ios::binary);
  ASSERT_TRUE(file) << "missing catalogue fixture";
  std::stringstream expected;
  expected << file.rdbuf();
  JsonWriter::Options pretty;
  pretty.prettyPrinted = true;
  pretty.escapeSlashes = false;
  EXPECT_EQ(JsonWriter::write(MCPTools::tools(), pretty) + "\n", expected.str());

  // Seventeen, in routing order; the gated ones are exactly those that say so.
  const auto& tools = MCPTools::tools();
  ASSERT_EQ(tools.size(), 17u);
  for (const auto& tool : tools) {
    bool says = tool["description"].get<std::string>().find("Needs \"Allow AI to record and type\"") != std::string::npos;
    EXPECT_EQ(says, MCPTools::controlTools().count(tool["name"].get<std::string>()) == 1) << tool["name"];
    // Every entry must have exactly three keys; these tests read name, description and
    // inputSchema.
    EXPECT_EQ(tool.size(), 3u);
  }
}

// The rows call integerArgument with default 7 and range 1 to 200. Only a JSON number with no
// fractional part is taken, so 20.0 counts as 20, while 20.5, strings, booleans and null fall back
// to the default. Numbers out of range are clamped rather than defaulted: 0 and -5 become 1, and
// 1000 and 1e300 become 200. The largest unsigned 64-bit value also becomes 200 instead of
// wrapping to a negative.
TEST(ToolArgumentsTest, IntegerNumberAndStringReaders) {
  struct Row {
    json value;
    std::int64_t expected;
  };
  std::vector<Row> rows = {{20, 20},     {20.0, 20},  {20.5, 7},   {"20", 7},   {true, 7},  {nullptr, 7},
                           {0, 1},       {-5, 1},     {1000, 200}, {1e300, 200}, {-1e300, 1},
                           {json(18446744073709551615ull), 200}};
  for (const auto& row : rows) {
    EXPECT_EQ(MCPTools::integerArgument({{"limit", row.value}}, "limit", 7, 1, 200), row.expected) << row.value;
  }
  // A missing key gives the default. numberArgument accepts fractions but not booleans or numeric
  // strings. stringArgument returns the string untrimmed, and nullopt for any other type.
  EXPECT_EQ(MCPTools::integerArgument(json::object(), "limit", 7, 1, 200), 7);
  EXPECT_EQ(MCPTools::numberArgument({{"s", 2.5}}, "s", 120), 2.5);
  EXPECT_EQ(MCPTools::numberArgument({{"s", false}}, "s", 120), 120);
  EXPECT_EQ(MCPTools::numberArgument({{"s", "3"}}, "s", 120), 120);
  EXPECT_EQ(MCPTools::stringArgument({{"q", " a "}}, "q"), " a ");
  EXPECT_EQ(MCPTools::stringArgument({{"q", 1}}, "q"), std::nullopt);
}

// parseDate needs a full date and time with Z or an offset; a fraction of a second is optional,
// and a bare date, words or an empty string fail.
TEST(ToolArgumentsTest, DatesAreReadAndWrittenAsIso8601) {
  for (const char* good : {"2026-10-13T09:00:00Z", "2026-10-13T09:00:00.250Z", "2026-10-13T09:00:00+08:00"}) {
    EXPECT_TRUE(MCPTools::parseDate(good)) << good;
  }
  for (const char* bad : {"2026-10-13", "yesterday", ""}) EXPECT_FALSE(MCPTools::parseDate(bad)) << bad;
  auto date = *MCPTools::parseDate("2026-10-13T09:00:00.250Z");
  EXPECT_EQ(MCPTools::formatDate(date), "2026-10-13T09:00:00.250Z");
  // An offset is folded into UTC on output: 17:00 at +08:00 prints as 09:00 Z, always with three
  // fraction digits.
  EXPECT_EQ(MCPTools::formatDate(*MCPTools::parseDate("2026-10-13T17:00:00+08:00")), "2026-10-13T09:00:00.000Z");
  // Cut, not rounded: a time handed back as a lower bound never lies after the row's own.
  EXPECT_EQ(MCPTools::formatDate(date + std::chrono::microseconds(999)), "2026-10-13T09:00:00.250Z");
  EXPECT_EQ(MCPTools::formatDate(date - std::chrono::microseconds(1)), "2026-10-13T09:00:00.249Z");
  // Truncation goes toward the earlier time even before the epoch. One microsecond before zero
  // prints as the last millisecond of the previous second, not as zero.
  EXPECT_EQ(MCPTools::formatDate(TimePoint{} - std::chrono::microseconds(1)), "1969-12-31T23:59:59.999Z");

  // dateArgument tells apart a string that fails to parse, which is invalid and makes the tool
  // answer with an error, from a value that is not a string, which counts as absent and is no
  // error.
  auto invalid = MCPTools::dateArgument({{"since", "2026-10-13"}}, "since");
  EXPECT_TRUE(invalid.invalid());
  auto ignored = MCPTools::dateArgument({{"since", 5}}, "since");
  EXPECT_FALSE(ignored.present);
  EXPECT_FALSE(ignored.invalid());
}

// jsonAnswer prints indented JSON with sorted keys and " : " separators. An invalid UTF-8 byte
// inside a text becomes U+FFFD, so the row is kept. A value holding NaN, which JSON cannot
// express, turns the whole answer into an empty array and not an error.
TEST(ToolAnswersTest, JsonAnswersAreSortedAndKeepRowsWithBadText) {
  auto answer = MCPTools::jsonAnswer(json::array({json{{"text", "a\xff"}, {"app", "x"}, {"id", 1}}}));
  EXPECT_FALSE(answer.isError);
  EXPECT_EQ(answer.text, "[\n  {\n    \"app\" : \"x\",\n    \"id\" : 1,\n    \"text\" : \"a\xEF\xBF\xBD\"\n  }\n]");
  EXPECT_EQ(MCPTools::jsonAnswer(json{{"n", NAN}}), (ToolResult{"[]", false}));
}

// onMain runs its body on the main queue and returns, on the calling thread, the result handed to
// done. The test thread pumps the queue until the worker has finished. The ten-second limit makes
// a hop that never completes fail instead of hanging.
TEST(ToolAnswersTest, MainQueueHopCarriesTheResultBack) {
  ScopedMainQueue mainQueue;
  ToolResult result;
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    result = MCPTools::onMain([](std::function<void(ToolResult)> done) {
      EXPECT_TRUE(MainQueue::isMainThread());
      done({"typed", false});
    });
    finished = true;
  });
  ASSERT_TRUE(mainQueue->runUntil([&] { return finished.load(); }, Duration(10.0)));
  worker.join();
  EXPECT_EQ(result, (ToolResult{"typed", false}));
}

// Kind strings match only exactly, case included; the sixth catalogue tool's schema lists the
// kinds in this order.
TEST(ToolCatalogueTest, MemoryKindsReadOnlyTheirRawValues) {
  EXPECT_EQ(MCPTools::memoryKindFromString("meeting"), MCPTools::MemoryKind::meeting);
  EXPECT_EQ(MCPTools::memoryKindFromString("Meeting"), std::nullopt);
  EXPECT_EQ(MCPTools::tools()[5]["inputSchema"]["properties"]["kinds"]["items"]["enum"],
            json::array({"dictation", "live", "meeting", "knowledge"}));
}

}  // namespace
}  // namespace sayloom::test
