#pragma once
// What the Privacy & Data page shows, without the widgets: the services the
// current settings would send speech or text to (the consent rows of each
// are the core's AIConsentRowsModel), or, when there are none, the line that
// says nothing leaves this computer; then the maker's privacy policy.
// Everything is read afresh at each call. Main thread.
#include <optional>
#include <string>
#include <vector>

#include "core/AIConsent.h"
#include "settings/PageContent.h"

namespace sayloom {

class AppSettings;

class PrivacySectionModel {
 public:
  explicit PrivacySectionModel(AppSettings& settings);

  static GroupLabel groupLabel();
  static std::string nothingLeavesText();
  static std::string footnote();
  static std::string privacyPolicyTitle();
  // The maker's privacy page in the interface language; nullopt when the
  // configured site makes no valid address.
  static std::optional<std::string> privacyPolicyURL();

  // The endpoints the current settings would send to (loopback ones too:
  // they get no row, but the footnote is shown).
  std::vector<AIConsent::Endpoint> endpoints() const;
  bool sendsNothing() const { return endpoints().empty(); }
  // Hands the privacy policy to the desktop; false when it could not.
  static bool openPrivacyPolicy();

 private:
  AppSettings& settings_;
};

}  // namespace sayloom
