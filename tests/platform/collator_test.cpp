// Locale collation: the order people expect, and sort keys that agree with it.
#include <gtest/gtest.h>

#include <string>

#include "platform/text/Collator.h"

namespace sayloom {
namespace {

TEST(Collator, OrdersByTheLocaleAndKeysAgree) {
  struct Case {
    const char* locale;
    const char* before;
    const char* after;
  };
  const Case cases[] = {
      {"en_US", "apple", "Banana"},   // letters before case
      {"en_US", "apple", "Apple"},    // lower case first at equal letters
      {"en_US", "Émile", "zeta"},     // accents stay beside their letter
      {"en_US", "file10", "file2"},   // digits compare one by one, not as numbers
      {"zh_CN", "阿", "北"},          // pinyin: a before bei
      {"zh_CN", "北京", "上海"},      // bei before shang
  };
  for (const auto& c : cases) {
    Collator collator(c.locale);
    EXPECT_GT(collator.compare(c.after, c.before), 0) << c.before << " < " << c.after;
    EXPECT_LT(collator.compare(c.before, c.after), 0) << c.before;
    bool keysAgree = collator.sortKey(c.before) < collator.sortKey(c.after);
    EXPECT_TRUE(keysAgree) << c.before << " < " << c.after;
    EXPECT_EQ(collator.compare(c.before, c.before), 0);
  }
}

}  // namespace
}  // namespace sayloom
