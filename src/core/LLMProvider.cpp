/*
 * Defines each built-in provider as a function-local static built on first use from ServicePreset
 * and ServiceHosts values. all() copies them into one static list in a fixed order. keyAccount
 * maps a provider to the account its key is stored under. provider() maps a user's base URL back
 * to a built-in provider. It first recognizes Cloudflare hosts by path. Failing that, it looks for
 * an exact match against each provider's base URL.
 */
#include "core/LLMProvider.h"

#include "core/CloudflareAddresses.h"
#include "core/ServiceHosts.h"
#include "core/ServicePreset.h"
#include "platform/text/Text.h"
#include "platform/text/Url.h"

namespace sayloom {
namespace {

std::string https(std::string_view host, std::string_view path) {
  return "https://" + std::string(host) + std::string(path);
}

// Only leading and trailing slashes are removed, so "/x/y//" becomes "x/y" and inner slashes stay.
std::string_view trimmingSlashes(std::string_view text) {
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

}  // namespace

const LLMProvider& LLMProvider::cloudflare() {
  static const LLMProvider provider{
      "cloudflare",
      "Cloudflare (free)",
      ServicePreset::cloudflare().llmBaseURL,
      "@cf/zai-org/glm-4.7-flash",
      *ServicePreset::cloudflare().keyURL,
      {{"@cf/zai-org/glm-4.7-flash", "GLM-4.7 Flash (fast)"}, {"@cf/openai/gpt-oss-120b", "gpt-oss-120b (smarter)"}},
  };
  return provider;
}

const LLMProvider& LLMProvider::claude() {
  static const LLMProvider provider{
      "anthropic",
      "Claude",
      https(ServiceHosts::anthropicAPI, "/v1"),
      "claude-haiku-5-5",
      https(ServiceHosts::anthropicConsole, "/settings/keys"),
      {{"claude-haiku-5-5", "Haiku (fastest)"}, {"claude-sonnet-5-5", "Sonnet (smarter)"}},
  };
  return provider;
}

const LLMProvider& LLMProvider::deepSeek() {
  static const LLMProvider provider{
      "deepseek", "DeepSeek", https(ServiceHosts::deepSeekAPI, "/v1"), "deepseek-v4-flash",
      https(ServiceHosts::deepSeekPlatform, "/api_keys"), {},
  };
  return provider;
}

const LLMProvider& LLMProvider::gemini() {
  static const LLMProvider provider{
      "gemini", "Gemini", https(ServiceHosts::googleGenerativeLanguageAPI, "/v1beta/openai"), "gemini-3.6-flash",
      https(ServiceHosts::googleAIStudio, "/apikey"), {},
  };
  return provider;
}

const std::vector<LLMProvider>& LLMProvider::all() {
  // The list holds copies, so its entries compare equal to the single providers through operator==
  // but are separate objects.
  static const std::vector<LLMProvider> providers{cloudflare(), claude(), deepSeek(), gemini()};
  return providers;
}

std::string LLMProvider::keyAccount() const {
  // Equality covers every field, so only a provider identical to the built-in Cloudflare one
  // shares the preset's account; every other provider gets "llmKey." + id.
  if (*this == cloudflare()) return ServicePreset::keyAccount(ServicePreset::cloudflare().id);
  return "llmKey." + id;
}

std::optional<LLMProvider> LLMProvider::provider(std::string_view baseURL) {
  std::string_view trimmed = trimmingSlashes(baseURL);
  auto url = Url::parse(trimmed);
  // The host is lowercased before the check so that mixed-case hosts match. Any accepted host
  // whose trimmed path ends in "/ai/v1" counts as Cloudflare, whatever account id it contains.
  if (url && url->host && isCloudflareServiceHost(Text::lowercased(*url->host)) && trimmed.ends_with("/ai/v1"))
    return cloudflare();
  for (const auto& provider : all()) {
    if (provider.baseURL == trimmed) return provider;
  }
  return std::nullopt;
}

}  // namespace sayloom
