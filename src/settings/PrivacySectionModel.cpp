/*
 * Supplies the Privacy & Data page's texts and asks the core which endpoints the current settings
 * would reach; sendsNothing() is true exactly when that list is empty.
 */
#include "settings/PrivacySectionModel.h"

#include "core/AIConsentRequests.h"
#include "core/AIConsentSheetModel.h"
#include "core/AppSettings.h"
#include "core/TextPicker.h"
#include "platform/desktop/UrlOpener.h"

namespace sayloom {

PrivacySectionModel::PrivacySectionModel(AppSettings& settings) : settings_(settings) {}

GroupLabel PrivacySectionModel::groupLabel() { return {L("Data sent to AI", "发送给 AI 的数据"), "hand.raised"}; }

std::string PrivacySectionModel::nothingLeavesText() {
  return L("Nothing leaves this computer: speech is recognized here, and no cleanup is on.",
           "此刻，一字一声都不离这台电脑：在本机识别，也未开润色。");
}

std::string PrivacySectionModel::footnote() { return AIConsent::settingsFootnote(); }

std::string PrivacySectionModel::privacyPolicyTitle() { return L("Privacy policy", "隐私政策"); }

std::optional<std::string> PrivacySectionModel::privacyPolicyURL() {
  return AIConsentSheetModel::makerPrivacyPolicyURL();
}

std::vector<AIConsent::Endpoint> PrivacySectionModel::endpoints() const {
  // Takes a fresh settings snapshot at each call, so a settings change shows on the next read
  // without any subscription.
  return AIConsent::consentEndpoints(settings_.snapshot());
}

bool PrivacySectionModel::openPrivacyPolicy() {
  auto url = privacyPolicyURL();
  // Short-circuits: with no URL the opener is never called, and false is returned.
  return url && UrlOpener::shared()->open(*url);
}

}  // namespace sayloom
