#pragma once
// Recognising and building Cloudflare addresses: the account API, the
// application's own Worker, the Whisper run address and the token check.
// Pure functions, callable from any thread. Functions that take an address
// parse it themselves; text that does not parse is simply no match.
//
// A connected account is held as text in one of three forms: empty, a
// 32-digit lower-case hexadecimal account id, or "https://" plus the host of
// the application's own Worker ("sayloom-ai." ... ".workers.dev").
#include <optional>
#include <string>
#include <string_view>

namespace sayloom {

inline constexpr std::string_view kCloudflareWhisperModel = "@cf/openai/whisper-large-v3-turbo";
inline constexpr std::string_view kCloudflareRunPath = "/ai/run/";
inline constexpr std::string_view kCloudflareAccountPlaceholder = "ACCOUNT_ID";

// The first run of exactly 32 hexadecimal digits that is not part of a longer
// run, lower-cased.
std::optional<std::string> cloudflareAccountID(std::string_view text);

// "https://" and the lower-cased Worker host when `text` (blanks around it
// allowed) is an https address of the application's own Worker; user, port,
// path, query and fragment are dropped.
std::optional<std::string> normalizedWorkerURL(std::string_view text);

// A Worker address is its own base; anything else is taken as an account id.
std::string cloudflareAccountBase(std::string_view account);

// True for the account API's or the own Worker's Whisper run address.
bool isCloudflareWhisperEndpoint(std::string_view url);

// True while a preset address still holds the account placeholder (the host
// is compared exactly as written).
bool isCloudflareAccountPlaceholder(std::string_view url);

// The address that checks a token: the Whisper address with its run tail
// replaced by "/ai/models/search?per_page=1".
std::optional<std::string> cloudflareTokenCheckURL(std::string_view url);

// Where the Cloudflare backup sends speech for `account`; nullopt without a
// usable account or when `sttEndpoint` already is a Cloudflare Whisper address.
std::optional<std::string> whisperBackupURL(std::string_view account, std::string_view sttEndpoint);

// Whether a lower-cased host is the account API host or the own Worker's host.
bool isCloudflareServiceHost(std::string_view lowercasedHost);

}  // namespace sayloom
