/*
 * Runs the one-step Cloudflare sign-in. run opens the relay start address and keeps a single
 * pending attempt holding an id, a completion and a timeout timer; complete passes a delivered
 * link through parseCallback; finish ends the attempt. finish checks the id, so a timer or a late
 * call for a replaced attempt does nothing. parseCallback splits the link's fragment with
 * queryItems and queryValue, then checks the worker and the key. applyCloudflareConnection writes
 * an accepted result into AppSettings and asks for consent.
 */
#include "core/CloudflareSetupSession.h"

#include <utility>

#include "core/AIConsentPrompter.h"
#include "core/AIConsentRequests.h"
#include "core/AppSettings.h"
#include "core/CloudflareAddresses.h"
#include "core/ServicePreset.h"
#include "core/TextPicker.h"
#include "platform/desktop/UrlOpener.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/text/Text.h"
#include "platform/text/Url.h"

#ifndef SAYLOOM_SETUP_RELAY_HOST
#error "SAYLOOM_SETUP_RELAY_HOST comes from the build (cmake/SetupRelayHost.cmake)"
#endif

namespace sayloom {

namespace {

// The same rule the configure step applies, for builds that pass the value
// some other way: dot-separated labels of letters, digits and inner hyphens,
// and an optional port.
constexpr bool isRelayHost(std::string_view host) {
  // A port, when present, is 1 to 5 digits with a value from 1 to 65535. For example, ":8080"
  // passes, while ":0" and ":65536" fail.
  auto colon = host.find(':');
  std::string_view name = host.substr(0, colon);
  if (colon != std::string_view::npos) {
    std::string_view port = host.substr(colon + 1);
    if (port.empty() || port.size() > 5) return false;
    long value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return false;
  }
  // 253 and 63 are the DNS limits on the length of a whole name and of a single label.
  if (name.empty() || name.size() > 253) return false;
  int labels = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = name.find('.', start);
    std::string_view label = name.substr(start, dot == std::string_view::npos ? name.npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return false;
    }
    ++labels;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // At least two labels are required, so a single-label name such as "localhost" is refused.
  return labels >= 2;
}

// Evaluated at compile time: a malformed relay host stops the build instead of producing a bad
// start address.
static_assert(isRelayHost(SAYLOOM_SETUP_RELAY_HOST), "SAYLOOM_SETUP_RELAY_HOST is not a host name");

// C0 controls, DEL and C1 controls (U+0080-U+009F, "\xC2\x80"-"\xC2\x9F" in
// UTF-8); the text is known to be UTF-8.
bool holdsControlCharacter(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // A lone 0xC2 as the last byte has no following byte to test and is not counted as a control
    // character.
    if (c == 0xC2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

CloudflareSetupSession& CloudflareSetupSession::shared() {
  // Never deleted, so the session stays usable until the process exits.
  static CloudflareSetupSession* session = new CloudflareSetupSession();
  return *session;
}

const std::string& CloudflareSetupSession::startURL() {
  static const std::string url = std::string("https://") + SAYLOOM_SETUP_RELAY_HOST + "/oauth/sayloom";
  return url;
}

void CloudflareSetupSession::run(Completion completion) {
  // finish runs before ++nextID_, so the old completion receives nothing before the new attempt is
  // set up.
  if (pending_) finish(pending_->id, std::nullopt);  // a newer sign-in replaces it
  std::uint64_t id = ++nextID_;
  pending_.emplace();
  pending_->id = id;
  pending_->completion = std::move(completion);
  // The timer captures the id rather than the attempt. If it fires after this attempt has ended or
  // been replaced, finish ignores it.
  pending_->timeout = Timer::oneShot(MainQueue::shared(), signInTimeout, [this, id] { finish(id, std::nullopt); });
  // A failed open ends the attempt at once; finish also cancels the timer that was just created.
  if (!UrlOpener::shared()->open(startURL())) finish(id, std::nullopt);
}

void CloudflareSetupSession::cancel() {
  if (pending_) finish(pending_->id, std::nullopt);
}

bool CloudflareSetupSession::complete(std::string_view url) {
  if (!pending_) return false;
  auto connection = parseCallback(url);
  if (!connection) return false;
  finish(pending_->id, std::move(connection));
  return true;
}

void CloudflareSetupSession::finish(std::uint64_t id, std::optional<Connection> result) {
  // The completion is moved out and pending_ cleared before it is called. A completion that calls
  // run() again therefore starts a fresh attempt instead of being overwritten mid-call.
  if (!pending_ || pending_->id != id) return;
  Completion completion = std::move(pending_->completion);
  pending_->timeout.cancel();
  pending_.reset();
  if (completion) completion(std::move(result));
}

std::optional<CloudflareSetupSession::Connection> CloudflareSetupSession::parseCallback(std::string_view url) {
  auto parsed = Url::parse(url);
  // host is optional; comparing it with a string gives false when there is no host.
  if (!parsed || parsed->scheme != callbackScheme || parsed->host != std::string(callbackHost)) return std::nullopt;
  if (!parsed->fragment) return std::nullopt;
  auto items = queryItems(*parsed->fragment);
  if (!items) return std::nullopt;

  std::string workerText = queryValue("worker", *items);
  if (holdsControlCharacter(workerText)) return std::nullopt;
  auto worker = normalizedWorkerURL(workerText);
  if (!worker) return std::nullopt;

  std::string key = queryValue("key", *items);
  // The length is counted in grapheme clusters, not bytes: at least 32 characters.
  if (holdsControlCharacter(key) || Text::graphemeCount(key) < minimumKeyLength) return std::nullopt;
  return Connection{*worker, key};
}

std::optional<std::vector<CloudflareSetupSession::QueryItem>> CloudflareSetupSession::queryItems(
    std::string_view query) {
  std::vector<QueryItem> items;
  // An empty query yields no items, rather than one item with an empty name.
  if (query.empty()) return items;
  std::size_t start = 0;
  while (true) {
    std::size_t amp = query.find('&', start);
    std::string_view item = query.substr(start, amp == std::string_view::npos ? query.npos : amp - start);
    std::size_t eq = item.find('=');
    // Text before the first '=' is the name, and everything after it, including any further '=',
    // is the value. One undecodable item rejects the whole query.
    auto name = Url::percentDecode(item.substr(0, eq));
    if (!name) return std::nullopt;
    std::optional<std::string> value;
    if (eq != std::string_view::npos) {
      value = Url::percentDecode(item.substr(eq + 1));
      if (!value) return std::nullopt;
    }
    items.push_back({std::move(*name), std::move(value)});
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return items;
}

std::string queryValue(std::string_view name, const std::vector<CloudflareSetupSession::QueryItem>& items) {
  for (const auto& item : items) {
    // The first match wins, so a repeated name later in the fragment is ignored.
    if (item.name == name) return item.value.value_or("");
  }
  return "";
}

CloudflareSetupSession::ConfirmationTexts CloudflareSetupSession::confirmationTexts(std::string_view worker) {
  auto parsed = Url::parse(worker);
  // Falls back to the raw text when it does not parse or has no host.
  std::string host = parsed && parsed->host ? *parsed->host : std::string(worker);
  return {
      L("Connect Sayloom to your Cloudflare?", "把Sayloom接到你的 Cloudflare？"),
      L("Speech and cleanup will go to " + host +
            ", the Worker the setup just made in your own Cloudflare account. Only if you started that setup.",
        "语音识别和润色将交给 " + host +
            "——刚才开通时在你自己的 Cloudflare 账户里建的那个小程序。只有你刚刚亲自开通过，才点连接。"),
      L("Connect", "连接"),
      L("Cancel", "取消"),
  };
}

void applyCloudflareConnection(const CloudflareSetupSession::Connection& connection, AppSettings& settings,
                               AIConsentPrompter& prompter) {
  // The account is connected first: connectCloudflare may drop a different previous account's
  // token, so the new token is set only afterwards.
  settings.connectCloudflare(connection.worker);
  settings.setCloudflareToken(connection.key);
  CloudflareSetupHooks::applyPreset(settings, ServicePreset::cloudflare());
  // Asked last, so the consent endpoints are read from the settings after the Cloudflare preset
  // has been applied.
  prompter.ask(AIConsent::requestsToAsk(AIConsent::consentEndpoints(settings)));
}

void applyCloudflareConnection(const CloudflareSetupSession::Connection& connection) {
  applyCloudflareConnection(connection, AppSettings::shared(), AIConsentPrompter::shared());
}

}  // namespace sayloom
