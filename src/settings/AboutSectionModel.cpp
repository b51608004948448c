/*
 * Builds the About page's motto, version label, maker domain and https link, and opens that link
 * on the desktop.
 */
#include "settings/AboutSectionModel.h"

#include "core/ServiceHosts.h"
#include "core/TextPicker.h"
#include "platform/desktop/UrlOpener.h"

namespace sayloom {

std::string AboutSectionModel::motto() { return L("Speak, and it's written.", "言出，即成文"); }

std::string AboutSectionModel::versionText(const std::optional<std::string>& version) {
  // A nullopt or empty version both give "Version —".
  return L("Version ", "版本 ") + (version && !version->empty() ? *version : std::string("—"));
}

std::string AboutSectionModel::websiteText() { return std::string(ServiceHosts::makerWebsite); }

std::string AboutSectionModel::websiteURL() { return "https://" + std::string(ServiceHosts::makerWebsite) + "/"; }

bool AboutSectionModel::openWebsite() { return UrlOpener::shared()->open(websiteURL()); }

}  // namespace sayloom
