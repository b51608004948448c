/*
 * Table tests for the free functions that recognise Cloudflare account IDs and worker addresses
 * and build addresses from them. cloudflareAccountID and normalizedWorkerURL turn pasted text into
 * an account value. cloudflareAccountBase turns that value into a base. The remaining functions
 * classify an endpoint or derive the backup and token-check addresses. Each row runs under
 * SCOPED_TRACE, so a failure names its input.
 */
#include "core/CloudflareAddresses.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace sayloom {
namespace {

const std::string kId = "0123456789abcdef0123456789abcdef";
const std::string kApi = "https://api.cloudflare.com/client/v4/accounts/";
const std::string kWorker = "https://sayloom-ai.someone.workers.dev";
const std::string kRun = "/ai/run/@cf/openai/whisper-large-v3-turbo";

// A run is bounded by non-hex characters. A 33-digit run is one too long and yields nothing, not
// its first 32; a non-hex letter such as g ends a run at 32 and keeps it.
TEST(CloudflareAddressesTest, AccountIdIsTheFirstRunOfExactly32HexDigits) {
  struct Row {
    std::string text;
    std::optional<std::string> id;
  };
  const Row rows[] = {
      {"0123456789ABCDEF0123456789ABCDEF", kId},
      {"account " + kId + " and more", kId},
      {"0" + kId, std::nullopt},                    // 33 digits
      {kId.substr(1), std::nullopt},                // 31 digits
      {kId + "g", kId},                             // a non-hex letter ends the run
      {kId + " ffffffffffffffffffffffffffffffff", kId},  // the first of two
      {"https://dash.cloudflare.com/" + kId + "/workers/overview", kId},
      {"", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(cloudflareAccountID(row.text), row.id);
  }
}

TEST(CloudflareAddressesTest, WorkerAddressIsNormalisedOrRefused) {
  struct Row {
    std::string text;
    std::optional<std::string> normalised;
  };
  // Normalising trims white space, lower-cases the host, and drops user info, port, path, query
  // and fragment. The scheme must be written exactly https, and the host must keep the worker's
  // name prefix and end in the same workers domain as kWorker.
  const Row rows[] = {
      {"  https://SAYLOOM-AI.Someone.Workers.DEV/path/x?q=1#f \n", kWorker},
      {"https://user@sayloom-ai.someone.workers.dev:8443/", kWorker},
      {"http://sayloom-ai.someone.workers.dev", std::nullopt},
      {"HTTPS://sayloom-ai.someone.workers.dev", std::nullopt},  // the scheme must be written "https"
      {"https://other-ai.someone.workers.dev", std::nullopt},
      {"https://sayloom-ai.someone.workers.dev.evil.com", std::nullopt},
      {"https://sayloom-ai.workers.dev.example", std::nullopt},
      {"sayloom-ai.someone.workers.dev", std::nullopt},
      {kId, std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(normalizedWorkerURL(row.text), row.normalised);
  }
}

TEST(CloudflareAddressesTest, AccountBase) {
  // A worker address is its own base. Any other text, even one that is not an ID, is appended to
  // kApi unchecked.
  EXPECT_EQ(cloudflareAccountBase(kWorker), kWorker);
  EXPECT_EQ(cloudflareAccountBase(kId), kApi + kId);
  EXPECT_EQ(cloudflareAccountBase("ACCOUNT_ID"), kApi + "ACCOUNT_ID");
}

TEST(CloudflareAddressesTest, WhisperEndpointPlaceholderAndTokenCheck) {
  struct Row {
    std::string url;
    bool whisper;
    bool placeholder;
    std::optional<std::string> tokenCheck;
  };
  // The token check swaps the run path for this search path on the same base and keeps the host's
  // case.
  const std::string search = "/ai/models/search?per_page=1";
  // ACCOUNT_ID is seen as a placeholder only with the lower-case API host. With capitals the same
  // address is still a Whisper endpoint but not a placeholder.
  const Row rows[] = {
      {kApi + kId + kRun, true, false, kApi + kId + search},
      {kApi + "ACCOUNT_ID" + kRun, true, true, kApi + "ACCOUNT_ID" + search},
      {"https://API.Cloudflare.com/client/v4/accounts/" + kId + kRun, true, false,
       "https://API.Cloudflare.com/client/v4/accounts/" + kId + search},
      {"https://API.Cloudflare.com/client/v4/accounts/ACCOUNT_ID" + kRun, true, false,
       "https://API.Cloudflare.com/client/v4/accounts/ACCOUNT_ID" + search},
      {kWorker + kRun, true, false, kWorker + search},
      {kWorker + "/other", false, false, std::nullopt},
      {kApi + kId + "/ai/v1", false, false, std::nullopt},
      {kApi + "ACCOUNT_ID/ai/v1", false, true, std::nullopt},
      {"https://api.groq.com/openai/v1/audio/transcriptions", false, false, std::nullopt},
      {"https://example.com" + kRun, false, false, std::nullopt},
      {"", false, false, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(isCloudflareWhisperEndpoint(row.url), row.whisper);
    EXPECT_EQ(isCloudflareAccountPlaceholder(row.url), row.placeholder);
    EXPECT_EQ(cloudflareTokenCheckURL(row.url), row.tokenCheck);
  }
}

TEST(CloudflareAddressesTest, BackupAddress) {
  struct Row {
    std::string account;
    std::string sttEndpoint;
    std::optional<std::string> backup;
  };
  const std::string groq = "https://api.groq.com/openai/v1/audio/transcriptions";
  // The account may be any text that yields a worker or an ID, and an empty endpoint still gets a
  // backup. There is none when the endpoint is already a Cloudflare Whisper address, whether
  // placeholder, another account or a worker.
  const Row rows[] = {
      {kWorker, groq, kWorker + kRun},
      {"https://SAYLOOM-AI.someone.workers.dev/x", groq, kWorker + kRun},
      {"my account is " + kId, groq, kApi + kId + kRun},
      {"", groq, std::nullopt},
      {"not an account", groq, std::nullopt},
      {kId, "", kApi + kId + kRun},
      {kId, kApi + "ACCOUNT_ID" + kRun, std::nullopt},  // the server already is Cloudflare's Whisper
      {kWorker, kApi + kId + kRun, std::nullopt},
      {kId, kWorker + kRun, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.account + " | " + row.sttEndpoint);
    EXPECT_EQ(whisperBackupURL(row.account, row.sttEndpoint), row.backup);
  }
}

}  // namespace
}  // namespace sayloom
