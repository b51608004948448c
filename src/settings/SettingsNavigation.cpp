/*
 * One navigation object for the whole process, never destroyed, so every reference taken from
 * shared() stays valid.
 */
#include "settings/SettingsNavigation.h"

namespace sayloom {

SettingsNavigation& SettingsNavigation::shared() {
  static SettingsNavigation* navigation = new SettingsNavigation;  // lives for the process
  return *navigation;
}

// Sets the existing object's page rather than making a new object, so references held from
// shared() still point at it.
void SettingsNavigation::resetSharedForTesting() { shared().page.set(SettingsPage::general); }

}  // namespace sayloom
