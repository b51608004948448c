#pragma once
// Sending the service keys to the phone companion: the phone's camera reads a
// QR code of "sayloom://keys?d=" followed by the keys as JSON in URL-safe
// Base64. The phone asks its user before it keeps anything and refuses the
// link after "expires". Pure functions, callable from any thread.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/Clock.h"

namespace sayloom::KeyTransfer {

inline constexpr std::string_view linkPrefix = "sayloom://keys?d=";
// How long a link may be used after it was made.
inline constexpr Duration lifetime{600};

// A key's account (where it is kept) and the name shown for it.
struct KeyAccount {
  std::string account;
  std::string name;
  bool operator==(const KeyAccount&) const = default;
};

// The presets that need a key ("presetKey." + id, in preset order), then the
// cleanup providers but the Cloudflare one, whose key is the Cloudflare
// preset's ("llmKey." + id, in provider order). Each account once.
std::vector<KeyAccount> keyAccounts();

// The content of a link.
struct Payload {
  double expires = 0;                          // seconds since 1970
  std::map<std::string, std::string> keys;     // account -> key
  std::optional<std::string> cloudflareAccount;  // a Worker address or a 32-digit account id

  // Compact JSON with the members in the order above; "cloudflareAccount" is
  // left out when absent.
  std::string json() const;
  bool operator==(const Payload&) const = default;
};

// The link for `keys` (only the accounts of keyAccounts() with a non-empty
// key are sent), the Cloudflare account found in `cloudflareAccount` (a
// Worker address, else an account id, else none) and an expiry of now +
// lifetime; nothing when the payload could not be encoded.
std::optional<std::string> link(const std::map<std::string, std::string>& keys, std::string_view cloudflareAccount,
                                TimePoint now);

}  // namespace sayloom::KeyTransfer
