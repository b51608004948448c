/*
 * Formats and parses dates with an ICU pattern. Each call builds a fresh, strict formatter in the
 * POSIX locale and the host's current time zone.
 */
#include "platform/text/DatePattern.h"

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cmath>
#include <memory>

#include "platform/text/IcuString.h"

namespace sayloom::DatePattern {
namespace {

std::unique_ptr<icu::SimpleDateFormat> formatter(std::string_view pattern) {
  UErrorCode status = U_ZERO_ERROR;
  // An invalid pattern makes construction fail, and the callers then return an empty string or
  // nullopt.
  auto f = std::make_unique<icu::SimpleDateFormat>(icustring::toUnicode(pattern), icu::Locale("en_US_POSIX"), status);
  if (U_FAILURE(status)) return nullptr;
  // The zone as it is now, not as ICU cached it at start-up.
  f->adoptTimeZone(icu::TimeZone::detectHostTimeZone());
  f->setLenient(false);
  return f;
}

}  // namespace

std::string format(TimePoint date, std::string_view pattern) {
  auto f = formatter(pattern);
  if (!f) return {};
  const double ms = std::chrono::duration<double, std::milli>(date.time_since_epoch()).count();
  icu::UnicodeString out;
  // UDate counts milliseconds as a double. Flooring drops any sub-millisecond part and moves
  // negative values toward the past.
  f->format(std::floor(ms), out);
  return icustring::toUtf8(out);
}

std::optional<TimePoint> parse(std::string_view text, std::string_view pattern) {
  auto f = formatter(pattern);
  if (!f) return std::nullopt;
  const icu::UnicodeString input = icustring::toUnicode(text);
  icu::ParsePosition position(0);
  const UDate ms = f->parse(input, position);
  // The whole text must be consumed: with pattern "HHmm", "0930x" stops at index 4 of 5 and gives
  // nullopt.
  if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) return std::nullopt;
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double, std::milli>(ms)));
}

}  // namespace sayloom::DatePattern
