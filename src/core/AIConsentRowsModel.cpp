/*
 * Builds the privacy page's switch items from AIConsent::rows, turning each row's state into a
 * status line with the host, the roles and, for an allowed row, the decision's date formatted by
 * ICU. Switching a row feeds back into the prompter: on queues a fresh question, off records a
 * refusal and bumps the revision that the page watches to rebuild.
 */
#include "core/AIConsentRowsModel.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>

#include <chrono>
#include <memory>

#include "core/AIConsentRequests.h"
#include "core/TextPicker.h"
#include "platform/text/IcuString.h"

namespace sayloom {
namespace {

// Joins role names with " + ", so both roles read "speech + text" in English.
std::string joinedRoles(const std::vector<AIConsent::Role>& roles) {
  std::string text;
  for (auto role : roles) {
    if (!text.empty()) text += " + ";
    text += AIConsentRowsModel::roleName(role);
  }
  return text;
}

}  // namespace

std::string AIConsentRowsModel::roleName(AIConsent::Role role) {
  return role == AIConsent::Role::speech ? L("speech", "语音") : L("text", "文字");
}

std::string AIConsentRowsModel::abbreviatedDate(AIConsent::TimePoint date, const std::string& locale) {
  // An empty locale string falls back to ICU's default locale.
  icu::Locale where = locale.empty() ? icu::Locale::getDefault() : icu::Locale(locale.c_str());
  std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, where));
  // createDateInstance may return null; the date text is then empty instead of failing.
  if (!format) return {};
  // UDate counts milliseconds since the epoch, so finer precision is truncated before formatting.
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
  icu::UnicodeString text;
  format->format(static_cast<UDate>(millis), text);
  return icustring::toUtf8(text);
}

std::string AIConsentRowsModel::statusText(const AIConsent::Row& row, const std::string& locale) {
  using Kind = AIConsent::Row::State::Kind;
  const std::string& host = row.request.provider.host;
  std::string roles = joinedRoles(row.request.roles);
  switch (row.state.kind) {
    case Kind::allowed: {
      // An allowed row without a stored date gets an empty date text.
      std::string date = row.state.date ? abbreviatedDate(*row.state.date, locale) : std::string();
      return L(host + " · " + roles + " · allowed " + date, host + " · " + roles + " · " + date + "允许");
    }
    case Kind::partial: {
      std::string allowed = joinedRoles(row.state.allowedRoles);
      // A partial row names only the allowed roles and shows no date.
      return L(host + " · only " + allowed + " allowed", host + " · 只允许了" + allowed);
    }
    case Kind::declined: return L(host + " · not allowed — on-device only", host + " · 未允许，只在本机处理");
    case Kind::notAsked: return L(host + " · " + roles + " · not asked yet", host + " · " + roles + " · 还没问过你");
  }
  return {};
}

std::vector<AIConsentRowsModel::Item> AIConsentRowsModel::items(const std::vector<AIConsent::Endpoint>& endpoints,
                                                                const std::string& locale) {
  std::vector<Item> result;
  for (auto& row : AIConsent::rows(endpoints)) {
    // Only a fully allowed row shows as on, so a partial row's switch is off and switching it on
    // asks again.
    Item item{row, row.request.provider.name, statusText(row, locale),
              row.state.kind == AIConsent::Row::State::Kind::allowed};
    result.push_back(std::move(item));
  }
  return result;
}

void AIConsentRowsModel::setOn(const AIConsent::Row& row, bool on, AIConsentPrompter& prompter) {
  const auto& request = row.request;
  if (on) {
    // Every role goes into `asking`, including ones already allowed; ask skips a host that is
    // already pending, and with no closure nothing runs after the answer.
    prompter.ask({AIConsent::Request{request.provider, request.roles, request.roles}});
    return;
  }
  // Refuses both roles whatever this host uses. The prompter is not involved in recording, so the
  // revision is bumped by hand to make the page rebuild.
  AIConsent::record(request.provider.host, false, {AIConsent::Role::speech, AIConsent::Role::text});
  prompter.bumpRevision();
}

}  // namespace sayloom
