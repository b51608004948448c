#pragma once
// What the About page shows: the product's name, its motto, its version and
// the maker's web site. Texts are picked in the interface language at each
// call; only the motto and the version label have two languages.
#include <optional>
#include <string>

namespace sayloom {

class AboutSectionModel {
 public:
  static std::string productName() { return "Sayloom"; }
  static std::string motto();
  // "Version 1.2.3" / "版本 1.2.3"; an absent or empty version shows "—".
  static std::string versionText(const std::optional<std::string>& version);
  // The maker's domain, as the link reads.
  static std::string websiteText();
  // The site's root over https.
  static std::string websiteURL();
  // Hands the site to the desktop; false when it could not.
  static bool openWebsite();
};

}  // namespace sayloom
