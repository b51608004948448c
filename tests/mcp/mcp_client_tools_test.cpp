// The official MCP client (Node.js) against the running server with the real
// tools behind it: a RecordingSession on the desktop's fakes, a nightly
// reviewer on a review.json of the temporary home, and the history file.
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>

#include "mcp/MCPServer.h"
#include "mcp/MCPTools.h"
#include "review/NightlyReviewer.h"
#include "support/HistorySeed.h"
#include "support/SessionFixture.h"

namespace sayloom::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A key distinct from kTestKey; SetUp stores it in the fake key store.
const std::string kKey = "sl_" + std::string(64, 'b');

// Extends the recording-session fixture with a seeded nightly review, tool branches for history,
// reviewer and session, and a server on an ephemeral port. The test and client.mjs coordinate
// through marker files in `steps`.
class ClientToolsTest : public RecordingSessionTest {
 protected:
  void SetUp() override {
    RecordingSessionTest::SetUp();
    if (!fs::exists(SAYLOOM_MCP_CLIENT_DIR "/node_modules/@modelcontextprotocol/sdk")) {
      GTEST_FAIL() << "the MCP client is not installed: run scripts/bootstrap";
    }
    make();
    // The report is the only field set. The review tool's answer is later expected to hold it,
    // with empty runs and waiting_for_user lists.
    NightlyReview::State state;
    state.report = "Learned 2 terms.";
    fs::create_directories(NightlyReviewer::fileURL().parent_path());
    std::ofstream(NightlyReviewer::fileURL()) << NightlyReview::encode(state);
    reviewer = std::make_unique<NightlyReviewer>(NightlyReviewer::fileURL());
    // Only the history, reviewer and session branches are given; knowledge and vocabulary are left
    // out.
    MCPTools::installBranches({.history = [] () -> SessionStore& { return SessionStore::shared(); },
                               .reviewer = [this]() -> NightlyReviewer& { return *reviewer; },
                               .session = [this]() -> RecordingSession& { return *session; }});
    // The access-key cache is reset after the key is stored, so the server reads kKey rather than
    // an earlier cached key.
    keys->put(MCPServer::kKeyAccount, kKey);
    MCPServer::resetAccessKeyCacheForTesting();
    MCPServer::Options options;
    options.port = 0;
    // No requestDeadline is set here, so the server's default applies, not the 10 s of
    // McpServerTest.
    server = std::make_unique<MCPServer>(options);
    server->setRunning(true);
    ASSERT_TRUE(eventually([&] { return server->port() != 0; }));
    // The handshake directory. The test waits for "refused" to appear, then creates "allowed" once
    // control is switched on.
    steps = tempHome.root() / "steps";
    fs::create_directories(steps);
  }
  // The server goes first, so no request reaches the branches while they are cleared. The branches
  // are cleared, installed with no arguments and cleared again, as the other fixtures do. The
  // reviewer is freed before the base fixture tears down the session.
  void TearDown() override {
    server.reset();
    MCPServer::resetAccessKeyCacheForTesting();
    MCPTools::clearBranches();
    MCPTools::installBranches();
    MCPTools::clearBranches();
    reviewer.reset();
    RecordingSessionTest::TearDown();
  }

  // Starts client.mjs in `mode`; its last line parsed as JSON when it ends.
  std::future<json> run(const std::string& mode) {
    std::string command = "cd '" SAYLOOM_MCP_CLIENT_DIR "' && SAYLOOM_MCP_URL=http://127.0.0.1:" +
                          std::to_string(server->port()) + "/mcp SAYLOOM_MCP_KEY='" + kKey +
                          "' SAYLOOM_MCP_STEPS='" + steps.string() + "' timeout 120 node client.mjs " + mode + " 2>&1";
    // The client runs on its own thread, so the test thread stays free to change settings, log
    // entries and pump the main queue while the client waits on the server.
    return std::async(std::launch::async, [command] {
      std::string output;
      FILE* pipe = ::popen(command.c_str(), "r");
      if (pipe == nullptr) return json("popen failed");
      std::array<char, 4096> buffer{};
      while (auto n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
      ::pclose(pipe);
      // Same last-line parse as the other client test: search from size()-2 to skip a trailing
      // newline, and fall back to the whole output as a string.
      auto line = output.substr(output.find_last_of('\n', output.size() - 2) + 1);
      auto parsed = json::parse(line, nullptr, false);
      return parsed.is_discarded() ? json(output) : parsed;
    });
  }

  std::unique_ptr<NightlyReviewer> reviewer;
  std::unique_ptr<MCPServer> server;
  fs::path steps;
};

TEST_F(ClientToolsTest, AnAssistantReadsTypesOnceAllowedAndHearsTheNextDictation) {
  auto client = run("agent");
  // Control is off for the first insert_text; the client then waits for it to be switched on.
  if (!waitFor([&] { return fs::exists(steps / "refused") || client.wait_for(0s) == std::future_status::ready; }, 60s) ||
      !fs::exists(steps / "refused")) {
    FAIL() << client.get().dump();
  }
  // The refused insert must leave both the pasteboard and the synthesized keystrokes untouched.
  EXPECT_FALSE(pasteboard->string());
  EXPECT_TRUE(synth->posted().empty());
  AppSettings::shared().setMcpAllowControl(true);
  // Creating the empty file is the signal; the stream is closed at the end of the statement.
  std::ofstream(steps / "allowed");
  // The second insert reaches the controller through the main queue pumped here.
  ASSERT_TRUE(waitFor([] { return MCPTools::waits().open() == 1; }, 60s));
  EXPECT_EQ(pasteboard->string(), "你好");
  EXPECT_FALSE(synth->posted().empty());
  // The entry is logged while the client's wait is open, and it is the single row the wait must
  // return, with its id, text and app.
  const auto id = logAt(clock->now() + 1s, "org.test.Editor", "Editor", "note this down");
  ASSERT_TRUE(waitFor([&] { return client.wait_for(0s) == std::future_status::ready; }, 60s));
  auto result = client.get();
  ASSERT_TRUE(result.is_object() && result.contains("waited")) << result.dump();

  auto review = json::parse(result["review"]["content"][0]["text"].get<std::string>());
  // The review tool answers with the seeded report, and both the runs and waiting_for_user lists
  // are empty.
  EXPECT_EQ(review, json({{"report", "Learned 2 terms."}, {"runs", json::array()}, {"waiting_for_user", json::array()}}));
  EXPECT_EQ(result["refused"]["isError"], true);
  EXPECT_EQ(result["refused"]["content"][0]["text"], MCPTools::notAllowedText());
  EXPECT_EQ(result["inserted"]["isError"], false);
  // "你好" counts as 2 characters, not as its byte length.
  EXPECT_EQ(result["inserted"]["content"][0]["text"], "Inserted 2 characters");
  EXPECT_EQ(result["waited"]["isError"], false);
  auto rows = json::parse(result["waited"]["content"][0]["text"].get<std::string>());
  ASSERT_EQ(rows.size(), 1u) << rows.dump();
  EXPECT_EQ(rows[0]["id"], id);
  EXPECT_EQ(rows[0]["text"], "note this down");
  EXPECT_EQ(rows[0]["app"], "Editor");
}

}  // namespace
}  // namespace sayloom::test
