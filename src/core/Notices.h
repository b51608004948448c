#pragma once
// Local notices to the desktop, asking for permission the first time.
#include <string>

namespace sayloom {

// Posts a notice with `title` and `body` under `identifier` (a newer notice
// with the same identifier replaces the older) through the installed
// UserNotificationCenter: authorized or provisional → shown; not determined →
// permission is asked and the notice shown only if granted; denied or
// anything else → dropped silently. Best effort: nothing is reported.
void postUserNotification(const std::string& title, const std::string& body, const std::string& identifier);

}  // namespace sayloom
