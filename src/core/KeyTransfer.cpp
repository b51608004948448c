/*
 * Builds the key-transfer link in three steps. keyAccounts lists the stored accounts that may be
 * sent. link keeps only those of the caller's keys and fills a Payload with an expiry and the
 * Cloudflare account. Payload::json then writes it as compact JSON, which is Base64-encoded behind
 * linkPrefix. Nothing is kept between calls.
 */
#include "core/KeyTransfer.h"

#include <algorithm>
#include <exception>

#include "core/CloudflareAddresses.h"
#include "core/LLMProvider.h"
#include "core/ServicePreset.h"
#include "platform/text/Encoding.h"
#include "platform/text/JsonWriter.h"

namespace sayloom::KeyTransfer {

std::vector<KeyAccount> keyAccounts() {
  std::vector<KeyAccount> accounts;
  auto add = [&](std::string account, const std::string& name) {
    // The first name seen for an account wins, and accounts keep the order in which they first
    // appear.
    bool seen = std::any_of(accounts.begin(), accounts.end(), [&](const KeyAccount& a) { return a.account == account; });
    if (!seen) accounts.push_back({std::move(account), name});
  };
  for (const auto& preset : ServicePreset::all()) {
    if (preset.needsKey()) add(ServicePreset::keyAccount(preset.id), preset.name);
  }
  for (const auto& provider : LLMProvider::all()) {
    // The Cloudflare provider's keyAccount is the Cloudflare preset's account, so skipping it
    // keeps the preset's name as the one shown for that key.
    if (provider.id != LLMProvider::cloudflare().id) add(provider.keyAccount(), provider.name);
  }
  return accounts;
}

std::string Payload::json() const {
  std::string out = "{\"expires\":" + JsonWriter::formatDouble(expires) + ",\"keys\":{";
  bool first = true;
  // A std::map iterates in account order, so the same keys always give the same JSON text.
  for (const auto& [account, key] : keys) {
    if (!first) out += ',';
    first = false;
    JsonWriter::appendString(out, account);
    out += ':';
    JsonWriter::appendString(out, key);
  }
  out += '}';
  if (cloudflareAccount) {
    out += ",\"cloudflareAccount\":";
    JsonWriter::appendString(out, *cloudflareAccount);
  }
  out += '}';
  return out;
}

std::optional<std::string> link(const std::map<std::string, std::string>& keys, std::string_view cloudflareAccount,
                                TimePoint now) {
  Payload payload;
  for (const auto& known : keyAccounts()) {
    auto found = keys.find(known.account);
    // Keys under accounts that keyAccounts does not list, and empty keys, are left out of the
    // payload.
    if (found != keys.end() && !found->second.empty()) payload.keys.insert(*found);
  }
  // Whole seconds and the fraction apart, so that a time with a short
  // fraction comes out exactly.
  auto sinceEpoch = now.time_since_epoch();
  auto whole = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
  double fraction = std::chrono::duration_cast<Duration>(sinceEpoch - whole).count();
  // For example, now = 100.25 s after the epoch gives whole 100 and fraction 0.25, so expires is
  // 700.25 with lifetime's count of 600.
  payload.expires = static_cast<double>(whole.count()) + lifetime.count() + fraction;
  // When the text holds a Worker address, that address is sent. Only otherwise is the account id
  // extracted from the text.
  if (auto worker = normalizedWorkerURL(cloudflareAccount)) {
    payload.cloudflareAccount = *worker;
  } else {
    payload.cloudflareAccount = cloudflareAccountID(cloudflareAccount);
  }
  try {
    // When encoding throws, the result is no link at all rather than one with a broken expiry.
    return std::string(linkPrefix) + Base64::encodeUrl(payload.json());
  } catch (const std::exception&) {  // a time that is not a finite number
    return std::nullopt;
  }
}

}  // namespace sayloom::KeyTransfer
