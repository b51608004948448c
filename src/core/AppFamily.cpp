/*
 * Maps bundle identifiers to family keys so that one identifier in a list stands for every
 * identifier of its family. appFamilies() holds the fixed table. A reverse map is built from it
 * once, keyed by the lower-cased identifier, and appFamilyKey reads it. appFamilyListContains
 * reduces both the list entries and the candidate to keys and compares only the keys. An
 * identifier that no family lists is its own key, in lower case.
 */
#include "core/AppFamily.h"

#include <map>
#include <set>

#include "platform/text/Text.h"

namespace sayloom {

const std::vector<std::pair<std::string, std::vector<std::string>>>& appFamilies() {
  static const std::vector<std::pair<std::string, std::vector<std::string>>> table{
      {"wechat", {"com.tencent.xin", "com.tencent.xinWeChat"}},
      {"whatsapp", {"net.whatsapp.WhatsApp", "WhatsApp"}},
      {"slack", {"com.tinyspeck.slackmacgap", "com.tinyspeck.chatlyio"}},
      {"telegram", {"ru.keepcoder.Telegram", "ph.telegra.Telegraph", "org.telegram.desktop"}},
      {"signal", {"org.whispersystems.signal-desktop", "org.whispersystems.signal"}},
      {"discord", {"com.hnc.Discord", "com.hammerandchisel.discord"}},
      {"mail", {"com.apple.mail", "com.apple.mobilemail"}},
      {"messages", {"com.apple.MobileSMS", "com.apple.iChat"}},
      {"notes", {"com.apple.Notes", "com.apple.mobilenotes"}},
      {"outlook", {"com.microsoft.Outlook", "com.microsoft.Office.Outlook"}},
      {"gmail", {"com.google.Gmail", "com.google.Gmail.iOS"}},
      {"1password",
       {"com.agilebits.onepassword7", "com.agilebits.onepassword", "com.agilebits.onepassword-ios",
        "com.1password.1password", "com.1password.1password7"}},
      {"bitwarden", {"com.bitwarden.desktop", "com.8bit.bitwarden"}},
      {"lastpass", {"com.lastpass.LastPass", "com.lastpass.lastpass"}},
      {"passwords", {"com.apple.keychainaccess", "com.apple.Passwords"}},
  };
  return table;
}

namespace {

const std::map<std::string, std::string, std::less<>>& reverseTable() {
  // The lambda runs once, on the first call, and static-local initialisation is thread-safe in
  // C++, so concurrent first callers share one map.
  static const auto table = [] {
    std::map<std::string, std::string, std::less<>> reverse;
    for (const auto& [family, ids] : appFamilies()) {
      for (const auto& id : ids) reverse.emplace(Text::lowercased(id), family);  // the first entry stays
    }
    return reverse;
  }();
  return table;
}

}  // namespace

// For example, "COM.APPLE.MAIL" lowers to "com.apple.mail" and gives "mail". "Org.Foo.App" is in
// no family and comes back as "org.foo.app".
std::string appFamilyKey(std::string_view bundleID) {
  std::string lowered = Text::lowercased(bundleID);
  const auto& table = reverseTable();
  auto it = table.find(lowered);
  return it != table.end() ? it->second : lowered;
}

// Keys are rebuilt from the list on every call. A family key written in the list also matches:
// "mail" is not in the reverse map, so it stays "mail", which equals the key of "com.apple.Mail".
bool appFamilyListContains(const std::vector<std::string>& list, const std::optional<std::string>& bundleID) {
  if (!bundleID) return false;
  std::set<std::string, std::less<>> keys;
  for (const auto& entry : list) keys.insert(appFamilyKey(entry));
  return keys.count(appFamilyKey(*bundleID)) > 0;
}

}  // namespace sayloom
