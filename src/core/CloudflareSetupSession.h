#pragma once
// Connecting a Cloudflare account in one step. The maker's setup relay signs
// the user in, makes a Worker in the user's own account and ends with a link
// "sayloom://cloudflare#worker=<address>&key=<key>", which the desktop hands
// to the running application. A sign-in started here (run) takes the first
// acceptable link without asking; any other link is confirmed by the user
// first (the caller shows confirmationTexts).
//
// Everything here runs on the main queue, except the pure functions
// (parseCallback, queryItems, queryValue, confirmationTexts, startURL).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Hook.h"
#include "platform/dispatch/Timer.h"

namespace sayloom {

class AIConsentPrompter;
class AppSettings;
struct ServicePreset;

class CloudflareSetupSession {
 public:
  // An accepted link: the Worker address ("https://" and a lower-case host)
  // and its access key, unchanged.
  struct Connection {
    std::string worker;
    std::string key;
    bool operator==(const Connection&) const = default;
  };
  using Completion = std::function<void(std::optional<Connection>)>;

  struct ConfirmationTexts {
    std::string title;
    std::string message;
    std::string confirm;  // the first button, the only one that goes on
    std::string cancel;
  };

  // One "name=value" item of a query; value is nullopt without "=".
  struct QueryItem {
    std::string name;
    std::optional<std::string> value;
  };

  static constexpr std::string_view callbackScheme = "sayloom";
  static constexpr std::string_view callbackHost = "cloudflare";
  // A sign-in that has not come back by then ends with nothing.
  static constexpr Duration signInTimeout{600};
  static constexpr std::size_t minimumKeyLength = 32;  // characters

  static CloudflareSetupSession& shared();

  CloudflareSetupSession() = default;
  CloudflareSetupSession(const CloudflareSetupSession&) = delete;
  CloudflareSetupSession& operator=(const CloudflareSetupSession&) = delete;

  // "https://" + the relay host of the build + "/oauth/sayloom".
  static const std::string& startURL();

  // Opens startURL through the URL opener and waits for the callback link.
  // `completion` runs once on the main queue: with the connection when
  // complete() is given an acceptable link, with nothing when the address
  // could not be opened (at once), on cancel(), when a newer run replaces
  // this one, or after signInTimeout.
  void run(Completion completion);
  // Ends a pending sign-in with nothing; without one, does nothing.
  void cancel();
  bool isPending() const { return pending_.has_value(); }
  // Hands a delivered link to the pending sign-in. True when one was pending
  // and the link was accepted (the sign-in is then complete); otherwise the
  // sign-in stays as it was.
  bool complete(std::string_view url);

  // The connection a callback link carries, or nothing when it is not one:
  // scheme "sayloom", host "cloudflare", and in the fragment (read as a
  // percent-encoded query; first occurrence of a name counts) a "worker" that
  // normalizedWorkerURL accepts and a "key" of at least 32 characters. A
  // worker or key holding a control character (C0, DEL, C1) is refused: the
  // key becomes a header value.
  static std::optional<Connection> parseCallback(std::string_view url);
  // The items of a percent-encoded query, decoded; nothing when an escape is
  // bad or decodes to text that is not UTF-8. An empty query has no items.
  static std::optional<std::vector<QueryItem>> queryItems(std::string_view query);
  // The texts of the question asked before a delivered link is applied, in
  // the interface language; names the host of `worker` (or `worker` itself
  // when it has none).
  static ConfirmationTexts confirmationTexts(std::string_view worker);

 private:
  // No member initializers: clang cannot see such a nested type as default
  // constructible from std::optional inside its own class. run() sets them all.
  struct Pending {
    std::uint64_t id;
    Completion completion;
    Timer timeout;
  };
  void finish(std::uint64_t id, std::optional<Connection> result);

  std::optional<Pending> pending_;
  std::uint64_t nextID_ = 0;
};

// The value of the first item named `name`; "" when there is none or it has
// no value.
std::string queryValue(std::string_view name, const std::vector<CloudflareSetupSession::QueryItem>& items);

namespace CloudflareSetupHooks {
// AppSettings::apply(preset) on `settings`: switches speech and cleanup to a
// built-in preset. The application fills it; empty, the switch is skipped.
inline Hook<void(AppSettings&, const ServicePreset&)> applyPreset{"CloudflareSetupHooks::applyPreset"};
}  // namespace CloudflareSetupHooks

// Applies an accepted connection, in this order: the Worker becomes the
// Cloudflare account, the key the Cloudflare token, speech and cleanup switch
// to the Cloudflare preset, and the consent prompter is asked about whatever
// the new destinations have not been answered yet. The same for a sign-in
// started here and for a confirmed link. Main queue.
void applyCloudflareConnection(const CloudflareSetupSession::Connection& connection, AppSettings& settings,
                               AIConsentPrompter& prompter);
void applyCloudflareConnection(const CloudflareSetupSession::Connection& connection);

}  // namespace sayloom
