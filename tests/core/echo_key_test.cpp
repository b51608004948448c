#include "core/EchoKey.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sayloom {
namespace {

TEST(EchoKeyTest, NormalisesScriptCaseAndDropsSeparators) {
  struct Case {
    std::string text;
    std::string key;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"語音輸入, Hello World!", "语音输入helloworld"},
      {"插入：我的地址。", "插入我的地址"},
      // Symbols of every kind go: math, currency, modifier (skin tone), other (emoji).
      {"a+b=c $5 👍🏽 ©", "abc5"},
      // Line breaks, NEL, tab, no-break and ideographic spaces are all white space.
      {"x\ny\r\nz\u0085w\u00a0v\u3000u\tt\vs\fr", "xyzwvutsr"},
      {"«Quote» — “smart” (brackets) [x] {y} 「引号」", "quotesmartbracketsxy引号"},
      // Combining marks are letters' parts, not punctuation: they stay.
      {"Cafe\u0301", "cafe\u0301"},
      {"ÄÖÜ ΣΑΣ", "äöüσας"},
      {"!!! ... ？？", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(echoKey(c.text), c.key) << c.text;
}

TEST(EchoKeyTest, ReadsInvalidUtf8WithoutFailing) {
  // The ill-formed byte reads as U+FFFD, a symbol, which the key drops.
  EXPECT_EQ(echoKey(std::string("ab\xff" "cd")), "abcd");
}

}  // namespace
}  // namespace sayloom
