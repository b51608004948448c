#pragma once
// Host names of the outside services the built-in presets and providers point
// at, and the two private-network servers of the tailnet preset. These are
// configuration: change them here and every address built from them follows.
#include <string_view>

namespace sayloom::ServiceHosts {

// Cloudflare: the account API, the domain Workers are served under, and the
// dashboard where tokens are made.
inline constexpr std::string_view cloudflareAPI = "api.cloudflare.com";
inline constexpr std::string_view cloudflareWorkersDomain = "workers.dev";
inline constexpr std::string_view cloudflareDashboard = "dash.cloudflare.com";
// The name of the application's own Worker: its host is "<name>.<subdomain>.<workers domain>".
inline constexpr std::string_view sayloomWorkerName = "sayloom-ai";

inline constexpr std::string_view groqAPI = "api.groq.com";
inline constexpr std::string_view groqConsole = "console.groq.com";

inline constexpr std::string_view openAIAPI = "api.openai.com";
inline constexpr std::string_view openAIPlatform = "platform.openai.com";

inline constexpr std::string_view anthropicAPI = "api.anthropic.com";
inline constexpr std::string_view anthropicConsole = "console.anthropic.com";

inline constexpr std::string_view deepSeekAPI = "api.deepseek.com";
inline constexpr std::string_view deepSeekPlatform = "platform.deepseek.com";

inline constexpr std::string_view googleGenerativeLanguageAPI = "generativelanguage.googleapis.com";
inline constexpr std::string_view googleAIStudio = "aistudio.google.com";

// The maker's web site, where the application's privacy-policy pages live.
inline constexpr std::string_view makerWebsite = "corvane.com";

// Self-hosted speech and language-model servers on the user's tailnet
// (plain http inside the private network), and the proxy route of the model.
inline constexpr std::string_view tailnetSpeechServer = "100.64.0.1";
inline constexpr std::string_view tailnetModelServer = "100.64.0.2";
inline constexpr std::string_view tailnetProxyRoute = "qwen";

}  // namespace sayloom::ServiceHosts
