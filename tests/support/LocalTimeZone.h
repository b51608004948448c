#pragma once
// Sets the process's local time zone (the C library's and ICU's default) for
// tests whose texts show local days. Call it before any formatter is made,
// e.g. from a namespace-scope initialiser in the test file.
#include <unicode/timezone.h>

#include <cstdlib>
#include <ctime>

namespace sayloom::test {

inline bool useLocalTimeZone(const char* zone) {
  ::setenv("TZ", zone, 1);
  ::tzset();
  icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(zone));
  return true;
}

}  // namespace sayloom::test
