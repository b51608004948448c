/*
 * Tests DictationPrompt's handling of a model reply and of a rewrite. parseReply turns
 * chat-completions JSON bytes into cleaned text, or nothing when no usable answer exists.
 * isNumberedList and asciiShare are checked on their own. validateRewrite returns no reason for an
 * accepted rewrite, and otherwise the reason from the first rule that fails. Small helpers build
 * reply bodies and run verdict tables.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cleanup/DictationPrompt.h"

namespace sayloom {
namespace {

using nlohmann::json;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Builds a body with one choice. Content can be any JSON value so that non-string content can be
// tested. Passing null for finishReason leaves the field out entirely.
Bytes reply(const json& content, const json& finishReason = "stop") {
  json choice = {{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}};
  if (!finishReason.is_null()) choice["finish_reason"] = finishReason;
  return bytesOf(json{{"choices", json::array({choice})}}.dump());
}

std::optional<std::string> parsed(const json& content) { return DictationPrompt::parseReply(reply(content)); }

// Only the string content of the first choice's message counts. A non-array choices, a message
// that is not an object, null or array content, reasoning-only fields and blank content all give
// nothing. The text is trimmed, and a finish reason that is missing or not a string is ignored.
TEST(ParseReplyTest, OnlyTheFirstChoicesStringContentCounts) {
  const std::vector<std::string> noText = {
      "",
      "not json",
      R"([{"message":{"content":"hi"}}])",
      R"({"choices":[]})",
      R"({"choices":{"message":{"content":"hi"}}})",
      R"({"choices":["hi"]})",
      R"({"choices":[{"text":"hi"}]})",
      R"({"choices":[{"message":"hi"}]})",
      R"({"choices":[{"message":{"content":null}}]})",
      R"({"choices":[{"message":{"content":["hi"]}}]})",
      R"({"choices":[{"message":{"reasoning_content":"thinking only"}}]})",
      R"({"choices":[{"message":{"content":"   \n "}}]})",
  };
  for (const auto& body : noText) EXPECT_EQ(DictationPrompt::parseReply(bytesOf(body)), std::nullopt) << body;

  EXPECT_EQ(DictationPrompt::parseReply(bytesOf(R"({"choices":[{"message":{"content":"first"}},)"
                                                R"({"message":{"content":"second"}}]})")),
            "first");
  EXPECT_EQ(DictationPrompt::parseReply(reply("  hello \n", nullptr)), "hello");
  EXPECT_EQ(DictationPrompt::parseReply(reply("hello", 3)), "hello");  // only the string "length" matters
}

// A "length" finish means the answer was cut off, so even a text that reads as complete is
// dropped.
TEST(ParseReplyTest, ALengthCutOffGivesNothingEvenWhenComplete) {
  EXPECT_EQ(DictationPrompt::parseReply(reply("A complete sentence.", "length")), std::nullopt);
  EXPECT_EQ(DictationPrompt::parseReply(reply("A complete sentence.", "stop")), "A complete sentence.");
}

// A reasoning block counts only at the start of the text, after leading white space, and ends at
// its first closing tag. If that block never closes, or nothing follows it, there is no answer. A
// later block is kept as ordinary text, but an unclosed second block right after the first also
// gives nothing.
TEST(ParseReplyTest, ReasoningBlocks) {
  struct Case {
    std::string content;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {"<think>weigh it\nup</think>\n\nThe answer.", "The answer."},
      {"  \n<think>a</think> Answer <think>kept</think>", "Answer <think>kept</think>"},
      // Only up to the first closing tag.
      {"<think>a</think>b</think>", "b</think>"},
      // Never closed: the answer never came.
      {"<think>still thinking about it", std::nullopt},
      {"<think>a</think>\n<think>second never closed", std::nullopt},
      // Only a block at the very start is reasoning.
      {"Answer first <think>x</think>", "Answer first <think>x</think>"},
      {"<think>only reasoning</think>", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.content), c.text) << c.content;
}

// Trailing blanks are stripped on every line. A bare "N." is dropped only when it ends the text
// right after an item line that has text. After a bare number or a plain sentence, it stays.
TEST(ParseReplyTest, TrailingBlanksAndDanglingListNumbers) {
  struct Case {
    std::string content;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {"line one  \t\nline two \t", "line one\nline two"},
      {"Plan:\n1. a\n2. b\n3. c\n4.", "Plan:\n1. a\n2. b\n3. c"},
      {"1. a\n2. b\n3.  ", "1. a\n2. b"},
      // Only after an item line: a bare number before it is no item.
      {"1. a\n2.\n3.", "1. a\n2.\n3."},
      // A lone number after a plain sentence is kept.
      {"The total is\n4.", "The total is\n4."},
      {"4.", "4."},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.content), c.text) << c.content;
}

// Content wrapped whole in triple backticks is unwrapped. A first line that looks like a language
// tag is dropped, while one with blanks, or a 21-letter word, is kept. Six backticks overlap and
// stay as written, and an empty fence gives nothing. A fence that does not start the content is
// left alone.
TEST(ParseReplyTest, CodeFences) {
  struct Case {
    std::string content;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {"```text\nHello there.\n```", "Hello there."},
      {"```\nHello there.\n```", "Hello there."},
      {"```objective-c++\nint x;\n```", "int x;"},
      {"```Hello there.```", "Hello there."},
      // A first line that is no language tag stays.
      {"```first line here\nsecond\n```", "first line here\nsecond"},
      {"```" + repeat("a", 21) + "\nb\n```", repeat("a", 21) + "\nb"},
      // Six backticks are no fence; seven make an empty one.
      {"``````", "``````"},
      {"```x```", "x"},
      {"```\n\n```", std::nullopt},
      {"Here: ```x```", "Here: ```x```"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.content), c.text) << c.content;
}

// A list needs at least two "N. text" items numbered consecutively from 1, at most one lead-in
// line before them and nothing after. Empty lines are ignored. The ten-item case shows that
// two-digit numbers still count.
TEST(IsNumberedListTest, LeadInAndConsecutiveItems) {
  struct Case {
    std::string text;
    bool list;
  };
  const std::vector<Case> cases = {
      {"1. a\n2. b", true},
      {"Points:\n1. a\n2. b\n3. c", true},
      {"Points:\n\n1. a\n\n2. b\n", true},  // empty lines do not count
      {"Points:\n1. a", false},            // one item
      {"Two lines\nof lead-in\n1. a\n2. b", false},
      {"1. a\n3. b", false},
      {"1. a\n2.b", false},
      {"1. a\n2. b\nafterthought", false},
      {"First sentence.\nSecond sentence.", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(DictationPrompt::isNumberedList(c.text), c.list) << c.text;

  std::string ten;
  for (int k = 1; k <= 10; ++k) ten += std::to_string(k) + ". item\n";
  EXPECT_TRUE(DictationPrompt::isNumberedList(ten));
}

// The share is ASCII scalars over non-white-space scalars, and an empty or all-blank text counts
// as fully ASCII. U+3000 and no-break space are white space. A combining accent is its own
// non-ASCII scalar, so "e" plus an accent is one of two, 0.5.
TEST(AsciiShareTest, CountsNonWhiteSpaceScalars) {
  EXPECT_DOUBLE_EQ(DictationPrompt::asciiShare(""), 1.0);
  EXPECT_DOUBLE_EQ(DictationPrompt::asciiShare(" \n\u3000\u00a0"), 1.0);
  EXPECT_DOUBLE_EQ(DictationPrompt::asciiShare("ab 中文"), 0.5);
  EXPECT_DOUBLE_EQ(DictationPrompt::asciiShare("a\u3000中"), 0.5);  // the ideographic space is white space
  EXPECT_DOUBLE_EQ(DictationPrompt::asciiShare("e\u0301"), 0.5);    // scalars, not characters
}

struct RewriteCase {
  std::string raw;
  std::string refined;
  bool polish;
  std::optional<std::string> reason;
};

void expectVerdicts(const std::vector<RewriteCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(DictationPrompt::validateRewrite(c.raw, c.refined, c.polish), c.reason)
        << (c.polish ? "polish: " : "smart: ") << c.raw.substr(0, 40) << " -> " << c.refined.substr(0, 40);
  }
}

// Smart mode allows a newline only inside a numbered list, and a single item is not a list. Polish
// mode allows newlines freely.
TEST(ValidateRewriteTest, NewlinesOnlyInNumberedListsInSmartMode) {
  expectVerdicts({
      {"points a and b", "Points:\n1. a\n2. b", false, std::nullopt},
      {"first sentence second sentence", "First sentence.\nSecond one.", false,
       "contains newline outside a numbered list"},
      {"points a", "Points:\n1. a", false, "contains newline outside a numbered list"},
      {"first sentence second sentence", "First sentence.\nSecond one.", true, std::nullopt},
  });
}

// Pinned boundaries for a 10-character input: smart mode takes 36 characters and rejects 37,
// polish takes 260 and rejects 261. The absolute caps are 2000 characters in smart mode and 4000
// in polish. Lengths count characters, so ten ideographs get the same 36 as ten ASCII letters.
TEST(ValidateRewriteTest, LengthLimitsAndGrowth) {
  const std::string raw10 = "abcdefghij";
  const std::string long1000 = repeat("word ", 200);
  expectVerdicts({
      {raw10, repeat("x", 36), false, std::nullopt},
      {raw10, repeat("x", 37), false, "refined > 3x raw"},
      {raw10, repeat("x", 260), true, std::nullopt},
      {raw10, repeat("x", 261), true, "refined > 6x raw"},
      {repeat("a", 700), repeat("b", 2000), false, std::nullopt},
      {repeat("a", 700), repeat("b", 2001), false, "refined too long (2001)"},
      {long1000, repeat("c", 4000), true, std::nullopt},
      {long1000, repeat("c", 4001), true, "refined too long (4001)"},
      // Characters, not bytes: 36 ideographs for 10 ideographs.
      {repeat("字", 10), repeat("字", 36), false, std::nullopt},
      {repeat("字", 10), repeat("字", 37), false, "refined > 3x raw"},
  });
}

// The shrink check compares echo keys. "abcd, " × 10 has a key of 40 letters, so 11 letters plus
// "!" is under 0.3 × 40 = 12 and is rejected, while 12 letters pass. A 39-letter key is not held
// to the ratio at all, and polish mode skips this rule.
TEST(ValidateRewriteTest, ShrinkingInSmartMode) {
  // Echo keys drop spaces and punctuation: the input's key is 40 letters.
  const std::string raw40 = repeat("abcd, ", 10);
  const std::string raw39 = repeat("abc ", 13);
  expectVerdicts({
      {raw40, repeat("z", 11) + "!", false, "refined < 0.3x raw"},
      {raw40, repeat("z", 12), false, std::nullopt},
      {raw39, "z", false, std::nullopt},
      {raw40, "z", true, std::nullopt},
  });
}

// An input more than 0.7 ASCII whose output is under 0.4 ASCII is rejected, but only in smart
// mode. A Chinese input of six or more ideographs must keep at least one ideograph, in both modes.
// Trace: "abcdefgh中文" is 0.8 ASCII, "中文字ab" is 2/5 = 0.4 and passes, and "中文a" is 1/3 and fails.
TEST(ValidateRewriteTest, Scripts) {
  const std::string english = "please send me the report by friday";
  const std::string chinese = "请在周五之前把报告发给我";
  expectVerdicts({
      {english, chinese, false, "ASCII input → CJK output"},
      {english, chinese, true, std::nullopt},
      {chinese, "Please send me the report by Friday.", false, "Chinese input → no Chinese output"},
      {chinese, "Please send me the report by Friday.", true, "Chinese input → no Chinese output"},
      {"我们六个人 ok", "ok", false, std::nullopt},  // five ideographs
      {"我们六个人去 ok", "ok", false, "Chinese input → no Chinese output"},
      {"我们六个人去 ok", "我 ok", false, std::nullopt},
      // Both share limits are strict: 0.7 ASCII in and 0.4 ASCII out pass.
      {"abcdefg中文字", "中文a", false, std::nullopt},
      {"abcdefgh中文", "中文字ab", false, std::nullopt},
      {"abcdefgh中文", "中文a", false, "ASCII input → CJK output"},
  });
}

// Rule order: the newline rule comes before the length cap. The cap is reported rather than the
// growth ratio for 2001 ideographs, and 60 ideographs cut to one report the shrink.
TEST(ValidateRewriteTest, TheFirstFailingRuleGivesTheReason) {
  // Too long and a newline: the newline rule comes first.
  expectVerdicts({
      {"ab", repeat("x", 2001) + "\ny", false, "contains newline outside a numbered list"},
      {"ab", repeat("中", 2001), false, "refined too long (2001)"},
      {repeat("中文", 30), "中", false, "refined < 0.3x raw"},
  });
}

}  // namespace
}  // namespace sayloom
