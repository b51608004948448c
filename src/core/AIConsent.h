#pragma once
// AI consent: nothing the user says or writes leaves the machine unless the
// user allowed it, per service host and per kind of data. This is the one
// place where that rule lives: the consent types, the provider table, the
// stored decisions ("aiConsent.v1"), the check of one URL for one role, and
// the guarded send through which every outgoing speech, language-model and
// meeting request goes.
//
// Everything here may run on any thread: decisions are read from the defaults
// afresh at every check, so an answer counts for the very next request.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/AIConsentTexts.h"
#include "platform/dispatch/CancelToken.h"
#include "platform/text/EnumStrings.h"
#include "platform/net/Http.h"

namespace sayloom::AIConsent {

using TimePoint = std::chrono::system_clock::time_point;

// The kinds of data; this order is the order roles are listed in everywhere.
enum class Role { speech, text };
using RoleSet = std::set<Role>;  // iterates in role order

// Who receives the data of one host.
struct Provider {
  enum class Kind { company, entered, testServer };

  std::string host;  // lower case
  std::string name;  // shown to the user
  Kind kind = Kind::entered;
  std::optional<std::string> privacyPolicy;

  bool operator==(const Provider&) const = default;
};

// What the user answered for one host. A role is never in both sets after a
// recording; a decision whose version is not 1 counts as absent.
struct Decision {
  RoleSet allowed;
  RoleSet denied;
  std::int64_t version = 1;
  TimePoint date{};

  bool operator==(const Decision&) const = default;
};

using Decisions = std::map<std::string, Decision>;  // by lower-case host

// The guarded send refused: `host` is the request URL's host as written, or
// "" when the request has no usable URL.
struct Denied {
  std::string host;
  bool operator==(const Denied&) const = default;
};

// One address the current settings would send to.
struct Endpoint {
  std::string url;
  Role role = Role::speech;
  bool operator==(const Endpoint&) const = default;
};

// One consent question per provider host: every role the settings would send
// there (`roles`), and those the stored decision has not answered (`asking`),
// both in role order.
struct Request {
  Provider provider;
  std::vector<Role> roles;
  std::vector<Role> asking;

  const std::string& id() const { return provider.host; }
  bool operator==(const Request&) const = default;
};

// One line of the privacy page.
struct Row {
  struct State {
    enum class Kind { allowed, partial, declined, notAsked };
    Kind kind = Kind::notAsked;
    std::vector<Role> allowedRoles;    // partial only
    std::optional<TimePoint> date;     // allowed and partial only

    static State allowedOn(TimePoint date) { return {Kind::allowed, {}, date}; }
    static State partialOn(std::vector<Role> allowed, TimePoint date) { return {Kind::partial, std::move(allowed), date}; }
    static State declined() { return {Kind::declined, {}, std::nullopt}; }
    static State notAsked() { return {Kind::notAsked, {}, std::nullopt}; }
    bool operator==(const State&) const = default;
  };

  Request request;
  State state;

  const std::string& id() const { return request.provider.host; }
  bool operator==(const Row&) const = default;
};

// The texts of one consent question.
struct Disclosure {
  std::string title;
  std::string recipient;
  std::vector<std::string> sent;
  std::string why;
  std::string policyNote;
  std::optional<std::string> servicePolicy;
  std::string offNote;

  bool operator==(const Disclosure&) const = default;
};

// The defaults key of the stored decisions.
inline constexpr const char* decisionsKey = "aiConsent.v1";

// True for a host that never needs consent: "localhost" (one trailing dot
// allowed), 127.0.0.0/8, ::1 and IPv4-mapped 127.0.0.0/8.
bool isLocalHost(std::string_view host);

// The known providers by lower-case host, built once on first use.
const std::map<std::string, Provider, std::less<>>& providers();

// Who receives data sent to `host`; nullopt for a local host.
std::optional<Provider> providerForHost(std::string_view host);

// The stored decisions; empty when missing or undecodable.
Decisions loadDecisions();
// The entry for a lower-case host when its version is 1.
std::optional<Decision> decisionForHost(const std::string& lowercasedHost, const Decisions& decisions);

// Stores the user's answer for `roles` of `host`, keeping the answers of other
// roles; false when it could not be written (the earlier decisions stay).
bool record(std::string_view host, bool allow, const RoleSet& roles);

// The gate's check. Without a role: any allowed role will do (the warm-up).
bool isAllowed(std::string_view url, std::optional<Role> role);

// What the guarded send gives back: the response (a refused redirect is the
// 3xx response itself), the transport's error, or a refusal by the gate.
class SendResult {
 public:
  SendResult(HttpResponse response) : value_(std::move(response)) {}
  SendResult(HttpError error) : value_(std::move(error)) {}
  SendResult(Denied denied) : value_(std::move(denied)) {}
  SendResult(HttpResult result);

  bool ok() const { return std::holds_alternative<HttpResponse>(value_); }
  bool isDenied() const { return std::holds_alternative<Denied>(value_); }
  bool isError() const { return std::holds_alternative<HttpError>(value_); }
  // Only valid for the matching alternative.
  const HttpResponse& response() const { return std::get<HttpResponse>(value_); }
  HttpResponse& response() { return std::get<HttpResponse>(value_); }
  const HttpError& error() const { return std::get<HttpError>(value_); }
  const Denied& denied() const { return std::get<Denied>(value_); }

 private:
  std::variant<HttpResponse, HttpError, Denied> value_;
};

// The guarded send: refuses (sending nothing) unless `role` is allowed for the
// request URL's host, else sends the request unchanged on the consent session.
// Blocks; call it from a worker thread.
SendResult data(const HttpRequest& request, Role role, const CancelToken& token = {});

}  // namespace sayloom::AIConsent

namespace sayloom {

template <>
struct EnumStrings<AIConsent::Role> {
  static constexpr std::array<std::pair<AIConsent::Role, std::string_view>, 2> table{{
      {AIConsent::Role::speech, "speech"},
      {AIConsent::Role::text, "text"},
  }};
};

}  // namespace sayloom
