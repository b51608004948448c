#pragma once
// Short labels for dates: a day heading, a date with year, a time of day and
// an age. Names, digits and order come from ICU in the user's locale and time
// zone (ICU's defaults); "Today", "Yesterday" and the "ago" suffixes are the
// program's own English texts whatever the interface language. "Now" is
// Clock::shared().
#include <string>

#include "platform/dispatch/Clock.h"

namespace sayloom {

// "Today", "Yesterday", the full weekday name while fewer than 7 whole days
// have passed (or the date lies ahead), else the abbreviated month and day.
std::string dayLabel(TimePoint date);
// Abbreviated month, day and year ("Mar 5, 2025").
std::string dateWithYearLabel(TimePoint date);
// Hour and minute, with the locale's AM/PM marker where it uses one; the
// second too when `withSeconds`.
std::string timeLabel(TimePoint date, bool withSeconds);
// "42s ago", "5m ago", "3h ago", "2d ago"; truncated, negative ages in seconds.
std::string agoLabel(TimePoint date);

}  // namespace sayloom
