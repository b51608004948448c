/*
 * Exercises Regex over UTF-8 text: compiling, matching with ranges counted in UTF-16 units,
 * options, template and literal replacement, splitting, escaping, invalid input, and use from
 * several threads. A match carries groups where index 0 is the whole match and a group that took
 * no part is an empty optional.
 */
#include "platform/text/Regex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace sayloom {
namespace {

TEST(RegexTest, RejectsPatternsThatDoNotCompile) {
  // Each pattern fails to compile for its own reason: an unclosed group, an unclosed class, bounds
  // given high before low, a quantifier with nothing before it, and a group name used twice.
  for (const char* bad : {"(", "[a-", "a{2,1}", "*x", "(?<name>a)(?<name>b)"}) {
    EXPECT_THROW(Regex{bad}, RegexError) << bad;
  }
}

TEST(RegexTest, ReportsGroupsWithUtf16Ranges) {
  const Regex re("([a-z]+)@([a-z]+)\\.com");
  EXPECT_EQ(re.groupCount(), 2u);
  // 👍🏽 is 4 UTF-16 units, 张伟 two, so the address starts at unit 8.
  const auto match = re.firstMatch("👍🏽 张伟 zhang@example.com, li@test.com");
  ASSERT_TRUE(match);
  ASSERT_EQ(match->groups.size(), 3u);
  EXPECT_EQ(match->text(), "zhang@example.com");
  // The whole address is 17 units long; group 2 begins after "zhang@", at 8 + 5 + 1 = 14.
  EXPECT_EQ(match->range(), (Utf16Range{8, 17}));
  EXPECT_EQ(match->groups[1]->text, "zhang");
  EXPECT_EQ(match->groups[1]->range, (Utf16Range{8, 5}));
  EXPECT_EQ(match->groups[2]->text, "example");
  EXPECT_EQ(match->groups[2]->range, (Utf16Range{14, 7}));

  const auto alternatives = Regex("(a)|(b)").firstMatch("xb");
  ASSERT_TRUE(alternatives);
  EXPECT_FALSE(alternatives->groups[1]);  // took no part
  EXPECT_EQ(alternatives->groups[2]->range, (Utf16Range{1, 1}));

  // No match, including on empty text, gives an empty optional.
  EXPECT_FALSE(Regex("\\d").firstMatch("没有数字"));
  EXPECT_FALSE(Regex("x").firstMatch(""));
}

TEST(RegexTest, FindsEveryMatch) {
  // The input is a temporary: matches must not refer to freed text.
  const auto all = Regex("\\d+").matches(std::string("第1章 22 页 ") + "333");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].text(), "1");
  EXPECT_EQ(all[0].range(), (Utf16Range{1, 1}));
  // Counting units: 第 is at 0, 1 at 1, 章 at 2 and a space at 3, so 22 starts at 4; then come a
  // space at 6, 页 at 7 and a space at 8, so 333 starts at 9.
  EXPECT_EQ(all[1].range(), (Utf16Range{4, 2}));
  EXPECT_EQ(all[2].text(), "333");
  EXPECT_EQ(all[2].range(), (Utf16Range{9, 3}));

  EXPECT_EQ(Regex("x*").matches("ab").size(), 3u);  // empty matches at 0, 1, 2
  EXPECT_TRUE(Regex("a").matches("").empty());
}

TEST(RegexTest, HonoursOptions) {
  struct Case {
    std::string pattern;
    std::uint32_t options;
    std::string text;
    bool matches;
  };
  // ignoreMetacharacters makes the dot literal, and allowCommentsAndWhitespace drops the spaces
  // and the # comment, so that pattern reads as ab.
  const std::vector<Case> cases = {
      {"hello", 0, "HeLLo", false},
      {"hello", Regex::caseInsensitive, "HeLLo", true},
      {"γειά", Regex::caseInsensitive, "ΓΕΙΆ", true},
      {"^b", 0, "a\nb", false},
      {"^b", Regex::anchorsMatchLines, "a\nb", true},
      {"a.b", 0, "a\nb", false},
      {"a.b", Regex::dotMatchesLineSeparators, "a\nb", true},
      {"a.b", Regex::ignoreMetacharacters, "axb", false},
      {"a.b", Regex::ignoreMetacharacters, "a.b", true},
      {"a b # comment", Regex::allowCommentsAndWhitespace, "ab", true},
      {"\\bfoo\\b", 0, "a foo.", true},
      {"\\p{Han}+", 0, "abc 中文", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Regex(c.pattern, c.options).firstMatch(c.text).has_value(), c.matches) << c.pattern << " / " << c.text;
}

TEST(RegexTest, ReplacesWithTemplates) {
  struct Case {
    std::string pattern, text, replacement, expected;
  };
  // Templates take $n, ${name}, and \$ for a literal dollar; with x*, the empty matches at 0, 1
  // and 2 each get a dash, giving -a-b-.
  const std::vector<Case> cases = {
      {"(\\w+) (\\w+)", "hello world", "$2 $1", "world hello"},
      {"(语)(音)", "语音输入", "$2$1", "音语输入"},
      {"(?<word>[a-z]+)", "ab 中 cd", "<${word}>", "<ab> 中 <cd>"},
      {"\\d", "a1b2", "\\$", "a$b$"},       // backslash makes $ literal
      {"\\d", "a1b2", "$0$0", "a11b22"},
      {"x*", "ab", "-", "-a-b-"},
      {"z", "no match here", "$1", "no match here"},  // nothing replaced, template never read
      {"", "", "x", "x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Regex(c.pattern).replacingMatches(c.text, c.replacement), c.expected) << c.pattern << " / " << c.text;

  // A template that names a group the pattern lacks throws once a match has to use it.
  EXPECT_THROW(Regex("(a)").replacingMatches("a", "$2"), RegexError);
  EXPECT_THROW(Regex("(a)").replacingMatches("a", "${missing}"), RegexError);
}

TEST(RegexTest, ReplacesWithLiteralText) {
  struct Case {
    std::string pattern, text, replacement, expected;
  };
  // Here $ and the backslash are copied as they stand, and an invalid byte in the text comes out
  // as the replacement character's bytes.
  const std::vector<Case> cases = {
      {"\\d+", "a1b22", "$1\\", "a$1\\b$1\\"},
      {"(?i)gpt", "GPT 和 gpt", "GPT-4o", "GPT-4o 和 GPT-4o"},
      {"x*", "ab", "-", "-a-b-"},
      {"a", "", "b", ""},
      {"👍🏽", "好👍🏽好", "", "好好"},
      {"b", "\xFF" "b", "c", "\xEF\xBF\xBD" "c"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Regex(c.pattern).replacingMatchesLiteral(c.text, c.replacement), c.expected) << c.pattern << " / " << c.text;
}

TEST(RegexTest, Splits) {
  struct Case {
    std::string pattern, text;
    std::vector<std::string> expected;
  };
  // Separators at either end yield empty pieces, empty matches never split, and empty text gives
  // one empty piece.
  const std::vector<Case> cases = {
      {"\\s*,\\s*", "a , b,c", {"a", "b", "c"}},
      {",", ",a,,b,", {"", "a", "", "b", ""}},
      {"[，,、]", "语音，输入,测试、完成", {"语音", "输入", "测试", "完成"}},
      {"x*", "abc", {"abc"}},  // empty matches do not split
      {",", "", {""}},
      {",", "no commas", {"no commas"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Regex(c.pattern).split(c.text), c.expected) << c.pattern << " / " << c.text;
}

TEST(RegexTest, EscapesPatternsToMatchLiterally) {
  const std::string literal = "C++ (v2.0) [beta] {x} a|b ^$ *? \\ 中文";
  // escapedPattern quotes every metacharacter in the literal, so an escaped dot no longer matches
  // any character.
  const Regex re(Regex::escapedPattern(literal));
  const auto match = re.firstMatch("see " + literal + " here");
  ASSERT_TRUE(match);
  EXPECT_EQ(match->text(), literal);
  EXPECT_FALSE(Regex(Regex::escapedPattern("a.c")).firstMatch("abc"));
}

TEST(RegexTest, ReadsInvalidUtf8AsReplacementCharacters) {
  // Ranges count each bad sequence as one unit, the same as Text does.
  const auto match = Regex("b").firstMatch("\xFF\xF0\x9F\x91" "b");
  ASSERT_TRUE(match);
  // The lone \xFF and the cut-short three-byte sequence each count as one unit, which puts b at
  // unit 2, the same offset that Text gives for byte 4.
  EXPECT_EQ(match->range(), (Utf16Range{2, 1}));
  EXPECT_EQ(Text::utf16Offset("\xFF\xF0\x9F\x91" "b", 4), 2u);
  EXPECT_EQ(Regex(".").matches("\xC0\xAF").size(), 2u);
}

TEST(RegexTest, OneInstanceServesManyThreads) {
  // Eight threads each run 200 rounds on one const instance and compare against a result taken on
  // this thread; any difference is counted.
  const Regex re("(\\p{Han}+)|(\\d+)", Regex::caseInsensitive);
  const std::string text = "语音 123 输入 45 测试";
  const std::string expected = re.replacingMatches(text, "[$1$2]");
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (re.replacingMatches(text, "[$1$2]") != expected) ++mismatches;
        if (re.matches(text).size() != 5) ++mismatches;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
  // There are five matches, three Han runs and two digit runs, and the group that took no part
  // adds nothing to [$1$2].
  EXPECT_EQ(expected, "[语音] [123] [输入] [45] [测试]");
}

}  // namespace
}  // namespace sayloom
