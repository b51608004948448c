/*
 * Checks the date label functions against ICU with a fixed locale, time zone and clock. The
 * fixture sets ICU defaults to US English in New York and fixes now at a Wednesday afternoon
 * there. dayLabel, dateWithYearLabel, timeLabel and agoLabel are read against that moment. Scoped
 * ICU defaults switch locale and zone inside a test, and local follows whichever zone is in force.
 */
#include <gtest/gtest.h>
#include <unicode/calendar.h>

#include <chrono>
#include <memory>
#include <string>

#include "support/platform/FakeClock.h"
#include "core/DateLabels.h"
#include "support/IcuDefaults.h"
#include "support/TestSupport.h"

namespace sayloom {
namespace {

// A wall time in ICU's default zone.
TimePoint local(int year, int month, int day, int hour, int minute, double second) {
  // Builds the wall time through an ICU calendar in the current default zone, so the result
  // depends on the zone in force. Seconds are added afterwards as milliseconds to keep fractions.
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(status));
  // clear drops the calendar's current time so that fields not set, such as milliseconds, are
  // zero.
  calendar->clear();
  // ICU months count from zero, hence month - 1.
  calendar->set(year, month - 1, day, hour, minute, 0);
  UDate millis = calendar->getTime(status);
  EXPECT_TRUE(U_SUCCESS(status));
  auto ms = std::chrono::duration<double, std::milli>(millis + second * 1000.0);
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(ms));
}

class DateLabelsTest : public ::testing::Test {
 protected:
  test::ScopedIcuDefaults icu{"en_US", "America/New_York"};
  // Wednesday 18 June 2025, 15:00 in New York; no clock change within a week of it.
  test::ScopedFakeClock clock{std::make_shared<FakeClock>(local(2025, 6, 18, 15, 0, 0))};
};

TEST_F(DateLabelsTest, DayLabelByCalendarDayThenByWholeDays) {
  struct Case {
    const char* what;
    TimePoint date;
    const char* label;
  } cases[] = {
      {"just after midnight", local(2025, 6, 18, 0, 0, 1), "Today"},
      {"later today", local(2025, 6, 18, 23, 59, 59), "Today"},
      {"yesterday, 16 h ago", local(2025, 6, 17, 23, 0, 0), "Yesterday"},
      {"yesterday's first second", local(2025, 6, 17, 0, 0, 0), "Yesterday"},
      {"two days back, one whole day ago", local(2025, 6, 16, 23, 0, 0), "Monday"},
      {"same weekday a second under 7 x 24 h", local(2025, 6, 11, 15, 0, 1), "Wednesday"},
      {"exactly 7 x 24 h", local(2025, 6, 11, 15, 0, 0), "Jun 11"},
      {"months back", local(2025, 3, 5, 9, 0, 0), "Mar 5"},
      {"tomorrow", local(2025, 6, 19, 9, 0, 0), "Thursday"},
      {"weeks ahead", local(2025, 7, 20, 9, 0, 0), "Sunday"},
  };
  for (const auto& c : cases) EXPECT_EQ(dayLabel(c.date), c.label) << c.what;
}

TEST_F(DateLabelsTest, LabelsFollowTheLocaleAndZone) {
  TimePoint date = local(2025, 3, 5, 15, 7, 9);
  EXPECT_EQ(dateWithYearLabel(date), "Mar 5, 2025");
  // ICU puts a narrow no-break space before the marker.
  EXPECT_EQ(timeLabel(date, false), "3:07\u202fPM");
  EXPECT_EQ(timeLabel(date, true), "3:07:09\u202fPM");
  {
    test::ScopedIcuDefaults german("de_DE", "Europe/Berlin");
    EXPECT_EQ(timeLabel(date, false), "21:07");
    EXPECT_EQ(timeLabel(date, true), "21:07:09");
    EXPECT_EQ(dayLabel(date), "5. März");
    EXPECT_EQ(dateWithYearLabel(date), "5. März 2025");
  }
  {
    test::ScopedIcuDefaults chinese("zh_CN", "Asia/Shanghai");
    // In the Shanghai zone the same instant already falls on the next calendar day.
    EXPECT_EQ(dateWithYearLabel(date), "2025年3月6日");
    // Now is 03:00 on Thursday there.
    EXPECT_EQ(dayLabel(local(2025, 6, 16, 12, 0, 0)), "星期一");
    // local now builds Shanghai wall times, so these dates are read against 03:00 Thursday there.
    EXPECT_EQ(dayLabel(local(2025, 6, 18, 12, 0, 0)), "Yesterday");
    EXPECT_EQ(dayLabel(local(2025, 6, 19, 1, 0, 0)), "Today");
  }
}

TEST_F(DateLabelsTest, AgoLabelTruncates) {
  TimePoint now = clock->now();
  struct Case {
    double seconds;
    const char* label;
  } cases[] = {{0, "0s ago"},        {59.9, "59s ago"}, {60, "1m ago"},    {3599, "59m ago"},
               {3600, "1h ago"},     {86399, "23h ago"}, {86400, "1d ago"}, {10 * 86400 + 5, "10d ago"},
               {-5, "-5s ago"}};
  for (const auto& c : cases) {
    // The double seconds are cast to the clock's duration before subtracting, so fractions reach
    // agoLabel.
    auto ago = std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double>(c.seconds));
    EXPECT_EQ(agoLabel(now - ago), c.label) << c.seconds;
  }
}

}  // namespace
}  // namespace sayloom
