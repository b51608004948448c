/*
 * Gathers the transferable keys from AppSettings in keyAccounts order, names them for the sheet,
 * and builds the link once. refresh sets refreshed_ before calling KeyTransfer::link, so later
 * calls keep the first result even when it is absent. The sheet holds a reference to the settings
 * object; it does not own it.
 */
#include "core/KeyTransferSheet.h"

#include "core/AppSettings.h"
#include "core/KeyTransfer.h"
#include "platform/dispatch/Clock.h"

namespace sayloom {

KeyTransferSheet::KeyTransferSheet(AppSettings& settings) : settings_(settings) {}

KeyTransferSheet::KeyTransferSheet() : KeyTransferSheet(AppSettings::shared()) {}

std::map<std::string, std::string> KeyTransferSheet::keys() const {
  std::map<std::string, std::string> keys;
  for (const auto& account : KeyTransfer::keyAccounts()) {
    // storedKey gives the settings' token for the Cloudflare preset's account.
    auto key = settings_.storedKey(account.account);
    if (key && !key->empty()) keys.emplace(account.account, std::move(*key));
  }
  return keys;
}

std::string KeyTransferSheet::namesLine() const {
  auto present = keys();
  std::string line;
  for (const auto& account : KeyTransfer::keyAccounts()) {
    // keys() is read once above, so all names come from one snapshot, and the account list sets
    // their order.
    if (!present.count(account.account)) continue;
    if (!line.empty()) line += namesSeparator;
    line += account.name;
  }
  return line;
}

void KeyTransferSheet::refresh() {
  if (refreshed_) return;
  refreshed_ = true;
  link_ = KeyTransfer::link(keys(), settings_.cloudflareAccount(), Clock::shared().now());
}

}  // namespace sayloom
