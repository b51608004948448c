/*
 * Turns a time point into short display labels by converting it to ICU's millisecond UDate and
 * formatting it with a skeleton in the default locale and zone. dayLabel builds one calendar at
 * the date and one at the shared clock's now, compares their days to pick Today or Yesterday, then
 * uses ICU's whole-day difference to choose between the weekday name and month-and-day. agoLabel
 * works from elapsed seconds alone, with no ICU calls. Every ICU object is created inside the
 * call, so no calls share any state.
 */
#include "core/DateLabels.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/text/IcuString.h"

namespace sayloom {
namespace {

UDate toUDate(TimePoint date) {
  // UDate is milliseconds since 1970 as a double; casting to a fractional millisecond duration
  // keeps any sub-millisecond part rather than truncating it.
  return static_cast<UDate>(std::chrono::duration_cast<std::chrono::duration<double, std::milli>>(
                                date.time_since_epoch())
                                .count());
}

// Built afresh for every call: the user may change locale or zone at any time.
std::string formatted(TimePoint date, const char* skeleton) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createInstanceForSkeleton(icu::UnicodeString(skeleton), icu::Locale::getDefault(), status));
  // A failed or missing formatter gives an empty label instead of an error.
  if (U_FAILURE(status) || !format) return {};
  icu::UnicodeString text;
  format->format(toUDate(date), text);
  return icustring::toUtf8(text);
}

std::unique_ptr<icu::Calendar> calendarAt(UDate when) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(status));
  if (U_FAILURE(status) || !calendar) return nullptr;
  calendar->setTime(when, status);
  // If setTime fails, no calendar is returned and dayLabel skips the checks that need it.
  return U_SUCCESS(status) ? std::move(calendar) : nullptr;
}

// Era, year and day of year name one calendar day in the default zone.
bool sameDay(icu::Calendar& a, icu::Calendar& b) {
  UErrorCode status = U_ZERO_ERROR;
  for (auto field : {UCAL_ERA, UCAL_EXTENDED_YEAR, UCAL_DAY_OF_YEAR}) {
    // The status collects across every get and is checked once after the loop; comparing era as
    // well as extended year keeps equal day numbers in different eras apart.
    if (a.get(field, status) != b.get(field, status)) return false;
  }
  return U_SUCCESS(status);
}

}  // namespace

std::string dayLabel(TimePoint date) {
  const UDate then = toUDate(date);
  const UDate now = toUDate(Clock::shared().now());
  auto day = calendarAt(then);
  auto today = calendarAt(now);
  if (day && today) {
    if (sameDay(*day, *today)) return "Today";
    UErrorCode status = U_ZERO_ERROR;
    // Stepping back one date lets the comparison cross month and year ends, so today on 1 March
    // matches a date on the last day of February.
    today->add(UCAL_DATE, -1, status);
    if (U_SUCCESS(status) && sameDay(*day, *today)) return "Yesterday";
  }
  // Whole days elapsed, not day boundaries crossed; fieldDifference moves
  // the calendar, which is not needed afterwards.
  bool recent = true;
  if (day) {
    UErrorCode status = U_ZERO_ERROR;
    // fieldDifference counts the whole days that fit between the date and now. A date 8 days and a
    // few hours back gives 8, so the label is month and day. A date ahead of now gives a negative
    // count, which still counts as recent.
    int32_t days = day->fieldDifference(now, UCAL_DATE, status);
    if (U_SUCCESS(status)) recent = days < 7;
  }
  return recent ? formatted(date, "EEEE") : formatted(date, "MMMd");
}

std::string dateWithYearLabel(TimePoint date) { return formatted(date, "yMMMd"); }

std::string timeLabel(TimePoint date, bool withSeconds) { return formatted(date, withSeconds ? "jms" : "jm"); }

std::string agoLabel(TimePoint date) {
  auto elapsed = std::chrono::duration_cast<std::chrono::duration<double>>(Clock::shared().now() - date).count();
  // For example, 3725 s gives 3725 / 3600 = 1 and "1h ago". A future date gives a negative count,
  // which stays under 60 and is shown in seconds.
  auto s = static_cast<std::int64_t>(elapsed);  // truncates toward zero
  if (s < 60) return std::to_string(s) + "s ago";
  if (s < 3600) return std::to_string(s / 60) + "m ago";
  if (s < 86400) return std::to_string(s / 3600) + "h ago";
  return std::to_string(s / 86400) + "d ago";
}

}  // namespace sayloom
