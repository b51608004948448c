/*
 * Tests the built-in ServicePreset and LLMProvider tables: their order, which presets need keys,
 * the shape of their addresses, binding the cloudflare preset to an account, and finding a preset
 * or provider from a stored address. Preset lookup by speech endpoint is exact, provider lookup by
 * LLM address tolerates trailing slashes, and both accept any account or worker binding of the
 * cloudflare addresses. Addresses are checked by parsing them with Url::parse.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/LLMProvider.h"
#include "core/ServicePreset.h"
#include "platform/text/Url.h"

namespace sayloom {
namespace {

// Pieces the cloudflare addresses are built from: an account id, the account path prefix, a worker
// base, and the speech run path.
const std::string kId = "0123456789abcdef0123456789abcdef";
const std::string kApi = "https://api.cloudflare.com/client/v4/accounts/";
const std::string kWorker = "https://sayloom-ai.someone.workers.dev";
const std::string kRun = "/ai/run/@cf/openai/whisper-large-v3-turbo";

// Both lists are compared as exact sequences, so their order is part of what is checked.
TEST(ServicePresetTest, TablesInOrderWithKeysAndAddresses) {
  std::vector<std::string> ids;
  for (const auto& p : ServicePreset::all()) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"groq", "cloudflare", "openai", "tailnet"}));
  ids.clear();
  for (const auto& p : LLMProvider::all()) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"cloudflare", "anthropic", "deepseek", "gemini"}));

  EXPECT_TRUE(ServicePreset::groq().needsKey());
  EXPECT_TRUE(ServicePreset::cloudflare().needsKey());
  EXPECT_TRUE(ServicePreset::openAI().needsKey());
  EXPECT_FALSE(ServicePreset::tailnet().needsKey());

  // Unbound cloudflare addresses carry the ACCOUNT_ID placeholder, and the provider entry shares
  // the preset's LLM address and key page.
  EXPECT_EQ(ServicePreset::cloudflare().sttEndpoint, kApi + "ACCOUNT_ID" + kRun);
  EXPECT_EQ(ServicePreset::cloudflare().llmBaseURL, kApi + "ACCOUNT_ID/ai/v1");
  EXPECT_EQ(LLMProvider::cloudflare().baseURL, ServicePreset::cloudflare().llmBaseURL);
  EXPECT_EQ(LLMProvider::cloudflare().keyURL, ServicePreset::cloudflare().keyURL);
  EXPECT_TRUE(ServicePreset::tailnet().sttEndpoint.starts_with("http://"));

  // Every outside address is https with a host; key pages parse.
  for (const auto& p : ServicePreset::all()) {
    SCOPED_TRACE(p.id);
    for (const auto& address : {p.sttEndpoint, p.llmBaseURL}) {
      auto url = Url::parse(address);
      ASSERT_TRUE(url && url->host) << address;
      // tailnet is the only preset allowed plain http; every other address must be https with a
      // host.
      EXPECT_EQ(url->scheme, p.id == "tailnet" ? "http" : "https");
    }
    // keyURL is optional on presets but a plain string on providers, so every provider's key page
    // is parsed.
    if (p.keyURL) {
      auto url = Url::parse(*p.keyURL);
      EXPECT_TRUE(url && url->host && url->scheme == "https") << *p.keyURL;
    }
  }
  for (const auto& p : LLMProvider::all()) {
    auto url = Url::parse(p.keyURL);
    EXPECT_TRUE(url && url->host && url->scheme == "https") << p.keyURL;
  }
}

TEST(ServicePresetTest, WithCloudflareAccountBindsBothAddresses) {
  struct Row {
    std::string account;
    std::string base;
  };
  // The account text is reduced to a base: an id found inside surrounding words is lowercased into
  // the account path, a worker address is trimmed, lowercased and cut to its host, and anything
  // else, including empty text, keeps the ACCOUNT_ID placeholder.
  const Row rows[] = {
      {"id: " + std::string("0123456789ABCDEF0123456789ABCDEF") + " thanks", kApi + kId},
      {"nothing useful", kApi + "ACCOUNT_ID"},
      {"", kApi + "ACCOUNT_ID"},
      {" https://Sayloom-AI.someone.workers.dev/anything ", kWorker},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.account);
    ServicePreset bound = ServicePreset::cloudflare().withCloudflareAccount(row.account);
    EXPECT_EQ(bound.sttEndpoint, row.base + kRun);
    EXPECT_EQ(bound.llmBaseURL, row.base + "/ai/v1");
    // Binding rewrites only the two addresses; id and model stay as in the unbound preset.
    EXPECT_EQ(bound.id, "cloudflare");
    EXPECT_EQ(bound.llmModel, ServicePreset::cloudflare().llmModel);
  }
  // On a preset other than cloudflare, here groq, binding returns it unchanged.
  EXPECT_EQ(ServicePreset::groq().withCloudflareAccount(kId), ServicePreset::groq());
}

TEST(ServicePresetTest, MatchingBySpeechEndpoint) {
  struct Row {
    std::string endpoint;
    std::optional<std::string> preset;
  };
  // Fixed endpoints must match exactly, so one trailing slash already fails, while any account or
  // worker base followed by the run path matches cloudflare.
  const Row rows[] = {
      {ServicePreset::groq().sttEndpoint, "groq"},
      {ServicePreset::groq().sttEndpoint + "/", std::nullopt},
      {ServicePreset::openAI().sttEndpoint, "openai"},
      {ServicePreset::tailnet().sttEndpoint, "tailnet"},
      {kApi + kId + kRun, "cloudflare"},
      {kWorker + kRun, "cloudflare"},
      {"https://example.com/v1/audio/transcriptions", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.endpoint);
    auto found = ServicePreset::matching(row.endpoint);
    ASSERT_EQ(found.has_value(), row.preset.has_value());
    if (found) {
      EXPECT_EQ(found->id, *row.preset);
    }
  }
  // Cloudflare comes back as stored, with the placeholder.
  EXPECT_EQ(ServicePreset::matching(kApi + kId + kRun), ServicePreset::cloudflare());
}

// cloudflare recognizes an LLM address by its host, case-insensitively, for the API host or a
// worker, and rejects text that does not parse; groq needs its exact address, so a trailing slash
// fails.
TEST(ServicePresetTest, MatchesLLMBaseURL) {
  const auto& cf = ServicePreset::cloudflare();
  EXPECT_TRUE(cf.matchesLLMBaseURL(kApi + kId + "/ai/v1"));
  EXPECT_TRUE(cf.matchesLLMBaseURL("https://API.CLOUDFLARE.COM/anything/else"));
  EXPECT_TRUE(cf.matchesLLMBaseURL(kWorker + "/ai/v1"));
  EXPECT_FALSE(cf.matchesLLMBaseURL("not a url"));
  EXPECT_FALSE(cf.matchesLLMBaseURL("https://[bad"));
  EXPECT_FALSE(cf.matchesLLMBaseURL(ServicePreset::groq().llmBaseURL));

  const auto& groq = ServicePreset::groq();
  EXPECT_TRUE(groq.matchesLLMBaseURL(groq.llmBaseURL));
  EXPECT_FALSE(groq.matchesLLMBaseURL(groq.llmBaseURL + "/"));
  EXPECT_FALSE(groq.matchesLLMBaseURL(LLMProvider::deepSeek().baseURL));
}

// Any number of trailing slashes is ignored here, unlike preset matching; cloudflare addresses
// must end in /ai/v1 but may carry any account, a worker host or the placeholder.
TEST(LLMProviderTest, ProviderForBaseURL) {
  struct Row {
    std::string baseURL;
    std::optional<std::string> provider;
  };
  const std::string deepSeek = LLMProvider::deepSeek().baseURL;
  const Row rows[] = {
      {deepSeek, "deepseek"},
      {deepSeek + "/", "deepseek"},
      {deepSeek + "//", "deepseek"},
      {LLMProvider::gemini().baseURL, "gemini"},
      {LLMProvider::claude().baseURL + "/", "anthropic"},
      {kApi + kId + "/ai/v1", "cloudflare"},
      {kApi + kId + "/ai/v1/", "cloudflare"},
      {kWorker + "/ai/v1", "cloudflare"},
      {kApi + "ACCOUNT_ID/ai/v1", "cloudflare"},
      {kApi + kId + "/ai/run", std::nullopt},
      {"https://example.com/ai/v1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.baseURL);
    auto found = LLMProvider::provider(row.baseURL);
    ASSERT_EQ(found.has_value(), row.provider.has_value());
    if (found) {
      EXPECT_EQ(found->id, *row.provider);
    }
  }
}

TEST(LLMProviderTest, KeyAccountAndEquality) {
  // The cloudflare provider uses the preset's key account, and the others use llmKey plus their
  // id.
  EXPECT_EQ(LLMProvider::cloudflare().keyAccount(), "presetKey.cloudflare");
  EXPECT_EQ(LLMProvider::claude().keyAccount(), "llmKey.anthropic");
  EXPECT_EQ(LLMProvider::deepSeek().keyAccount(), "llmKey.deepseek");
  EXPECT_EQ(LLMProvider::gemini().keyAccount(), "llmKey.gemini");

  // Only the full Cloudflare entry shares the token; a changed copy is another provider.
  LLMProvider changed = LLMProvider::cloudflare();
  changed.models.back().name = "renamed";
  EXPECT_NE(changed, LLMProvider::cloudflare());
  // The altered copy falls back to the llmKey form with the same id.
  EXPECT_EQ(changed.keyAccount(), "llmKey.cloudflare");
}

}  // namespace
}  // namespace sayloom
