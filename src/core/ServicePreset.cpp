/*
 * Builds the four built-in service presets, each once as a function-local static, and answers
 * which preset a stored speech endpoint or cleanup address belongs to. Every address is a host
 * constant joined to a fixed path. The Cloudflare preset is built around the account placeholder,
 * and withCloudflareAccount rebuilds both of its addresses from one account base. all() holds
 * copies in the fixed order groq, cloudflare, openai, tailnet. matching tests for any Cloudflare
 * Whisper address before it walks that list.
 */
#include "core/ServicePreset.h"

#include "core/CloudflareAddresses.h"
#include "core/ServiceHosts.h"
#include "platform/text/Text.h"
#include "platform/text/Url.h"

namespace sayloom {
namespace {

std::string https(std::string_view host, std::string_view path) {
  return "https://" + std::string(host) + std::string(path);
}

std::string http(std::string_view host, int port, std::string_view path) {
  return "http://" + std::string(host) + ":" + std::to_string(port) + std::string(path);
}

// The speech address is the account base followed by the run path and the Whisper model name from
// CloudflareAddresses, joined with no separator added here.
std::string cloudflareSpeech(std::string_view base) {
  return std::string(base) + std::string(kCloudflareRunPath) + std::string(kCloudflareWhisperModel);
}

// The cleanup base sits under the same account base that cloudflareSpeech uses, so both addresses
// built from one base point at one account.
std::string cloudflareLLM(std::string_view base) { return std::string(base) + "/ai/v1"; }

}  // namespace

const ServicePreset& ServicePreset::groq() {
  static const ServicePreset preset{
      "groq",
      "Groq (free tier)",
      "Whisper large-v3 + gpt-oss-120b. Free key, about 2,000 dictations a day.",
      https(ServiceHosts::groqAPI, "/openai/v1/audio/transcriptions"),
      "whisper-large-v3",
      https(ServiceHosts::groqAPI, "/openai/v1"),
      "openai/gpt-oss-120b",
      https(ServiceHosts::groqConsole, "/keys"),
  };
  return preset;
}

const ServicePreset& ServicePreset::cloudflare() {
  // An immediately invoked lambda computes the base first and then builds both addresses from it,
  // once, on the first call.
  static const ServicePreset preset = [] {
    std::string base = cloudflareAccountBase(kCloudflareAccountPlaceholder);
    return ServicePreset{
        "cloudflare",
        "Cloudflare (free tier)",
        "Whisper turbo + GLM-4.7-flash on your Cloudflare account. Free: about 3.5 h of speech a day, then it "
        "stops \u2014 never bills.",
        cloudflareSpeech(base),
        "",
        cloudflareLLM(base),
        "@cf/zai-org/glm-4.7-flash",
        https(ServiceHosts::cloudflareDashboard, "/profile/api-tokens"),
    };
  }();
  return preset;
}

const ServicePreset& ServicePreset::openAI() {
  static const ServicePreset preset{
      "openai",
      "OpenAI",
      "gpt-4o-mini-transcribe + gpt-4.1-mini. Pay as you go, about $0.20 per hour of speech.",
      https(ServiceHosts::openAIAPI, "/v1/audio/transcriptions"),
      "gpt-4o-mini-transcribe",
      https(ServiceHosts::openAIAPI, "/v1"),
      "gpt-4.1-mini",
      https(ServiceHosts::openAIPlatform, "/api-keys"),
  };
  return preset;
}

const ServicePreset& ServicePreset::tailnet() {
  static const ServicePreset preset{
      "tailnet",
      "My tailnet servers",
      "Self-hosted Whisper + Qwen. Needs Tailscale on this device.",
      http(ServiceHosts::tailnetSpeechServer, 8861, "/v1/audio/transcriptions"),
      "",
      http(ServiceHosts::tailnetModelServer, 8800, "/v1/proxy/" + std::string(ServiceHosts::tailnetProxyRoute) + "/v1"),
      "Qwen3.6-35B-A3B-MXFP4_MOE.gguf",
      std::nullopt,
  };
  return preset;
}

const std::vector<ServicePreset>& ServicePreset::all() {
  // Copies of the four presets, taken in this order on the first call; matching depends on this
  // order.
  static const std::vector<ServicePreset> presets{groq(), cloudflare(), openAI(), tailnet()};
  return presets;
}

ServicePreset ServicePreset::withCloudflareAccount(std::string_view account) const {
  // Any other preset comes back unchanged; the test compares ids with the stored Cloudflare
  // preset.
  if (id != cloudflare().id) return *this;
  std::string value;
  // A Worker address is tried before an account id. Text that is neither, including empty text,
  // falls back to the placeholder and gives the same addresses as cloudflare().
  if (auto worker = normalizedWorkerURL(account)) {
    value = *worker;
  } else if (auto accountID = cloudflareAccountID(account)) {
    value = *accountID;
  } else {
    value = std::string(kCloudflareAccountPlaceholder);
  }
  std::string base = cloudflareAccountBase(value);
  // Only the two addresses change; id, name, note, models and keyURL stay as stored.
  ServicePreset bound = *this;
  bound.sttEndpoint = cloudflareSpeech(base);
  bound.llmBaseURL = cloudflareLLM(base);
  return bound;
}

bool ServicePreset::matchesLLMBaseURL(std::string_view baseURL) const {
  // Cloudflare addresses vary with the account, so they match by host rather than by whole string.
  // The host is lower-cased before the test, and an unparsable address or one without a host is no
  // match.
  if (id == cloudflare().id) {
    auto url = Url::parse(baseURL);
    return url && url->host && isCloudflareServiceHost(Text::lowercased(*url->host));
  }
  // Other presets need an exact match, so a trailing slash or a change of case makes it no match.
  return baseURL == llmBaseURL;
}

std::optional<ServicePreset> ServicePreset::matching(std::string_view sttEndpoint) {
  // An endpoint bound to an account differs from the placeholder endpoint kept in all(), so it is
  // caught here first; the result is the unbound preset.
  if (isCloudflareWhisperEndpoint(sttEndpoint)) return cloudflare();
  for (const auto& preset : all()) {
    // The first exact match in all() order wins.
    if (preset.sttEndpoint == sttEndpoint) return preset;
  }
  return std::nullopt;
}

}  // namespace sayloom
