/*
 * Tests AppSettings::apply with ServicePreset values: which settings a preset overwrites, when the
 * cleanup (LLM) side follows the preset or is kept, and where API keys are read from and written
 * to. Keys live in a fake secure store: a preset's key is read from the account presetKey plus the
 * preset id, and the active keys are written to the sttAPIKey and llmAPIKey accounts. Each test
 * starts from a temporary home and a freshly reset shared settings object, with a main queue for
 * change notifications.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/AppSettings.h"
#include "core/LLMProvider.h"
#include "core/ServicePreset.h"
#include "platform/store/SecureStore.h"
#include "support/TempHome.h"
#include "support/platform/FakeSecureStore.h"

namespace sayloom {
namespace {

// Account value passed to connectCloudflare and withCloudflareAccount; the tests only check that
// it ends up in the bound addresses.
const std::string kAccount = "0123456789abcdef0123456789abcdef";

class PresetApplyTest : public test::TempHomeTest {
 protected:
  // Kept as a shared pointer so tests can seed keys with put, make writes fail and read what was
  // stored, while the same object is installed as the SecureStore.
  std::shared_ptr<FakeSecureStore> keys = std::make_shared<FakeSecureStore>();
  test::Installed<SecureStore, FakeSecureStore> installedKeys{keys};
  test::ScopedMainQueue main;

  // Reset on both sides so no values carry into or out of a test through the shared instance.
  void SetUp() override { AppSettings::resetSharedForTesting(); }
  void TearDown() override { AppSettings::resetSharedForTesting(); }
  AppSettings& settings() { return AppSettings::shared(); }

  // Builds the state a preset leaves behind without calling apply: cloud engine plus the preset's
  // speech endpoint, LLM address and model.
  void onPreset(const ServicePreset& preset) {
    settings().setSttEngineType(STTEngineType::cloud);
    settings().setSttEndpoint(preset.sttEndpoint);
    settings().setLlmBaseURL(preset.llmBaseURL);
    settings().setLlmModel(preset.llmModel);
  }
};

// From the on-device engine, cleanup off and an unknown LLM address, apply switches to cloud,
// fills both sides from the groq preset, turns cleanup on and copies the stored preset key into
// both active keys and both store accounts.
TEST_F(PresetApplyTest, UnknownCleanupFollowsThePresetWithItsKey) {
  settings().setSttEngineType(STTEngineType::apple);
  settings().setLlmEnabled(false);
  settings().setLlmBaseURL("https://llm.example.com/v1");
  keys->put("presetKey.groq", "gsk-1");

  EXPECT_TRUE(settings().apply(ServicePreset::groq()));

  auto v = settings().snapshot();
  EXPECT_EQ(v->sttEngineType, STTEngineType::cloud);
  EXPECT_EQ(v->sttEndpoint, ServicePreset::groq().sttEndpoint);
  EXPECT_EQ(v->sttModel, "whisper-large-v3");
  EXPECT_TRUE(v->llmEnabled);
  EXPECT_EQ(v->llmBaseURL, ServicePreset::groq().llmBaseURL);
  EXPECT_EQ(v->llmModel, ServicePreset::groq().llmModel);
  EXPECT_EQ(v->sttAPIKey, "gsk-1");
  EXPECT_EQ(v->llmAPIKey, "gsk-1");
  EXPECT_EQ(keys->stored("sttAPIKey"), "gsk-1");
  EXPECT_EQ(keys->stored("llmAPIKey"), "gsk-1");
}

// The LLM side points at a built-in provider that is not this preset's, so apply changes only the
// speech side: the cleanup address, model and key stay, though cleanup is switched back on.
TEST_F(PresetApplyTest, ProviderChosenApartKeepsTheCleanup) {
  onPreset(ServicePreset::groq());
  settings().setLlmBaseURL(LLMProvider::claude().baseURL);
  settings().setLlmModel("claude-x");
  settings().setLlmAPIKey("sk-ant");
  settings().setLlmEnabled(false);
  keys->put("presetKey.openai", "sk-oa");

  EXPECT_TRUE(settings().apply(ServicePreset::openAI()));

  auto v = settings().snapshot();
  EXPECT_EQ(v->sttEndpoint, ServicePreset::openAI().sttEndpoint);
  EXPECT_EQ(v->sttAPIKey, "sk-oa");
  EXPECT_TRUE(v->llmEnabled);
  EXPECT_EQ(v->llmBaseURL, LLMProvider::claude().baseURL);
  EXPECT_EQ(v->llmModel, "claude-x");
  EXPECT_EQ(v->llmAPIKey, "sk-ant");
  EXPECT_EQ(keys->stored("llmAPIKey"), "sk-ant");
}

TEST_F(PresetApplyTest, BothSidesOnOnePresetMoveTogether) {
  // Cloudflare's cleanup is a built-in provider, and it belongs to the
  // Cloudflare speech preset: both move.
  settings().connectCloudflare(kAccount);
  onPreset(ServicePreset::cloudflare().withCloudflareAccount(kAccount));
  keys->put("presetKey.openai", "sk-oa");

  // The LLM address was the cloudflare preset's own, so apply replaces it and its key with the
  // openai preset's values.
  EXPECT_TRUE(settings().apply(ServicePreset::openAI()));

  auto v = settings().snapshot();
  EXPECT_EQ(v->sttEndpoint, ServicePreset::openAI().sttEndpoint);
  EXPECT_EQ(v->llmBaseURL, ServicePreset::openAI().llmBaseURL);
  EXPECT_EQ(v->llmAPIKey, "sk-oa");
}

// With the on-device engine and a built-in provider, apply leaves the cleanup address and its key
// as they were.
TEST_F(PresetApplyTest, OnDeviceEngineWithABuiltInProviderKeepsTheCleanup) {
  settings().setSttEngineType(STTEngineType::apple);
  settings().setLlmBaseURL(LLMProvider::deepSeek().baseURL);
  settings().setLlmAPIKey("sk-ds");

  settings().apply(ServicePreset::groq());

  EXPECT_EQ(settings().llmBaseURL(), LLMProvider::deepSeek().baseURL);
  EXPECT_EQ(settings().llmAPIKey(), "sk-ds");
}

// The cloudflare preset takes its key from the stored token and its addresses from the connected
// account, and matching on the bound endpoint still finds the cloudflare entry.
TEST_F(PresetApplyTest, CloudflareUsesTheTokenAndTheAccountAddresses) {
  settings().connectCloudflare(kAccount);
  settings().setCloudflareToken("cf-token");
  settings().setLlmBaseURL("https://llm.example.com/v1");

  EXPECT_TRUE(settings().apply(ServicePreset::cloudflare()));

  auto bound = ServicePreset::cloudflare().withCloudflareAccount(kAccount);
  auto v = settings().snapshot();
  EXPECT_EQ(v->sttEndpoint, bound.sttEndpoint);
  EXPECT_NE(v->sttEndpoint.find(kAccount), std::string::npos);
  EXPECT_EQ(v->llmBaseURL, bound.llmBaseURL);
  EXPECT_EQ(v->sttAPIKey, "cf-token");
  EXPECT_EQ(v->llmAPIKey, "cf-token");
  EXPECT_EQ(ServicePreset::matching(v->sttEndpoint)->id, "cloudflare");
}

// tailnet needs no key and no groq key was seeded; both clear the active keys and remove them from
// the store instead of keeping the old ones, and each pass first resets the LLM address to an
// unknown one.
TEST_F(PresetApplyTest, NoKeyPageOrNoStoredKeyEmptiesTheActiveKeys) {
  for (const auto* preset : {&ServicePreset::tailnet(), &ServicePreset::groq()}) {
    SCOPED_TRACE(preset->id);
    settings().setLlmBaseURL("https://llm.example.com/v1");
    settings().setSttAPIKey("old-key");
    settings().setLlmAPIKey("old-key");
    ASSERT_EQ(keys->stored("sttAPIKey"), "old-key");

    EXPECT_TRUE(settings().apply(*preset));

    EXPECT_EQ(settings().sttAPIKey(), "");
    EXPECT_EQ(settings().llmAPIKey(), "");
    EXPECT_FALSE(keys->stored("sttAPIKey"));
    EXPECT_FALSE(keys->stored("llmAPIKey"));
  }
}

// Reapplying the current preset keeps every value equal, yet subscribers still hear about it; the
// main queue is drained before counting so queued notifications can arrive.
TEST_F(PresetApplyTest, ApplyingTheActivePresetAgainWritesTheSameValues) {
  keys->put("presetKey.groq", "gsk-1");
  settings().setLlmBaseURL("https://llm.example.com/v1");
  settings().apply(ServicePreset::groq());
  auto before = settings().snapshot().values();

  int changes = 0;
  auto subscription = settings().subscribe([&](const AppSettings::Snapshot&) { ++changes; });
  settings().apply(ServicePreset::groq());
  main->runUntilIdle();

  EXPECT_EQ(settings().snapshot().values(), before);
  EXPECT_GE(changes, 1);  // every step goes through the published setters
}

// A failing write to llmAPIKey makes apply return false, but earlier steps are not undone: the
// speech endpoint and sttAPIKey already hold the preset's values.
TEST_F(PresetApplyTest, AFailedKeyWriteIsReported) {
  keys->put("presetKey.groq", "gsk-1");
  settings().setLlmBaseURL("https://llm.example.com/v1");
  keys->failAccount("llmAPIKey");

  EXPECT_FALSE(settings().apply(ServicePreset::groq()));
  EXPECT_EQ(settings().sttEndpoint(), ServicePreset::groq().sttEndpoint);
  EXPECT_EQ(keys->stored("sttAPIKey"), "gsk-1");
}

}  // namespace
}  // namespace sayloom
