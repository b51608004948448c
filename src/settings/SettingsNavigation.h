#pragma once
// The page the settings window shows, shared by the window's owner (which
// sets it before showing the window) and the sidebar (which follows it and
// writes the user's choice back). None only when the sidebar's selection was
// cleared; the window then shows General & Shortcuts. Changes reach
// subscribers on the main queue.
#include <optional>

#include "platform/dispatch/Observable.h"
#include "settings/SettingsPage.h"

namespace sayloom {

class SettingsNavigation {
 public:
  static SettingsNavigation& shared();
  // Back to a fresh navigation on General & Shortcuts (tests).
  static void resetSharedForTesting();

  Observable<std::optional<SettingsPage>> page{SettingsPage::general};

  // The page the detail area shows: the chosen one, General & Shortcuts when none.
  static SettingsPage shown(std::optional<SettingsPage> page) { return page.value_or(SettingsPage::general); }
};

}  // namespace sayloom
