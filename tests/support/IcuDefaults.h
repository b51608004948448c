#pragma once
// Sets ICU's default locale and time zone (what the date labels read as the
// user's) for one scope, and puts the previous ones back afterwards.
#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <memory>

namespace sayloom::test {

class ScopedIcuDefaults {
 public:
  ScopedIcuDefaults(const char* locale, const char* zone)
      : oldLocale_(icu::Locale::getDefault()), oldZone_(icu::TimeZone::createDefault()) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale(locale), status);
    EXPECT_TRUE(U_SUCCESS(status)) << locale;
    icu::TimeZone* tz = icu::TimeZone::createTimeZone(icu::UnicodeString(zone));
    EXPECT_NE(*tz, icu::TimeZone::getUnknown()) << zone;
    icu::TimeZone::adoptDefault(tz);
  }
  ~ScopedIcuDefaults() {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(oldLocale_, status);
    icu::TimeZone::adoptDefault(oldZone_.release());
  }
  ScopedIcuDefaults(const ScopedIcuDefaults&) = delete;
  ScopedIcuDefaults& operator=(const ScopedIcuDefaults&) = delete;

 private:
  icu::Locale oldLocale_;
  std::unique_ptr<icu::TimeZone> oldZone_;
};

}  // namespace sayloom::test
