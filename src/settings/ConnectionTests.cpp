/*
 * Runs the settings pages' connection checks. The speech check builds its probe addresses with
 * speechProbes, then sends GET-style requests carrying the key. It follows same-origin redirects
 * and keeps the last failure text. The language-model check sends one chat body through
 * LLMRefiner. start() moves a blocking check to GlobalQueue and posts its verdict back to the main
 * queue.
 */
#include "settings/ConnectionTests.h"

#include <utility>

#include "cleanup/DictationPrompt.h"
#include "cleanup/LLMRefiner.h"
#include "core/CloudflareAddresses.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/GlobalQueue.h"
#include "platform/net/Http.h"
#include "platform/text/Url.h"

namespace sayloom {
namespace {

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a `to` that contains `from` is not replaced
  // again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// An address a request can go to: http or https with a host.
std::optional<Url> requestable(std::string_view text) {
  auto url = Url::parse(text);
  if (!url || !url->host || url->host->empty()) return std::nullopt;
  if (url->scheme != "http" && url->scheme != "https") return std::nullopt;
  return url;
}

int effectivePort(const Url& url) { return url.port.value_or(url.scheme == "https" ? 443 : 80); }

bool sameOrigin(const Url& a, const Url& b) {
  auto lower = [](std::string s) {
    // Only ASCII letters in the host are lowered; the scheme is compared exactly.
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
  };
  // Both hosts are dereferenced; requestable() guarantees each URL has one.
  return a.scheme == b.scheme && lower(*a.host) == lower(*b.host) && effectivePort(a) == effectivePort(b);
}

bool hasControlCharacter(std::string_view text) {
  for (unsigned char c : text) {
    // Tab, CR and LF are below 0x20 and DEL is 0x7f, so each of them counts as a control
    // character.
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

std::string httpText(int status) { return "HTTP " + std::to_string(status); }

}  // namespace

ConnectionTests::SpeechProbes ConnectionTests::speechProbes(std::string_view endpoint) {
  // A parseable Cloudflare Whisper address gets one probe, the token check. A placeholder account
  // ends the check with no request.
  if (Url::parse(endpoint) && isCloudflareWhisperEndpoint(endpoint)) {
    if (isCloudflareAccountPlaceholder(endpoint)) return {{}, Verdict{enterAccountText, false}};
    // With no token check URL the probe is "", which requestable() rejects, so the verdict becomes
    // "Invalid URL".
    return {{cloudflareTokenCheckURL(endpoint).value_or(std::string())}, std::nullopt};
  }
  std::string text(endpoint);
  // For ".../v1/audio/transcriptions" the probes are ".../v1/models" and then ".../health". An
  // endpoint without these paths is probed as it is, twice.
  return {{replaceAll(text, "/audio/transcriptions", "/models"), replaceAll(text, "/v1/audio/transcriptions", "/health")},
          std::nullopt};
}

ConnectionTests::Verdict ConnectionTests::testSpeechServer(const std::string& endpoint, const std::string& key,
                                                           Duration timeout, const CancelToken& token) {
  SpeechProbes probes = speechProbes(endpoint);
  if (probes.verdict) return *probes.verdict;
  // The key becomes a header value: one holding a line break could add headers.
  if (hasControlCharacter(key)) return {badKeyText, false};

  // Only the last failing probe's text survives. A later probe's failure replaces an earlier one.
  std::optional<std::string> remembered;
  for (const std::string& entry : probes.urls) {
    auto origin = requestable(entry);
    if (!origin) continue;
    std::string url = entry;
    // Redirects are followed only within the probe's own scheme, host and
    // port, so the key never goes anywhere the user did not type.
    for (int hop = 0;; ++hop) {
      HttpRequest request;
      request.url = url;
      request.timeout = timeout;
      // With an empty key, no Authorization header is sent.
      if (!key.empty()) request.headers.emplace_back("Authorization", "Bearer " + key);
      HttpResult result = Http::send(request, token);
      // A transport error ends this probe only, and the next address is tried.
      if (!result) {
        remembered = result.error().message;
        break;
      }
      const HttpResponse& response = result.response();
      // The first 200 from any probe ends the whole check as OK.
      if (response.status == 200) return {okText, true};
      // 401 or 403 ends the check at once; later probes are not tried.
      if (response.status == 401 || response.status == 403)
        return {httpText(response.status) + " — check the API key", false};
      // At most maxRedirects hops are followed. A further redirect is reported as its HTTP status.
      if (response.isRedirect() && hop < maxRedirects) {
        auto target = requestable(response.location());
        // Each target is checked against the probe's first address, not against the previous hop.
        if (target && sameOrigin(*origin, *target)) {
          url = response.location();
          continue;
        }
      }
      remembered = httpText(response.status);
      break;
    }
  }
  // remembered stays empty only when no probe address was requestable.
  if (!remembered) return {invalidURLText, false};
  return {*remembered, false};
}

ConnectionTests::Verdict ConnectionTests::testLanguageModel(const AppSettings::Snapshot& settings,
                                                            const std::string& model, Duration timeout,
                                                            const CancelToken& token) {
  auto body = DictationPrompt::chatBody(model, "Reply with OK.", 300);
  auto outcome = LLMRefiner().complete(body, settings, timeout, token);
  if (outcome.ok()) return {okText, true};
  return {outcome.message(), false};
}

void ConnectionTests::start(std::function<Verdict()> test, std::weak_ptr<void> owner,
                            std::function<void(Verdict)> done) {
  // The test runs on the worker. The verdict, owner and callback are moved into the main-queue
  // task.
  GlobalQueue::shared().async([test = std::move(test), owner = std::move(owner), done = std::move(done)]() mutable {
    Verdict verdict = test();
    MainQueue::shared().async([verdict = std::move(verdict), owner = std::move(owner), done = std::move(done)] {
      // If the owner has expired by the time the task runs, the verdict is dropped and `done` is
      // never called.
      if (owner.expired()) return;
      done(verdict);
    });
  });
}

}  // namespace sayloom
