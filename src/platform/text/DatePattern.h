#pragma once
// Dates written and read with a fixed pattern ("yyyy-MM-dd HHmm") in the
// POSIX locale and the user's current time zone, as file names and headers use them.
#include <optional>
#include <string>
#include <string_view>

#include "platform/dispatch/Clock.h"

namespace sayloom::DatePattern {

// `date` in `pattern` (ICU pattern letters), locale "en_US_POSIX", local zone.
std::string format(TimePoint date, std::string_view pattern);
// The whole of `text` read strictly by `pattern`; nullopt when it does not fit.
std::optional<TimePoint> parse(std::string_view text, std::string_view pattern);

}  // namespace sayloom::DatePattern
