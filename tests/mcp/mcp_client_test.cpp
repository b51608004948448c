// The server against the official MCP client (Node.js), installed into
// tests/mcp/client by scripts/bootstrap.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "McpTesting.h"

namespace sayloom::test {
namespace {

using nlohmann::json;

// The fixture's running server, plus a check that the Node.js client package is installed before
// any test starts the client script.
class OfficialClientTest : public McpServerTest {
 protected:
  void SetUp() override {
    McpServerTest::SetUp();
    // A missing SDK directory fails the test instead of skipping it, so an uninstalled client
    // cannot pass unnoticed.
    if (!std::filesystem::exists(SAYLOOM_MCP_CLIENT_DIR "/node_modules/@modelcontextprotocol/sdk")) {
      GTEST_FAIL() << "the MCP client is not installed: run scripts/bootstrap";
    }
  }

  // Runs client.mjs in `mode` and parses the JSON it prints.
  json run(const std::string& mode, const std::string& key) {
    // The server's ephemeral port and the key reach client.mjs as environment variables. stderr is
    // merged into stdout so a crash message ends up in the output. timeout stops a hung client
    // after 120 seconds.
    std::string command = "cd '" SAYLOOM_MCP_CLIENT_DIR "' && SAYLOOM_MCP_URL=http://127.0.0.1:" +
                          std::to_string(port) + "/mcp SAYLOOM_MCP_KEY='" + key + "' timeout 120 node client.mjs " +
                          mode + " 2>&1";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return json("popen failed");
    std::array<char, 4096> buffer{};
    while (auto n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
    ::pclose(pipe);
    // The search starts at size()-2 to skip a trailing newline. For "log\n{...}\n" it finds the
    // first newline and keeps "{...}\n". With no earlier newline, npos+1 wraps to 0 and the whole
    // output is kept.
    auto line = output.substr(output.find_last_of('\n', output.size() - 2) + 1);
    auto parsed = json::parse(line, nullptr, false);
    // When the last line is not JSON, the whole output comes back as a JSON string, so the
    // assertions' dump shows what the client printed.
    return parsed.is_discarded() ? json(output) : parsed;
  }
};

// The client must list the tools in the same names and order as MCPTools::tools(). Both a refused
// insert and an unknown name come back as tool results with isError set, not as failed calls.
TEST_F(OfficialClientTest, ConnectsListsAndCallsTools) {
  auto result = run("session", kTestKey);
  ASSERT_TRUE(result.is_object() && result.contains("tools")) << result.dump();
  json names = json::array();
  for (const auto& tool : MCPTools::tools()) names.push_back(tool["name"]);
  EXPECT_EQ(result["tools"], names);
  EXPECT_EQ(result["insert"]["isError"], true);
  EXPECT_EQ(result["insert"]["content"][0]["text"], MCPTools::notAllowedText());
  EXPECT_EQ(result["foo"]["isError"], true);
  EXPECT_EQ(result["foo"]["content"][0]["text"], "Unknown tool foo");
  EXPECT_EQ(result["server"]["name"], "sayloom");
}

// The key is passed as usual. The expectations are that this mode does not connect and sees HTTP
// 401.
TEST_F(OfficialClientTest, WithoutTheKeyTheClientIsRefused) {
  auto result = run("nokey", kTestKey);
  ASSERT_TRUE(result.is_object()) << result.dump();
  EXPECT_EQ(result["connected"], false);
  EXPECT_EQ(result["code"], 401) << result.dump();
}

// All 100 requests of the flood mode must end in a 401 status, and none may end in a transport
// error.
TEST_F(OfficialClientTest, LargeBodiesWithAWrongKeyGetTheirStatusNeverAReset) {
  auto result = run("flood", kTestKey);
  ASSERT_TRUE(result.is_object()) << result.dump();
  EXPECT_EQ(result["statuses"], json({{"401", 100}}));
  EXPECT_EQ(result["errors"], json::array());
}

// The process's resident memory in kB, from /proc/self/status.
long residentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// A side thread samples resident memory every 5 ms while the client holds 300 uploads with a wrong
// key. Each must get its 401 without its body being buffered. The peak may rise at most 20 × 1024
// kB above the start, and the client must still list every tool afterwards.
TEST_F(OfficialClientTest, HeldUploadsWithAWrongKeyAreAnsweredWithoutTheirBodiesInLittleMemory) {
  const long before = residentKilobytes();
  ASSERT_GT(before, 0);
  std::atomic<long> peak{before};
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    while (!done) {
      // Only the sampler writes peak; the main thread reads it after join.
      peak = std::max(peak.load(), residentKilobytes());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  auto result = run("held", kTestKey);
  // The flag is set before join, so the last sample is taken before peak is read.
  done = true;
  sampler.join();
  ASSERT_TRUE(result.is_object()) << result.dump();
  EXPECT_EQ(result["statuses"], json({{"401", 300}})) << result.dump();
  EXPECT_EQ(result["errors"], json::array());
  EXPECT_EQ(result["tools"], MCPTools::tools().size());
  EXPECT_LE(peak.load() - before, 20 * 1024) << "kB more while 300 uploads were held";
}

}  // namespace
}  // namespace sayloom::test
