#pragma once
// Sets the process's local time zone (the C library's and ICU's default) for
// tests whose texts show local days. Call it from a namespace-scope
// initialiser in the test file: a test program holds several test files, so
// the zone is set as each test of that file starts, before it makes any
// formatter, and only for that file's tests.
#include <gtest/gtest.h>
#include <unicode/timezone.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <string>

namespace sayloom::test {

namespace localzone {
inline void apply(const std::string& zone) {
  ::setenv("TZ", zone.c_str(), 1);
  ::tzset();
  icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(zone.c_str()));
}

// Test file -> its zone.
inline std::map<std::string, std::string>& zones() {
  static std::map<std::string, std::string> byFile;
  return byFile;
}

class Listener : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo& test) override {
    auto found = zones().find(test.file());
    if (found != zones().end()) apply(found->second);
  }
};
}  // namespace localzone

inline bool useLocalTimeZone(const char* zone, const char* file = __builtin_FILE()) {
  if (localzone::zones().empty()) {
    ::testing::UnitTest::GetInstance()->listeners().Append(new localzone::Listener);
  }
  localzone::zones()[file] = zone;
  return true;
}

}  // namespace sayloom::test
