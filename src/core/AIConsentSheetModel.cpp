/*
 * Fills the consent sheet for the prompter's current question from AIConsent::disclosure, adding
 * upper-cased section headings and up to two policy links. The window and button titles are set
 * before the empty check, so a sheet with no question still carries them.
 */
#include "core/AIConsentSheetModel.h"

#include "core/AIConsentRequests.h"
#include "core/ServiceHosts.h"
#include "core/TextPicker.h"
#include "platform/text/Text.h"
#include "platform/text/Url.h"

namespace sayloom {

std::string AIConsentSheetModel::windowTitleText() { return L("Data sent to AI", "发送给 AI 的数据"); }

std::optional<std::string> AIConsentSheetModel::makerPrivacyPolicyURL() {
  // The site is configuration; the two paths under it are fixed.
  std::string url = "https://" + std::string(ServiceHosts::makerWebsite) +
                    (isChineseInterface() ? "/zh/sayloom/privacy" : "/en/sayloom/privacy");
  // The site comes from configuration, so the joined address is parsed to make sure it yields a
  // host before it is offered as a link.
  auto parsed = Url::parse(url);
  if (!parsed || !parsed->host) return std::nullopt;
  return url;
}

AIConsentSheetModel AIConsentSheetModel::make(const AIConsentPrompter::Current& current) {
  AIConsentSheetModel model;
  model.windowTitle = windowTitleText();
  model.allowTitle = L("Allow", "允许");
  model.dontAllowTitle = L("Don't Allow", "不允许");
  // Without a question the model stays empty, with isEmpty still true.
  if (!current) return model;
  AIConsent::Disclosure d = AIConsent::disclosure(*current);
  model.isEmpty = false;
  model.title = d.title;
  auto heading = [](const char* en, const char* zh) { return Text::uppercased(L(en, zh)); };
  model.sections = {
      {heading("Who receives it", "谁会收到"), {d.recipient}},
      {heading("What is sent", "发送什么"), d.sent},
      {heading("Why", "为什么发"), {d.why}},
  };
  model.policyNote = d.policyNote;
  // The service's own policy link appears only when the disclosure has one, and it always comes
  // before the maker's link.
  if (d.servicePolicy) model.links.push_back({current->provider.name + L(" privacy policy", " 隐私政策"), *d.servicePolicy});
  if (auto maker = makerPrivacyPolicyURL()) model.links.push_back({L("Corvane privacy policy", "Corvane 隐私政策"), *maker});
  model.offNote = d.offNote;
  return model;
}

}  // namespace sayloom
