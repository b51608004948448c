#pragma once
// Built-in bundles of a speech server, its model, a cleanup service and the
// page where the user gets a key. Switching to one copies its fields into the
// settings; the Cloudflare one is bound to the connected account on demand.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sayloom {

struct ServicePreset {
  std::string id;  // also names the key's account: "presetKey." + id
  std::string name;
  std::string note;
  std::string sttEndpoint;
  std::string sttModel;  // empty when the server needs none
  std::string llmBaseURL;
  std::string llmModel;
  std::optional<std::string> keyURL;  // absent when no key is needed

  static const ServicePreset& groq();
  static const ServicePreset& cloudflare();  // holds the "ACCOUNT_ID" placeholder
  static const ServicePreset& openAI();
  static const ServicePreset& tailnet();
  // groq, cloudflare, openai, tailnet.
  static const std::vector<ServicePreset>& all();

  // The Keychain-style account of this preset's key.
  static std::string keyAccount(std::string_view presetID) { return "presetKey." + std::string(presetID); }

  bool needsKey() const { return keyURL.has_value(); }
  // The Cloudflare preset with both addresses built for `account` (a Worker
  // address, text holding an account id, or else the placeholder); any other
  // preset unchanged.
  ServicePreset withCloudflareAccount(std::string_view account) const;
  // Whether a cleanup base URL belongs to this preset: for Cloudflare any
  // address on the account API host or the own Worker, otherwise exactly
  // this preset's base URL.
  bool matchesLLMBaseURL(std::string_view baseURL) const;
  // The preset a speech endpoint belongs to: any Cloudflare Whisper address
  // gives the Cloudflare preset as stored, else an exact endpoint match.
  static std::optional<ServicePreset> matching(std::string_view sttEndpoint);

  bool operator==(const ServicePreset&) const = default;
};

}  // namespace sayloom
