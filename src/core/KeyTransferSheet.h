#pragma once
// What the key-transfer sheet shows: the keys this computer holds, the line
// naming them, and the link its QR code carries. The link is made once, by
// refresh() when the sheet appears, and lives only as long as the sheet; it is
// never stored or logged. Main thread.
#include <map>
#include <optional>
#include <string>

namespace sayloom {

class AppSettings;

class KeyTransferSheet {
 public:
  // The sheet's texts (English only, like the rest of the sheet).
  static constexpr const char* title = "Send keys to iPhone";
  static constexpr const char* noKeysText =
      "No service keys on this computer yet \u2014 add one in Service or LLM Refinement first.";
  static constexpr const char* instructions =
      "On the iPhone, point the Camera at this code and tap the Sayloom banner; Sayloom asks before it keeps "
      "anything. The code works for 10 minutes \u2014 anyone who scans it gets these keys, so close it when "
      "you're done.";
  static constexpr const char* doneTitle = "Done";
  static constexpr const char* namesSeparator = " \u00b7 ";

  explicit KeyTransferSheet(AppSettings& settings);
  KeyTransferSheet();  // on AppSettings::shared()

  // account -> key for every transferable account with a non-empty key: the
  // Cloudflare preset's from the settings' token, the others from the
  // secret store.
  std::map<std::string, std::string> keys() const;
  // The names of those keys in account-list order, joined by " · ".
  std::string namesLine() const;
  // Makes the link from the keys, the settings' Cloudflare account and the
  // clock's time, the first time it is called; later calls keep it.
  void refresh();
  const std::optional<std::string>& link() const { return link_; }

 private:
  AppSettings& settings_;
  bool refreshed_ = false;
  std::optional<std::string> link_;
};

}  // namespace sayloom
