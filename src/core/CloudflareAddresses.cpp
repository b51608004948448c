/*
 * Pure string helpers that recognise and build Cloudflare addresses. Hosts are compared
 * lower-cased against ServiceHosts, and run addresses are recognised by the tail of their path.
 * whisperBackupURL ties them together: it reads the account as a Worker address or an account id,
 * builds the Whisper run address on cloudflareAccountBase, and declines when speech already goes
 * to Cloudflare Whisper. cloudflareTokenCheckURL is derived from that same run address.
 */
#include "core/CloudflareAddresses.h"

#include "core/ServiceHosts.h"
#include "platform/text/Regex.h"
#include "platform/text/Text.h"
#include "platform/text/Url.h"

namespace sayloom {
namespace {

bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool isWorkerHost(std::string_view lowercasedHost) {
  // Both dots are required, so the bare workers domain does not match, and neither does a host
  // that starts with the Worker name without a following dot.
  std::string prefix = std::string(ServiceHosts::sayloomWorkerName) + ".";
  std::string suffix = "." + std::string(ServiceHosts::cloudflareWorkersDomain);
  return lowercasedHost.starts_with(prefix) && endsWith(lowercasedHost, suffix);
}

std::string whisperRunTail() { return std::string(kCloudflareRunPath) + std::string(kCloudflareWhisperModel); }

}  // namespace

bool isCloudflareServiceHost(std::string_view lowercasedHost) {
  return lowercasedHost == ServiceHosts::cloudflareAPI || isWorkerHost(lowercasedHost);
}

std::optional<std::string> cloudflareAccountID(std::string_view text) {
  // The lookarounds stop a 32-digit window from being cut out of a longer hex run: 33 hex digits
  // in a row give no match at all.
  static const Regex pattern("(?<![0-9A-Fa-f])[0-9A-Fa-f]{32}(?![0-9A-Fa-f])");
  auto match = pattern.firstMatch(text);
  if (!match) return std::nullopt;
  return Text::lowercased(match->text());
}

std::optional<std::string> normalizedWorkerURL(std::string_view text) {
  std::string trimmed = Text::trimmingWhitespaceAndNewlines(text);
  auto url = Url::parse(trimmed);
  // The scheme is compared as written: the parser lower-cases it.
  if (!url || !trimmed.starts_with("https:") || url->scheme != "https" || !url->host) return std::nullopt;
  std::string host = Text::lowercased(*url->host);
  if (!isWorkerHost(host)) return std::nullopt;
  return "https://" + host;
}

std::string cloudflareAccountBase(std::string_view account) {
  if (account.starts_with("https://")) return std::string(account);
  return "https://" + std::string(ServiceHosts::cloudflareAPI) + "/client/v4/accounts/" + std::string(account);
}

bool isCloudflareWhisperEndpoint(std::string_view text) {
  auto url = Url::parse(text);
  if (!url || !url->host) return false;
  if (!isCloudflareServiceHost(Text::lowercased(*url->host))) return false;
  // The path must end with the run path followed by the Whisper model name, on either Cloudflare
  // service host.
  return endsWith(url->path, whisperRunTail());
}

bool isCloudflareAccountPlaceholder(std::string_view text) {
  auto url = Url::parse(text);
  if (!url || !url->host || *url->host != ServiceHosts::cloudflareAPI) return false;
  return url->path.find("/accounts/" + std::string(kCloudflareAccountPlaceholder) + "/") != std::string::npos;
}

std::optional<std::string> cloudflareTokenCheckURL(std::string_view text) {
  if (!isCloudflareWhisperEndpoint(text)) return std::nullopt;
  // rfind finds the last run segment. Everything before it (scheme, host and account path) is
  // kept, and the search path is appended in its place.
  auto at = text.rfind(kCloudflareRunPath);
  if (at == std::string_view::npos) return std::nullopt;
  std::string result = std::string(text.substr(0, at)) + "/ai/models/search?per_page=1";
  if (!Url::parse(result)) return std::nullopt;
  return result;
}

std::optional<std::string> whisperBackupURL(std::string_view account, std::string_view sttEndpoint) {
  // The Worker form is tried first, so a Worker address wins over any 32-digit id inside the same
  // text.
  auto base = normalizedWorkerURL(account);
  if (!base) base = cloudflareAccountID(account);
  if (!base) return std::nullopt;
  // There is no backup when speech already goes to Cloudflare Whisper, whether through the account
  // API or the Worker.
  if (isCloudflareWhisperEndpoint(sttEndpoint)) return std::nullopt;
  std::string result = cloudflareAccountBase(*base) + whisperRunTail();
  if (!Url::parse(result)) return std::nullopt;
  return result;
}

}  // namespace sayloom
