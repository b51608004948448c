#include <gtest/gtest.h>

#include "history/UsageStats.h"

namespace sayloom {
namespace {

using UsageStats::Counts;
using UsageStats::Totals;

TEST(UsageStatsTest, CountsWordsAndCJKCharactersScalarByScalar) {
  struct Case {
    const char* text;
    Counts expected;
  };
  const Case cases[] = {
      {"Hello, world", {2, 0}},
      {"我用iPhone打字", {1, 4}},
      {"rock-'n'-roll", {1, 0}},
      {"don\u2019t e-mail 3.14 snake_case", {4, 0}},
      {"-abc", {1, 0}},
      {"a - b", {2, 0}},
      {"a--b", {1, 0}},  // a second joiner in a row is still a joiner
      {"1.5", {1, 0}},
      {"3 . 5", {2, 0}},
      {"ひらがなカタカナ", {0, 8}},
      {"한국어", {0, 3}},
      {"𠀀𪚥", {0, 2}},              // beyond the basic plane
      {"ภาษาไทย", {1, 0}},           // Thai letters and marks make one word
      {"cafe\u0301 naïve", {2, 0}},  // a combining mark stays inside its word
      {"word中word", {2, 1}},        // an ideograph ends a word
      {"  ,.!? ", {0, 0}},
      {"", {0, 0}},
      {"ab\xff"
       "cd",
       {2, 0}},  // a malformed byte separates words
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(UsageStats::counts(c.text), c.expected);
  }
}

TEST(UsageStatsTest, TotalsSkipTextsWithoutWordsAndAddTheTimeSaved) {
  EXPECT_EQ(UsageStats::totals({}), (Totals{0, 0, 0.0}));

  const Totals hello = UsageStats::totals({"Hello, world"});
  EXPECT_EQ(hello.dictations, 1);
  EXPECT_EQ(hello.words, 2);
  EXPECT_NEAR(hello.minutesSaved, 0.036667, 1e-6);
  EXPECT_DOUBLE_EQ(hello.minutesSaved, 2.0 / 40 - 2.0 / 150);

  const Totals chinese = UsageStats::totals({"这是十个中文字的句子"});
  EXPECT_EQ(chinese.words, 10);
  EXPECT_NEAR(chinese.minutesSaved, 0.121212, 1e-6);

  const Totals mixed = UsageStats::totals({"我用iPhone打字", "  ", "", "...", "Hello, world"});
  EXPECT_EQ(mixed.dictations, 2);
  EXPECT_EQ(mixed.words, 7);
  EXPECT_DOUBLE_EQ(mixed.minutesSaved, (1.0 / 40 + 4.0 / 60) - (1.0 / 150 + 4.0 / 220) + hello.minutesSaved);
}

}  // namespace
}  // namespace sayloom
