// The "Your AI (MCP)" page without widgets, against a real server on a free
// loopback port and keys in memory: nothing read while the server is off,
// the command loaded on appearing and on each off-to-on change, the key
// masked until revealed, Copy with both concealment markers, New Key that
// the running server honours at once, a refused keyring write that keeps the
// old key, and an unreadable key that New Key recovers from.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <string>
#include <vector>

#include "core/SettingsHooks.h"
#include "mcp/McpTesting.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/store/Defaults.h"
#include "settings/AIAccessSectionModel.h"
#include "support/platform/FakePasteboard.h"

namespace sayloom {
namespace {

using test::exchange;
using test::post;

const std::regex kCommandShape(
    R"re(claude mcp add --scope user --transport http sayloom http://127\.0\.0\.1:7865/mcp --header "Authorization: Bearer (sl_[0-9a-f]{64})")re");

// Counts the reads of the access key, so a test can tell the page left the keyring alone.
class CountingSecureStore : public FakeSecureStore {
 public:
  SecureStore::ReadAnswer read(const std::string& account) override {
    if (account == MCPServer::kKeyAccount) ++keyReads;
    return FakeSecureStore::read(account);
  }
  SecureStore::Answer probe(const std::string& account) override {
    if (account == MCPServer::kKeyAccount) ++keyReads;
    return FakeSecureStore::probe(account);
  }
  std::atomic<int> keyReads{0};
};

bool answersPing(std::uint16_t port, const std::string& key) {
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  return exchange(port, {post(ping, {}, key)}).received.rfind("HTTP/1.1 200 OK", 0) == 0;
}

std::string keyOf(const std::optional<std::string>& command) {
  std::smatch match;
  if (!command || !std::regex_match(*command, match, kCommandShape)) return {};
  return match[1];
}

class AIAccessSectionModelTest : public ::testing::Test {
 protected:
  AIAccessSectionModelTest() {
    MCPServer::resetAccessKeyCacheForTesting();
    AppSettings::resetSharedForTesting();
    MCPServer::Options options;
    options.port = 0;
    server = std::make_unique<MCPServer>(options);
    SettingsHooks::mcpServerApplySettings.set([this] { server->applySettings(); });
    Defaults::standard().setString("interfaceLanguage", "en");
  }
  ~AIAccessSectionModelTest() override {
    main->runUntilIdle();
    SettingsHooks::mcpServerApplySettings.reset();
    server.reset();
    MCPServer::resetAccessKeyCacheForTesting();
    AppSettings::resetSharedForTesting();
  }

  AIAccessSectionModel make() { return AIAccessSectionModel(AppSettings::shared(), *server, pasteboard); }
  // Turns the server on or off as the check box does, and lets the change arrive.
  void serverSwitch(AIAccessSectionModel& model, bool on) {
    model.setEnabled(on);
    main->runUntilIdle();
  }

  test::TempHome home;
  test::Installed<SecureStore, CountingSecureStore> keys;
  test::ScopedMainQueue main;
  std::shared_ptr<FakePasteboard> pasteboard = std::make_shared<FakePasteboard>();
  std::unique_ptr<MCPServer> server;
};

TEST_F(AIAccessSectionModelTest, OffReadsNothingOnLoadsTheCommandAndOffAgainKeepsItHidden) {
  auto model = make();
  int changes = 0;
  model.onChange = [&] { ++changes; };
  model.appeared();
  model.setAllowControl(true);
  main->runUntilIdle();
  EXPECT_EQ(keys->keyReads, 0) << "an off page reads nothing from the keyring";
  EXPECT_FALSE(model.loaded());
  EXPECT_FALSE(model.command());
  EXPECT_FALSE(model.canCopy());
  EXPECT_FALSE(model.showsUnreadable());
  EXPECT_GT(changes, 0) << "a setting change redraws";

  serverSwitch(model, true);
  ASSERT_TRUE(model.loaded());
  std::string key = keyOf(model.command());
  ASSERT_FALSE(key.empty()) << model.command().value_or("(none)");
  EXPECT_EQ(keys->stored(MCPServer::kKeyAccount), key) << "the key made on switching on is the one shown";
  EXPECT_TRUE(model.canCopy());
  EXPECT_TRUE(answersPing(server->port(), key));

  // Masked by default: the prefix, eight dots and the last four digits only.
  std::string shown = model.shownCommand();
  EXPECT_EQ(shown, model.command()->substr(0, model.command()->find("sl_")) + "sl_••••••••" + key.substr(63) + "\"");
  EXPECT_EQ(shown.find(key.substr(3, 60)), std::string::npos);
  model.setRevealed(true);
  EXPECT_EQ(model.shownCommand(), *model.command());

  // Off: reveal ends, the command and the other switch stay as they were.
  serverSwitch(model, false);
  EXPECT_FALSE(model.revealed());
  EXPECT_TRUE(model.loaded());
  EXPECT_EQ(keyOf(model.command()), key);
  EXPECT_TRUE(model.allowControl());
  EXPECT_TRUE(AppSettings::shared().mcpAllowControl());
  EXPECT_FALSE(server->isRunning());

  // On again loads anew (the key is the same); a page not on screen loads nothing.
  auto hidden = make();
  serverSwitch(model, true);
  EXPECT_EQ(keyOf(model.command()), key);
  EXPECT_FALSE(hidden.loaded());
  // A page that appears while the server is on loads at once.
  hidden.appeared();
  EXPECT_EQ(keyOf(hidden.command()), key);
}

TEST_F(AIAccessSectionModelTest, CopyWritesTheWholeCommandMarkedConcealedAndReadsCopiedUntilNewKey) {
  pasteboard->simulateCopyText("earlier");
  AppSettings::shared().setMcpEnabled(true);
  auto model = make();
  model.appeared();
  ASSERT_TRUE(model.command());
  EXPECT_EQ(AIAccessSectionModel::copyTitle(model.copied()), "Copy Command");

  auto before = pasteboard->changeCount();
  model.copy();
  std::vector<PasteboardItem> expected{{{Pasteboard::plainTextType, *model.command()},
                                        {Pasteboard::concealedType, ""},
                                        {"x-kde-passwordManagerHint", "secret"}}};
  EXPECT_EQ(pasteboard->items(), expected) << "cleared first, then the whole command (never the masked one)";
  EXPECT_EQ(pasteboard->changeCount(), before + 2);
  EXPECT_TRUE(model.copied());
  EXPECT_EQ(AIAccessSectionModel::copyTitle(model.copied()), "Copied");

  // Still "Copied" after a reveal and an off/on; New Key turns it back.
  model.setRevealed(true);
  model.setRevealed(false);
  serverSwitch(model, false);
  serverSwitch(model, true);
  EXPECT_TRUE(model.copied());
  ASSERT_TRUE(model.newKey());
  EXPECT_FALSE(model.copied());
}

TEST_F(AIAccessSectionModelTest, EachNewKeyIsDistinctAndTheRunningServerRefusesTheOldOneAtOnce) {
  auto model = make();
  model.appeared();
  serverSwitch(model, true);
  ASSERT_TRUE(server->isRunning());
  std::uint16_t port = server->port();
  std::vector<std::string> seen{keyOf(model.command())};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    model.setRevealed(true);
    ASSERT_TRUE(model.newKey());
    EXPECT_FALSE(model.revealed()) << "New Key ends the reveal";
    std::string fresh = keyOf(model.command());
    ASSERT_FALSE(fresh.empty());
    EXPECT_EQ(std::find(seen.begin(), seen.end(), fresh), seen.end());
    EXPECT_EQ(keys->stored(MCPServer::kKeyAccount), fresh);
    EXPECT_FALSE(answersPing(port, seen.back())) << "the old key is refused without a restart";
    EXPECT_TRUE(answersPing(port, fresh));
    seen.push_back(fresh);
  }
  EXPECT_EQ(server->port(), port) << "never restarted";
}

TEST_F(AIAccessSectionModelTest, ARefusedKeyringWriteKeepsTheOldKeyInForceAndSaysSo) {
  auto model = make();
  model.appeared();
  serverSwitch(model, true);
  std::string old = keyOf(model.command());
  model.copy();
  keys->failAccount(MCPServer::kKeyAccount);
  EXPECT_FALSE(model.newKey());
  EXPECT_TRUE(model.storeFailed());
  EXPECT_EQ(keyOf(model.command()), old) << "the command is unchanged";
  EXPECT_TRUE(model.copied()) << "what was copied still works";
  EXPECT_TRUE(answersPing(server->port(), old));
  EXPECT_EQ(AIAccessSectionModel::storeFailedText(),
            "Couldn't save a new key in the keyring, so the old key still works. Try New Key again.");

  keys->clearFailure(MCPServer::kKeyAccount);
  ASSERT_TRUE(model.newKey());
  EXPECT_FALSE(model.storeFailed());
  EXPECT_FALSE(answersPing(server->port(), old));
}

TEST_F(AIAccessSectionModelTest, AnUnreadableKeyShowsTheRedTextDisablesCopyAndNewKeyRecovers) {
  keys->put(MCPServer::kKeyAccount, "\xff\xfe not text");
  auto model = make();
  model.appeared();
  serverSwitch(model, true);
  EXPECT_TRUE(model.loaded());
  EXPECT_FALSE(model.command());
  EXPECT_TRUE(model.showsUnreadable());
  EXPECT_FALSE(model.canCopy());
  EXPECT_EQ(model.shownCommand(), "");
  model.copy();
  EXPECT_TRUE(pasteboard->items().empty());
  EXPECT_EQ(keys->stored(MCPServer::kKeyAccount), "\xff\xfe not text") << "an unreadable key is never replaced unasked";

  ASSERT_TRUE(model.newKey());
  std::string fresh = keyOf(model.command());
  ASSERT_FALSE(fresh.empty());
  EXPECT_FALSE(model.showsUnreadable());
  EXPECT_EQ(keys->stored(MCPServer::kKeyAccount), fresh);
  EXPECT_TRUE(answersPing(server->port(), fresh));
}

TEST(AIAccessSectionMasking, ShowsThePrefixDotsAndAtMostFourCharacters) {
  const std::string head = "claude mcp add x --header \"Authorization: Bearer ";
  struct Case {
    const char* what;
    std::string command;
    std::string shown;
  };
  const std::string key = "sl_" + std::string(60, 'a') + "9f3c";
  for (const Case& c : std::vector<Case>{
           {"the usual key", head + key + "\"", head + "sl_••••••••9f3c\""},
           {"a key of another shape", head + "0123456789abcdef\"", head + "••••••••cdef\""},
           {"a key too short to spare digits", head + "sl_12345\"", head + "sl_••••••••\""},
           {"no closing quote", head + key, head + "sl_••••••••9f3c"},
           {"no key at all", "claude mcp list", "claude mcp list"},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(AIAccessSectionModel::masked(c.command), c.shown);
  }
}

}  // namespace
}  // namespace sayloom
