/*
 * Implements the consent gate. Known providers are looked up by lower-case host in a table built
 * once, and local hosts bypass the gate entirely. The user's answers live as one JSON document
 * under the defaults key and are decoded afresh on every check. record() rewrites that document
 * under a process-wide mutex, and data() runs isAllowed() before handing the request to the
 * consent session. A stored document that fails to decode in any part counts as no decisions at
 * all, so every non-local host then needs asking again.
 */
#include "core/AIConsent.h"

#include <arpa/inet.h>

#include <array>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/AIConsentSession.h"
#include "core/CloudflareAddresses.h"
#include "core/ServiceHosts.h"
#include "core/ServicePreset.h"
#include "core/TextPicker.h"
#include "platform/dispatch/Clock.h"
#include "platform/store/Defaults.h"
#include "platform/text/Json.h"
#include "platform/dispatch/Log.h"
#include "platform/text/Text.h"
#include "platform/text/Url.h"

namespace sayloom::AIConsent {
namespace {

const Logger& log() {
  static const Logger logger("AIConsent");
  return logger;
}

// Privacy pages of the listed companies (configuration, like their hosts).
constexpr std::string_view anthropicPrivacy = "https://www.anthropic.com/legal/privacy";
constexpr std::string_view deepSeekPrivacy = "https://cdn.deepseek.com/policies/en-US/deepseek-privacy-policy.html";
constexpr std::string_view googlePrivacy = "https://policies.google.com/privacy";
constexpr std::string_view openAIPrivacy = "https://openai.com/policies/privacy-policy/";
constexpr std::string_view groqPrivacy = "https://groq.com/privacy-policy/";
constexpr std::string_view cloudflarePrivacy = "https://www.cloudflare.com/privacypolicy/";

// A URL that does not parse or has no host gives nullopt, which isAllowed treats as refusal and
// data() reports as an empty Denied host.
std::optional<std::string> hostOf(std::string_view url) {
  auto parsed = Url::parse(url);
  if (!parsed || !parsed->host) return std::nullopt;
  return parsed->host;
}

// One unknown role string throws with the key path, such as "host.allowed", which makes
// decodeDecisions drop the whole document; duplicates collapse in the set.
RoleSet decodeRoles(const Json& object, std::string_view key) {
  RoleSet roles;
  for (const auto& raw : object.requiredStringList(key)) {
    auto role = fromString<Role>(raw);
    if (!role) throw DecodingError(object.keyPath() + "." + std::string(key), "unknown role \"" + raw + "\"");
    roles.insert(*role);
  }
  return roles;
}

// A non-object root or entry, or any missing or mistyped field, yields nullopt rather than a
// partial map: the required readers throw, and the catch logs and discards.
std::optional<Decisions> decodeDecisions(const Bytes& bytes) {
  try {
    nlohmann::json document = Json::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!document.is_object()) return std::nullopt;
    Decisions decisions;
    for (const auto& [host, value] : document.items()) {
      if (!value.is_object()) return std::nullopt;
      Json entry(value, host);
      Decision decision;
      decision.allowed = decodeRoles(entry, "allowed");
      decision.denied = decodeRoles(entry, "denied");
      decision.version = entry.requiredInt("version");
      decision.date = entry.requiredDate("date", DateEncoding::secondsSinceReferenceDate);
      decisions.emplace(host, std::move(decision));
    }
    return decisions;
  } catch (const std::exception& error) {
    log().error("stored decisions unreadable: {}", pub(std::string(error.what())));
    return std::nullopt;
  }
}

nlohmann::json encodeRoles(const RoleSet& roles) {
  nlohmann::json array = nlohmann::json::array();
  for (Role role : roles) array.push_back(std::string(toString(role)));
  return array;
}

Bytes encodeDecisions(const Decisions& decisions) {
  nlohmann::json document = nlohmann::json::object();
  for (const auto& [host, decision] : decisions) {
    document[host] = {
        {"allowed", encodeRoles(decision.allowed)},
        {"denied", encodeRoles(decision.denied)},
        {"version", decision.version},
        {"date", Json::encodeDate(decision.date, DateEncoding::secondsSinceReferenceDate)},
    };
  }
  std::string text = document.dump();
  return Bytes(text.begin(), text.end());
}

// Answers are read-modify-write of one document; keep two from interleaving.
std::mutex& recordMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

// The trailing dot is dropped once, so "localhost." and "127.0.0.1." qualify but "localhost.."
// does not; names and bracketed forms fail inet_pton and are not local.
bool isLocalHost(std::string_view host) {
  std::string h = Text::lowercased(host);
  if (!h.empty() && h.back() == '.') h.pop_back();
  if (h == "localhost") return true;
  std::array<unsigned char, 16> bytes{};
  if (inet_pton(AF_INET, h.c_str(), bytes.data()) == 1) return bytes[0] == 127;
  // Only ::1 itself, or ::ffff: followed by an IPv4 address starting with 127 (ten zero bytes, two
  // 0xff, then 127), counts; other mapped addresses do not.
  if (inet_pton(AF_INET6, h.c_str(), bytes.data()) == 1) {
    bool loopback = true;
    for (int i = 0; i < 15; ++i) loopback = loopback && bytes[i] == 0;
    if (loopback && bytes[15] == 1) return true;
    bool mapped = true;
    for (int i = 0; i < 10; ++i) mapped = mapped && bytes[i] == 0;
    mapped = mapped && bytes[10] == 0xff && bytes[11] == 0xff;
    return mapped && bytes[12] == 127;
  }
  return false;
}

const std::map<std::string, Provider, std::less<>>& providers() {
  static const auto table = [] {
    std::map<std::string, Provider, std::less<>> rows;
    auto add = [&rows](std::string host, std::string name, Provider::Kind kind, std::optional<std::string_view> policy) {
      std::optional<std::string> policyURL;
      if (policy) policyURL = std::string(*policy);
      Provider provider{host, std::move(name), kind, std::move(policyURL)};
      rows.emplace(std::move(host), std::move(provider));  // the first row of a host stays
    };
    using K = Provider::Kind;
    add(std::string(ServiceHosts::anthropicAPI), "Claude (Anthropic)", K::company, anthropicPrivacy);
    add(std::string(ServiceHosts::deepSeekAPI), "DeepSeek", K::company, deepSeekPrivacy);
    add(std::string(ServiceHosts::googleGenerativeLanguageAPI), "Gemini (Google)", K::company, googlePrivacy);
    add(std::string(ServiceHosts::openAIAPI), "OpenAI", K::company, openAIPrivacy);
    add(std::string(ServiceHosts::groqAPI), "Groq", K::company, groqPrivacy);
    add(std::string(ServiceHosts::cloudflareAPI), "Cloudflare Workers AI", K::company, cloudflarePrivacy);
    // The name is chosen once, when the static table is built.
    std::string testServer = L("Corvane test server", "Corvane 测试服务器");
    // Each preset address adds a row under its lower-cased host; an address without a host is
    // skipped, and a second row for the same host is ignored.
    for (const auto& address : {ServicePreset::tailnet().sttEndpoint, ServicePreset::tailnet().llmBaseURL}) {
      if (auto host = hostOf(address)) add(Text::lowercased(*host), testServer, K::testServer, std::nullopt);
    }
    return rows;
  }();
  return table;
}

// Local hosts return nullopt before any lookup, so they never need consent. Worker hosts other
// than the account API host are named after themselves and borrow that row's policy. Unknown hosts
// become entered providers, so they still need a decision.
std::optional<Provider> providerForHost(std::string_view host) {
  if (isLocalHost(host)) return std::nullopt;
  std::string h = Text::lowercased(host);
  const auto& table = providers();
  if (isCloudflareServiceHost(h) && h != ServiceHosts::cloudflareAPI) {
    auto account = table.find(ServiceHosts::cloudflareAPI);
    std::optional<std::string> policy;
    if (account != table.end()) policy = account->second.privacyPolicy;
    return Provider{h, "Cloudflare Worker " + h, Provider::Kind::company, policy};
  }
  if (auto row = table.find(h); row != table.end()) return row->second;
  return Provider{h, h + L(" (a service you entered)", "（你填写的服务）"), Provider::Kind::entered, std::nullopt};
}

// Both a missing key and undecodable data give an empty map.
Decisions loadDecisions() {
  auto bytes = Defaults::standard().getData(decisionsKey);
  if (!bytes) return {};
  return decodeDecisions(*bytes).value_or(Decisions{});
}

// A version other than 1 counts as no answer, so the gate refuses and the host is asked again.
std::optional<Decision> decisionForHost(const std::string& lowercasedHost, const Decisions& decisions) {
  auto entry = decisions.find(lowercasedHost);
  if (entry == decisions.end() || entry->second.version != 1) return std::nullopt;
  return entry->second;
}

// Without the mutex, two answers could both load the old document, and the later store would lose
// the other's change. Each listed role moves into the chosen set and out of the other; unlisted
// roles keep their earlier answer.
bool record(std::string_view host, bool allow, const RoleSet& roles) {
  std::lock_guard lock(recordMutex());
  std::string h = Text::lowercased(host);
  Decisions decisions = loadDecisions();
  // An entry of another version is ignored, so its earlier roles are dropped.
  Decision decision = decisionForHost(h, decisions).value_or(Decision{});
  for (Role role : roles) {
    if (allow) {
      decision.allowed.insert(role);
      decision.denied.erase(role);
    } else {
      decision.denied.insert(role);
      decision.allowed.erase(role);
    }
  }
  decision.version = 1;
  decision.date = Clock::shared().now();
  decisions[h] = std::move(decision);
  if (!Defaults::standard().setData(decisionsKey, encodeDecisions(decisions))) {
    log().error("could not store the answer for {}", pub(h));
    return false;
  }
  return true;
}

// Example: with a stored allowed set of {text}, a speech request is refused, but a call without a
// role passes, because some role is allowed.
bool isAllowed(std::string_view url, std::optional<Role> role) {
  if (!isPlainURL(url)) return false;
  auto host = hostOf(url);
  if (!host) return false;
  std::string h = Text::lowercased(*host);
  if (!providerForHost(h)) return true;
  auto decision = decisionForHost(h, loadDecisions());
  if (!decision) return false;
  if (role) return decision->allowed.contains(*role);
  return !decision->allowed.empty();
}

// An ok result becomes the response alternative and any other becomes its error, so this
// constructor never produces Denied.
SendResult::SendResult(HttpResult result)
    : value_(result.ok() ? decltype(value_)(std::move(result.response())) : decltype(value_)(result.error())) {}

// The check runs on every call before anything is sent; a refusal carries the parsed host, or ""
// when the URL has none.
SendResult data(const HttpRequest& request, Role role, const CancelToken& token) {
  if (!isAllowed(request.url, role)) return Denied{hostOf(request.url).value_or("")};
  return SendResult(session().send(request, token));
}

}  // namespace sayloom::AIConsent
