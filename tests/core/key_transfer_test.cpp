/*
 * Tests the key transfer link and the sheet that shows it. KeyTransfer lists the transferable key
 * accounts and serialises a Payload of expiry, keys and an optional Cloudflare account to compact
 * JSON. It then wraps that JSON as linkPrefix plus URL-safe Base64, which payloadOf reverses.
 * KeyTransferSheet reads keys through AppSettings' store, names them, and builds its link only on
 * the first refresh.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "core/AppSettings.h"
#include "core/KeyTransfer.h"
#include "core/KeyTransferSheet.h"
#include "platform/store/SecureStore.h"
#include "platform/text/Encoding.h"
#include "support/TempHome.h"
#include "support/TestSupport.h"
#include "support/platform/FakeSecureStore.h"

namespace sayloom {
namespace {

using nlohmann::json;

// A fixed now with a fractional second, so the expiry 600 s later can be compared exactly as
// 1765432700.25.
const TimePoint kNow{std::chrono::seconds(1765432100) + std::chrono::milliseconds(250)};

// The JSON a link carries (the reader restores what the encoding dropped).
json payloadOf(const std::string& link) {
  // rfind at position 0 checks that the link starts with the prefix.
  EXPECT_EQ(link.rfind(KeyTransfer::linkPrefix, 0), 0u) << link;
  auto bytes = Base64::decodeUrl(link.substr(KeyTransfer::linkPrefix.size()));
  EXPECT_TRUE(bytes) << link;
  // Returning empty JSON after a failed decode keeps json::parse away from an absent value.
  if (!bytes) return {};
  return json::parse(std::string(bytes->begin(), bytes->end()));
}

TEST(KeyTransferTest, AccountsFollowThePresetsThenTheProvidersButCloudflare) {
  // Preset keys come first, then provider keys; no llmKey entry for Cloudflare appears.
  std::vector<KeyTransfer::KeyAccount> expected = {
      {"presetKey.groq", "Groq (free tier)"}, {"presetKey.cloudflare", "Cloudflare (free tier)"},
      {"presetKey.openai", "OpenAI"},         {"llmKey.anthropic", "Claude"},
      {"llmKey.deepseek", "DeepSeek"},        {"llmKey.gemini", "Gemini"},
  };
  EXPECT_EQ(KeyTransfer::keyAccounts(), expected);
}

TEST(KeyTransferTest, PayloadIsCompactJsonInFieldOrder) {
  KeyTransfer::Payload payload{1765432700.25, {{"presetKey.groq", "gsk \"1\""}, {"llmKey.gemini", "AIza"}},
                               "https://sayloom-ai.x.workers.dev"};
  // Fields come in declaration order, not sorted, while the names inside keys are sorted; '/' is
  // written escaped.
  EXPECT_EQ(payload.json(),
            R"({"expires":1765432700.25,"keys":{"llmKey.gemini":"AIza","presetKey.groq":"gsk \"1\""},)"
            R"("cloudflareAccount":"https:\/\/sayloom-ai.x.workers.dev"})");
  payload.cloudflareAccount.reset();
  payload.keys.clear();
  // Without an account the field is left out entirely, and an empty key map still writes {}.
  EXPECT_EQ(payload.json(), R"({"expires":1765432700.25,"keys":{}})");
}

TEST(KeyTransferTest, LinkCarriesKnownNonEmptyKeysAndExpiresInTenMinutes) {
  // Keys chosen so that the standard alphabet would need "+", "/" and "=".
  std::map<std::string, std::string> keys = {
      {"presetKey.groq", "gsk_?>>~~~??"}, {"llmKey.gemini", "é key/+"}, {"llmKey.deepseek", ""},
      {"somethingElse", "not sent"},
  };
  auto link = KeyTransfer::link(keys, "", kNow);
  ASSERT_TRUE(link);
  std::string encoded = link->substr(KeyTransfer::linkPrefix.size());
  // The encoded part must use the URL-safe alphabet with no padding.
  EXPECT_EQ(encoded.find_first_of("+/="), std::string::npos) << *link;
  auto bytes = Base64::decodeUrl(encoded);
  ASSERT_TRUE(bytes);
  std::string standard = Base64::encode(*bytes);
  // Re-encoding with the standard alphabet proves these keys really produce +, / and =, so the
  // check above means something.
  for (char c : std::string("+/=")) EXPECT_NE(standard.find(c), std::string::npos) << c;  // the fixture needs them
  auto payload = payloadOf(*link);

  EXPECT_EQ(payload["keys"], (json{{"presetKey.groq", "gsk_?>>~~~??"}, {"llmKey.gemini", "é key/+"}}));
  EXPECT_EQ(payload["expires"].get<double>(), 1765432700.25);
  EXPECT_FALSE(payload.contains("cloudflareAccount"));
}

TEST(KeyTransferTest, CloudflareAccountIsTheWorkerOrTheAccountIdOrLeftOut) {
  struct Row {
    std::string text;
    std::optional<std::string> sent;
  };
  // A worker is normalised; otherwise the first 32-hex run, even inside another URL, is sent
  // lower-cased. Text with neither leaves the field out.
  const std::vector<Row> rows = {
      {" https://Sayloom-AI.Someone.Workers.dev/setup?x=1", "https://sayloom-ai.someone.workers.dev"},
      {"account: 0123456789ABCDEF0123456789abcdef (main)", "0123456789abcdef0123456789abcdef"},
      {"https://example.com/0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdef"},
      {"not an account", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto payload = payloadOf(*KeyTransfer::link({{"presetKey.cloudflare", "tok"}}, row.text, kNow));
    if (row.sent) {
      EXPECT_EQ(payload["cloudflareAccount"], *row.sent);
    } else {
      EXPECT_FALSE(payload.contains("cloudflareAccount"));
    }
  }
}

class KeyTransferSheetTest : public test::TempHomeTest {
 protected:
  // The fixed clock makes the sheet's expiry predictable.
  test::ScopedFakeClock clock{std::make_shared<FakeClock>(kNow)};
  test::ScopedMainQueue main;
  std::shared_ptr<FakeSecureStore> store = std::make_shared<FakeSecureStore>();
  test::Installed<SecureStore, FakeSecureStore> installedStore{store};
  AppSettings settings;
};

TEST_F(KeyTransferSheetTest, TokenAloneSendsTheCloudflareKey) {
  ASSERT_TRUE(settings.setCloudflareToken("cf-token"));
  settings.setCloudflareAccount("https://sayloom-ai.me.workers.dev");
  KeyTransferSheet sheet(settings);
  // Only the Cloudflare token counts as a key; the account travels in the payload separately.
  EXPECT_EQ(sheet.keys(), (std::map<std::string, std::string>{{"presetKey.cloudflare", "cf-token"}}));
  EXPECT_EQ(sheet.namesLine(), "Cloudflare (free tier)");

  // No link exists until refresh, which builds it from the clock's time at that call.
  EXPECT_FALSE(sheet.link());  // nothing before the sheet appears
  sheet.refresh();
  ASSERT_TRUE(sheet.link());
  auto payload = payloadOf(*sheet.link());
  EXPECT_EQ(payload["keys"], (json{{"presetKey.cloudflare", "cf-token"}}));
  EXPECT_EQ(payload["cloudflareAccount"], "https://sayloom-ai.me.workers.dev");
  EXPECT_EQ(payload["expires"].get<double>(), 1765432700.25);

  // The link is made once while the sheet lives.
  std::string first = *sheet.link();
  // A later refresh keeps the first link and its expiry instead of building a new one.
  clock->advance(Duration(30));
  sheet.refresh();
  EXPECT_EQ(*sheet.link(), first);
}

TEST_F(KeyTransferSheetTest, NamesFollowTheAccountOrderAndSkipEmptyKeys) {
  ASSERT_TRUE(SecureStore::set("llmKey.gemini", "AIza-1"));
  ASSERT_TRUE(SecureStore::set("presetKey.groq", "gsk-1"));
  // put writes the store directly, so an empty value and a non-transferable account can be
  // planted.
  store->put("llmKey.deepseek", "");  // an empty item is not sent
  store->put("sttAPIKey", "not transferable");
  KeyTransferSheet sheet(settings);
  // Names follow keyAccounts order, Groq before Gemini, joined by a middle dot, whatever the order
  // they were stored in.
  EXPECT_EQ(sheet.namesLine(), "Groq (free tier) \u00b7 Gemini");
  EXPECT_EQ(sheet.keys(), (std::map<std::string, std::string>{{"llmKey.gemini", "AIza-1"}, {"presetKey.groq", "gsk-1"}}));
}

TEST_F(KeyTransferSheetTest, NoKeysMeansAnEmptyLine) {
  KeyTransferSheet sheet(settings);
  EXPECT_TRUE(sheet.keys().empty());
  EXPECT_EQ(sheet.namesLine(), "");
}

}  // namespace
}  // namespace sayloom
