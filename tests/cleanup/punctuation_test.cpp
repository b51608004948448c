/*
 * Tests the punctuation cleanup functions. normalizePunctuation repairs commas and ellipses and
 * may drop a final period. normalizeCJKSpacing sets mark width and blanks around Han,
 * trimDanglingPunctuation cuts trailing commas, and isShortFinalItem decides which texts count as
 * short. Two slow reference versions, plainSpacing and plainPunctuation, apply every regex rule to
 * the whole text in a fixed order. The last test requires the real functions to match them on edge
 * cases, including invalid UTF-8.
 */
#include "cleanup/Punctuation.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/text/Regex.h"

namespace sayloom {
namespace {

// dropFinalPeriod is the flag passed to normalizePunctuation; cases that only test spacing ignore
// it.
struct Case {
  std::string text;
  bool dropFinalPeriod;
  std::string expected;
};

// Only a short single item loses its period: two Han characters or one ASCII word do. Three Han
// characters, two words, a single letter and listed abbreviations keep it, with abbreviations
// matched in any letter case. With the flag off, nothing is dropped. The last row shows outer
// blanks and a dangling comma going too.
TEST(PunctuationTest, DropsTheFinalPeriodOnlyOfAShortSingleItem) {
  const std::vector<Case> cases = {
      {"好的。", true, "好的"},
      {"好。", true, "好"},
      {"知道了。", true, "知道了。"},
      {"Hello.", true, "Hello"},
      {"GPT4.", true, "GPT4"},
      {"Mr.", true, "Mr."},
      {"etc.", true, "etc."},
      {"SEPT.", true, "SEPT."},  // abbreviations match in any case
      {"Hello world.", true, "Hello world."},
      {"a.", true, "a."},
      {"4u.", true, "4u."},
      {"好的。", false, "好的。"},
      {"Hello.", false, "Hello."},
      {"  好的，  ", true, "好的"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalizePunctuation(c.text, c.dropFinalPeriod), c.expected)
        << c.text << " drop=" << c.dropFinalPeriod;
  }
}

// With the flag on, trailing commas of every width and the blanks among them are cut. With it off,
// only surrounding white space goes. A full stop after the comma stops the cut, and a text made
// only of commas becomes empty.
TEST(PunctuationTest, TrimsDanglingCommasOnlyWhenAsked) {
  EXPECT_EQ(trimDanglingPunctuation("我们走， ,", true), "我们走");
  EXPECT_EQ(trimDanglingPunctuation(" \n我们走， , \n", false), "我们走， ,");
  // Line breaks inside the text survive the comma trim.
  EXPECT_EQ(trimDanglingPunctuation("第一行\n第二行、", true), "第一行\n第二行");
  EXPECT_EQ(trimDanglingPunctuation("知道了，。", true), "知道了，。");
  EXPECT_EQ(trimDanglingPunctuation("", true), "");
  EXPECT_EQ(trimDanglingPunctuation("，，", true), "");
  // A prepended sign makes one character with the mark after it: no comma ends the text.
  EXPECT_EQ(trimDanglingPunctuation("x\u0600,", true), "x\u0600,");
}

// Runs of mixed comma marks collapse to one fullwidth comma, and a comma before or after a
// sentence-ending mark disappears. Trace of the last row: the ellipsis first becomes a comma, and
// the drop then trims that dangling comma, leaving the bare text. "wait...what" stays because
// letters sit on both sides.
TEST(PunctuationTest, RepairsCommasAndEllipses) {
  const std::vector<Case> cases = {
      {"好，、，吧", false, "好，吧"},
      {"好 ， , 吧", false, "好，吧"},
      {"好的，。", false, "好的。"},
      {"真的吗，？", false, "真的吗？"},
      {"好的！，我们走", false, "好的！我们走"},
      {"Really?，yes", false, "Really? yes"},
      {"，开始了", false, "开始了"},
      {"第一行\n，第二行", false, "第一行\n第二行"},
      {"﹐好﹑的､吧", false, "好，的，吧"},
      {"我想……然后", false, "我想，然后"},
      {"我想...然后", false, "我想，然后"},
      {"中文。。然后", false, "中文，然后"},
      {"中文..然后", false, "中文..然后"},  // two periods are no ellipsis
      {"wait...what", false, "wait...what"},
      {"等等...", true, "等等"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalizePunctuation(c.text, c.dropFinalPeriod), c.expected) << c.text;
  }
}

// ASCII comma, question and exclamation marks next to Han become fullwidth on either side, while
// colon and semicolon change only after Han. A period after Han becomes a full stop only before
// Han, a line end or the end of the text, so "中.5" and "3.5" stay. Blanks between Han go, while
// blanks between Han and Latin stay. In text with no Han, a fullwidth comma turns into ", ".
TEST(PunctuationTest, SetsPunctuationWidthAndBlanksAroundHan) {
  struct Spacing {
    std::string text;
    std::string expected;
  };
  const std::vector<Spacing> cases = {
      {"中文, 中文", "中文，中文"},
      {"中文 , 中文", "中文，中文"},
      {"hello, 世界", "hello，世界"},
      {"真的? 好! 对: 是; 嗯", "真的？好！对：是；嗯"},
      {"word: 中", "word: 中"},  // a colon after a Latin word stays ASCII
      {"word; 中", "word; 中"},
      {"中文.", "中文。"},
      {"中文. 下一句", "中文。下一句"},
      {"中文.\n下一行", "中文。\n下一行"},
      {"中.5", "中.5"},
      {"版本 3.5 发布", "版本 3.5 发布"},
      {"中 文 字", "中文字"},
      {"用 Swift 写", "用 Swift 写"},  // blanks between Han and Latin stay
      {"好 。 对 ， 吧", "好。对，吧"},
      {"hello，world", "hello, world"},
      {"hello ， world", "hello, world"},
      {"first，\nsecond", "first,\nsecond"},
      {"plain text, kept.", "plain text, kept."},
  };
  for (const Spacing& c : cases) EXPECT_EQ(normalizeCJKSpacing(c.text), c.expected) << c.text;
}

// Pinned shapes: one or two Han characters, or one ASCII word of at least two characters, count as
// short, with "4u", "mr", "Dr", a single letter and mixed Han/Latin excluded. The abbreviation
// list size is pinned at 29, so any change to that list must update this test.
TEST(PunctuationTest, ShortFinalItemShapes) {
  struct Shape {
    std::string text;
    bool shortItem;
  };
  const std::vector<Shape> cases = {
      {"好", true},  {"好的", true},     {"知道了", false}, {"Hello", true},  {"iPhone15", true},
      {"a", false},  {"Hello world", false}, {"4u", false},   {"mr", false},    {"Dr", false},
      {"", false},   {"好a", false},
  };
  for (const Shape& c : cases) EXPECT_EQ(isShortFinalItem(c.text), c.shortItem) << c.text;
  EXPECT_EQ(sentenceAbbreviations().size(), 29u);
}

// Every rule run over the whole text, none skipped: what the shortcuts must equal.
std::string plainSpacing(std::string s) {
  // Text without any Han gets only the comma rewrite. A fullwidth comma becomes ", ", and then the
  // blank before a line break is removed.
  if (!Regex(R"(\p{Han})").firstMatch(s)) {
    s = Regex(R"([ \t]*，[ \t]*)").replacingMatches(s, ", ");
    return Regex(", \n", Regex::ignoreMetacharacters).replacingMatchesLiteral(s, ",\n");
  }
  const std::vector<std::pair<std::string, std::string>> marks{{",", "，"}, {"?", "？"}, {"!", "！"}, {":", "："}, {";", "；"}};
  // The first three marks (comma, question, exclamation) also convert when Han follows, and colon
  // and semicolon convert only after Han. That is why "word: 中" keeps its ASCII colon.
  for (std::size_t i = 0; i < marks.size(); ++i) {
    const std::string mark = Regex::escapedPattern(marks[i].first);
    s = Regex(R"((?<=\p{Han})[ \t]*)" + mark + R"([ \t]*)").replacingMatches(s, marks[i].second);
    if (i < 3) s = Regex(R"([ \t]*)" + mark + R"([ \t]*(?=\p{Han}))").replacingMatches(s, marks[i].second);
  }
  // The lookahead limits a converted period to one followed by Han, a line end or the end of the
  // text. A decimal point such as "中.5" is left alone.
  s = Regex(R"((?<=\p{Han})\.(?=[ \t]*(?:\p{Han}|$|\n)))").replacingMatches(s, "。");
  s = Regex(R"(([，。！？；：、])[ \t]+)").replacingMatches(s, "$1");
  s = Regex(R"([ \t]+([，。！？；：、]))").replacingMatches(s, "$1");
  // Blanks between Han are removed last, after the earlier rules have already absorbed blanks
  // around the marks.
  return Regex(R"((?<=\p{Han})[ \t]+(?=\p{Han}))").replacingMatches(s, "");
}

// The rules run in order, and the order matters. Small-form commas are unified first, and ellipses
// become commas unless a letter or digit sits on both sides. After that, a sentence mark followed
// by commas keeps the mark plus a blank ("Really?，yes" becomes "Really? yes"). Comma runs collapse
// next, commas before and after end marks go, and commas at a line start are removed. Spacing then
// runs, and finally the dangling-comma trim.
std::string plainPunctuation(std::string s, bool dropFinalPeriod) {
  const std::vector<std::pair<const char*, const char*>> rules{
      {R"([﹐﹑､])", "，"},
      {R"((?<![A-Za-z0-9])\s*(?:…+|\.{3,}|。{2,})\s*|\s*(?:…+|\.{3,}|。{2,})\s*(?![A-Za-z0-9]))", "，"},
      {R"(([.!?;:])[ \t]*[,，、]*，[，,、 \t]*)", "$1 "},
      {R"([，,、](?:\s*[，,、])+)", "，"},
      {R"([，,、]\s*([。！？!?；;：:]))", "$1"},
      {R"(([。！？；：])[ \t]*[，,、]+[ \t]*)", "$1"},
      {R"((?m)^\s*[，,、]\s*)", ""},
  };
  for (const auto& [pattern, replacement] : rules) s = Regex(pattern).replacingMatches(s, replacement);
  return trimDanglingPunctuation(plainSpacing(s), dropFinalPeriod);
}

// The real functions skip rules that cannot match. This table covers the inputs where such a
// shortcut could diverge: invalid and truncated UTF-8, supplementary-plane characters, U+3000,
// no-break space, U+2028 and CR LF. Each text is checked with the drop flag both off and on.
TEST(PunctuationTest, SkippedRulesGiveWhatRunningEveryRuleGives) {
  const std::vector<std::string> texts = {
      "", " ", "a", "中", "中文", "\xff", "ab\xff", "\xff好的。", "中\xff, 文", "x\xE4\xB8 ,\n",
      "Hello.", "Mr.", "a, b", "a，b", "a ， \nb", ", \n", "a, \n，", "中 , 文 ? 好 ! 对 : 是 ; 嗯",
      "中文.", "中文..", "中文...", "中文。。", "中文……", "wait...what", "...start", "end...", "a ... b",
      "…", "。。", "﹐﹑､", "好﹐ 吧", "Really?，，yes", "好的！ ， 我们", "，开始", "\n，第二行", "中\t\t文",
      "中文\u3000，文", "中文\u00a0, 文", "x.\t，,、\ty", "好 、 、 吧。", "好,\u2028,吧", "😀, 中", "𠀀 , 𠀀",
      "版本 3.5 发布", "中.5", "中. ", "word: 中", "中: word", "A，B，C", "a\r\n，b",
  };
  for (const std::string& text : texts) {
    for (bool drop : {false, true}) {
      EXPECT_EQ(normalizePunctuation(text, drop), plainPunctuation(text, drop)) << text << " drop=" << drop;
    }
    EXPECT_EQ(normalizeCJKSpacing(text), plainSpacing(text)) << text;
  }
  // Bad bytes come back as U+FFFD even when no rule applies.
  EXPECT_EQ(normalizeCJKSpacing("ab\xff"), "ab\uFFFD");
}

}  // namespace
}  // namespace sayloom
