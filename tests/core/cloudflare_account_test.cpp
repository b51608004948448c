/*
 * Checks how AppSettings ties a Cloudflare account and token to the speech and cleanup addresses
 * and keys. Each test starts from a new AppSettings in a temporary home. SecureStore writes land
 * in the FakeSecureStore held in keys, so tests can look at the stored items directly.
 * connectCloudflare rewrites only the addresses that already follow Cloudflare, and switching to a
 * different account clears the token. setCloudflareToken stores the preset key and fills whichever
 * key slot uses Cloudflare. cloudflareBackup and usesPresetCleanup are checked row by row, the
 * backup on both the live settings and a snapshot.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/platform/FakeSecureStore.h"
#include "core/AppSettings.h"
#include "core/LLMProvider.h"
#include "core/ServicePreset.h"
#include "platform/store/SecureStore.h"
#include "support/TempHome.h"

namespace sayloom {
namespace {

// Two valid 32-hex-digit account IDs that differ, so moving from kIdA to kIdB counts as a new
// account.
const std::string kIdA = "0123456789abcdef0123456789abcdef";
const std::string kIdB = "fedcba9876543210fedcba9876543210";
// kApi + id + kRun is the speech address the preset is repointed to, for example kApi + kIdA +
// kRun; cleanup uses kApi + id + "/ai/v1".
const std::string kApi = "https://api.cloudflare.com/client/v4/accounts/";
const std::string kRun = "/ai/run/@cf/openai/whisper-large-v3-turbo";
// A worker address in stored form: https, lower case, with no path, query or trailing slash.
const std::string kWorker = "https://sayloom-ai.someone.workers.dev";

class CloudflareAccountTest : public test::TempHomeTest {
 protected:
  // keys is declared before installedKeys, and both before settings, so the store is installed
  // before AppSettings is built, because members are initialised in declaration order.
  std::shared_ptr<FakeSecureStore> keys = std::make_shared<FakeSecureStore>();
  test::Installed<SecureStore, FakeSecureStore> installedKeys{keys};
  AppSettings settings;

  // The server engine on the Cloudflare preset (placeholder) for speech and cleanup.
  void useCloudflarePreset() {
    // The engine must be cloud for the speech address to follow Cloudflare; the on-device row
    // further down leaves speech alone.
    settings.setSttEngineType(STTEngineType::cloud);
    settings.setSttEndpoint(ServicePreset::cloudflare().sttEndpoint);
    settings.setLlmBaseURL(ServicePreset::cloudflare().llmBaseURL);
  }
};

TEST_F(CloudflareAccountTest, TypingAnIdDigitByDigitKeepsTheTokenUntilItIsComplete) {
  useCloudflarePreset();
  // With no account yet, the token already fills both key slots because both addresses are the
  // preset's.
  ASSERT_TRUE(settings.setCloudflareToken("tok"));
  EXPECT_EQ(settings.sttAPIKey(), "tok");
  EXPECT_EQ(settings.llmAPIKey(), "tok");
  // Prefixes of 1 to 31 digits are not yet an ID. The text is stored as typed, but the endpoint
  // keeps the preset's placeholder address and the token stays.
  for (size_t n = 1; n < 32; ++n) {
    settings.connectCloudflare(kIdA.substr(0, n));
    ASSERT_EQ(settings.cloudflareAccount(), kIdA.substr(0, n));
    ASSERT_EQ(settings.cloudflareToken(), "tok");
    ASSERT_EQ(settings.sttEndpoint(), ServicePreset::cloudflare().sttEndpoint);
  }
  // At 32 digits the ID is recognised and both addresses are rebuilt on the account base.
  settings.connectCloudflare(kIdA);
  EXPECT_EQ(settings.cloudflareAccount(), kIdA);
  EXPECT_EQ(settings.cloudflareToken(), "tok");  // the first account keeps the token
  EXPECT_EQ(settings.sttEndpoint(), kApi + kIdA + kRun);
  EXPECT_EQ(settings.llmBaseURL(), kApi + kIdA + "/ai/v1");

  // The same account written differently keeps it too.
  settings.connectCloudflare("Account " + std::string("0123456789ABCDEF0123456789ABCDEF"));
  // The upper-case ID inside extra text is extracted and lower-cased, so it equals kIdA and the
  // token survives.
  EXPECT_EQ(settings.cloudflareAccount(), kIdA);
  EXPECT_EQ(settings.cloudflareToken(), "tok");

  // Pasting another account drops the token and the keys that follow Cloudflare.
  EXPECT_TRUE(settings.connectCloudflare(kIdB));
  EXPECT_EQ(settings.cloudflareAccount(), kIdB);
  EXPECT_EQ(settings.cloudflareToken(), "");
  EXPECT_EQ(settings.sttAPIKey(), "");
  EXPECT_EQ(settings.llmAPIKey(), "");
  // The token's removal reaches the store: no item is left, not even an empty one.
  EXPECT_TRUE(keys->items().empty());
  EXPECT_EQ(settings.sttEndpoint(), kApi + kIdB + kRun);
  EXPECT_EQ(settings.llmBaseURL(), kApi + kIdB + "/ai/v1");
}

// Spaces, capitals, path and query are all dropped before the worker address is stored and used as
// the base.
TEST_F(CloudflareAccountTest, WorkerAddressIsStoredNormalised) {
  useCloudflarePreset();
  settings.connectCloudflare(" https://SAYLOOM-AI.Someone.Workers.Dev/setup?done=1 ");
  EXPECT_EQ(settings.cloudflareAccount(), kWorker);
  EXPECT_EQ(settings.sttEndpoint(), kWorker + kRun);
  EXPECT_EQ(settings.llmBaseURL(), kWorker + "/ai/v1");
}

TEST_F(CloudflareAccountTest, OnlyAddressesThatFollowCloudflareAreRepointed) {
  struct Row {
    std::string name;
    STTEngineType engine;
    std::string endpoint;
    std::string llmBaseURL;
    bool speechFollows, cleanupFollows;
  };
  // Each row says which of the two addresses follows Cloudflare; an address that does not must
  // come back unchanged.
  const Row rows[] = {
      {"both follow", STTEngineType::cloud, ServicePreset::cloudflare().sttEndpoint,
       ServicePreset::cloudflare().llmBaseURL, true, true},
      {"on-device", STTEngineType::apple, ServicePreset::cloudflare().sttEndpoint,
       ServicePreset::cloudflare().llmBaseURL, false, true},
      {"other server", STTEngineType::cloud, ServicePreset::groq().sttEndpoint, LLMProvider::deepSeek().baseURL,
       false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Connecting empty text first clears the account left by the previous row before this row's
    // addresses are set.
    settings.connectCloudflare("");
    settings.setSttEngineType(row.engine);
    settings.setSttEndpoint(row.endpoint);
    settings.setLlmBaseURL(row.llmBaseURL);
    settings.connectCloudflare(kIdA);
    EXPECT_EQ(settings.sttEndpoint(), row.speechFollows ? kApi + kIdA + kRun : row.endpoint);
    EXPECT_EQ(settings.llmBaseURL(), row.cleanupFollows ? kApi + kIdA + "/ai/v1" : row.llmBaseURL);
    EXPECT_EQ(settings.sttModel(), "");  // models and engine stay
    EXPECT_EQ(settings.sttEngineType(), row.engine);
  }
}

TEST_F(CloudflareAccountTest, TokenGoesWhereCloudflareIsUsed) {
  settings.setSttEngineType(STTEngineType::cloud);
  settings.setSttEndpoint(ServicePreset::groq().sttEndpoint);
  // Only cleanup is on Cloudflare here, and the trailing slash still counts, so the token reaches
  // llmAPIKey but not sttAPIKey.
  settings.setLlmBaseURL(kApi + kIdA + "/ai/v1/");
  ASSERT_TRUE(settings.setCloudflareToken("tok"));
  EXPECT_EQ(keys->stored("presetKey.cloudflare"), "tok");
  EXPECT_EQ(settings.cloudflareKey(), "tok");
  EXPECT_EQ(settings.sttAPIKey(), "");
  EXPECT_EQ(settings.llmAPIKey(), "tok");

  // When the llmAPIKey write fails, setCloudflareToken returns false, yet the preset key still
  // holds the new token.
  keys->failAccount("llmAPIKey");
  // Whatever the failed write prints to stderr is captured and discarded to keep the test output
  // quiet.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(settings.setCloudflareToken("tok2"));  // a failed key write is reported
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(keys->stored("presetKey.cloudflare"), "tok2");
}

TEST_F(CloudflareAccountTest, BackupNeedsItsSwitchATokenAndAnAccount) {
  struct Row {
    std::string name;
    bool enabled;
    std::string token, account, endpoint;
    std::optional<std::string> url;
  };
  const std::string groq = ServicePreset::groq().sttEndpoint;
  // A backup needs the switch on, a token, an account text that yields an ID or worker, and a
  // speech server that is not already Cloudflare's Whisper. The URL is kApi + id + kRun or worker
  // + kRun.
  const Row rows[] = {
      {"all set", true, "tok", kIdA, groq, kApi + kIdA + kRun},
      {"worker", true, "tok", kWorker, groq, kWorker + kRun},
      {"off", false, "tok", kIdA, groq, std::nullopt},
      {"no token", true, "", kIdA, groq, std::nullopt},
      {"no account", true, "tok", "", groq, std::nullopt},
      {"typed text", true, "tok", "my account", groq, std::nullopt},
      {"server is Cloudflare", true, "tok", kIdA, kApi + kIdA + kRun, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    settings.setSttBackupEnabled(row.enabled);
    // The token is put under the Cloudflare token account directly rather than through
    // setCloudflareToken.
    settings.setStoredKey(row.token, AppSettings::cloudflareTokenAccount());
    settings.setCloudflareAccount(row.account);
    settings.setSttEndpoint(row.endpoint);
    AppSettings::Snapshot snapshot = settings.snapshot();
    // The live settings and a snapshot taken after this row's writes must give the same answer
    // through the ServiceSettings interface.
    for (const ServiceSettings* view : {static_cast<const ServiceSettings*>(&settings),
                                        static_cast<const ServiceSettings*>(&snapshot)}) {
      auto backup = view->cloudflareBackup();
      EXPECT_EQ(backup.has_value(), row.url.has_value());
      if (backup && row.url) {
        EXPECT_EQ(backup->url, *row.url);
        EXPECT_EQ(backup->token, row.token);
      }
    }
  }
}

TEST_F(CloudflareAccountTest, UsesPresetCleanup) {
  struct Row {
    std::string name;
    STTEngineType engine;
    std::string endpoint, llmBaseURL;
    bool uses;
  };
  // Cleanup counts as the preset's only when speech runs on a server and both addresses belong to
  // the same preset. For Cloudflare the accounts may differ (kIdA against kIdB) and the cleanup
  // path may be anything.
  const Row rows[] = {
      {"on-device", STTEngineType::apple, ServicePreset::groq().sttEndpoint, ServicePreset::groq().llmBaseURL, false},
      {"custom server", STTEngineType::cloud, "https://stt.example.com/v1/audio/transcriptions",
       ServicePreset::groq().llmBaseURL, false},
      {"groq with groq", STTEngineType::cloud, ServicePreset::groq().sttEndpoint, ServicePreset::groq().llmBaseURL,
       true},
      {"groq with deepseek", STTEngineType::cloud, ServicePreset::groq().sttEndpoint, LLMProvider::deepSeek().baseURL,
       false},
      {"cloudflare, any account path", STTEngineType::cloud, kApi + kIdA + kRun, kApi + kIdB + "/anything", true},
      {"cloudflare with worker", STTEngineType::cloud, kWorker + kRun, kWorker + "/ai/v1", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    settings.setSttEngineType(row.engine);
    settings.setSttEndpoint(row.endpoint);
    settings.setLlmBaseURL(row.llmBaseURL);
    EXPECT_EQ(settings.usesPresetCleanup(), row.uses);
  }
}

}  // namespace
}  // namespace sayloom
