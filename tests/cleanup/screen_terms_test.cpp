#include "cleanup/ScreenTerms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sayloom {
namespace {

using Terms = std::vector<std::string>;

Terms extract(const std::string& text, int limit = 4, const Terms& excluding = {}) {
  return ScreenTerms::extract(text, excluding, limit);
}

TEST(ScreenTermsTest, PicksNamesFromProse) {
  EXPECT_EQ(extract("Meeting with Alice and Bob about the API."), (Terms{"Alice", "Bob", "API"}));
  // Only capitalised at sentence starts: ordinary words.
  EXPECT_EQ(extract("Sure. Sure."), Terms{});
  // An inner capital is enough even at the start of a line.
  EXPECT_EQ(extract("Notes\niPhone is here"), Terms{"iPhone"});
  // Also in lower case somewhere: a common word, in any case.
  EXPECT_EQ(extract("I like Apple and every apple."), Terms{});
  // Stop words in any case.
  EXPECT_EQ(extract("see you Monday in the Inbox under Settings with Thanks"), Terms{});
  // Counted per form; the weaker form is a duplicate of the stronger.
  EXPECT_EQ(extract("use OpenAI or OpenAI or OPENAI"), Terms{"OpenAI"});
  EXPECT_EQ(extract("use OPENAI or OpenAI or OPENAI"), Terms{"OPENAI"});
  // Higher count first; equal counts in order of first appearance.
  EXPECT_EQ(extract("with Bob and Dan, then Carol, Carol and Carol, and Dan"), (Terms{"Carol", "Dan", "Bob"}));
  // Exclusions in any case; the limit holds.
  EXPECT_EQ(extract("Meeting with Alice and Bob about the API.", 4, {"ALICE", "api"}), Terms{"Bob"});
  EXPECT_EQ(extract("Meeting with Alice and Bob about the API.", 2), (Terms{"Alice", "Bob"}));
  EXPECT_EQ(extract("Meeting with Alice and Bob about the API.", 0), Terms{});
  EXPECT_EQ(extract("Meeting with Alice and Bob about the API.", -1), Terms{});
  EXPECT_EQ(extract("and Ann, Ben, Cal, Dee, Eve", 4).size(), 4u);
  EXPECT_EQ(extract(""), Terms{});
}

TEST(ScreenTermsTest, TokenMustStandApart) {
  struct Case {
    std::string text;
    Terms terms;
  };
  const std::vector<Case> cases = {
      {"ask Alice, please", {"Alice"}},
      {"ask Alice.", {"Alice"}},
      {"ask (iPhone) now", {"iPhone"}},  // "(" starts a sentence: only an inner capital passes
      {"ask 「Alice」 now", {"Alice"}},
      {"ask “iPhone” now", {"iPhone"}},
      {"和Alice说", {"Alice"}},
      {"是，Alice。", {"Alice"}},
      {"ask 👍Alice now", {"Alice"}},  // an emoji is no sentence start
      {"ping @Alice now", {}},
      {"tag #Alice now", {}},
      {"a -Alice b", {}},
      {"a _Alice b", {}},
      {"a /Alice b", {}},
      {"a .Alice b", {}},
      {"a éAlice b", {}},
      {"a Alice- b", {}},
      {"a Alice_b c", {}},
      {"a Alice/b c", {}},
      {"a Alice@b c", {}},
      {"a Alice.com c", {}},
      {"a Alpha,Beta c", {}},  // an ASCII comma neither ends nor starts a token
      {"a Alice.. c", {}},  // the second character after the token is no closing mark
      {"a Alice.\" c", {"Alice"}},
      {"see José now", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(extract(c.text), c.terms) << c.text;
}

TEST(ScreenTermsTest, TermShapes) {
  struct Case {
    std::string token;
    bool term;
  };
  const std::vector<Case> cases = {
      {"NASA", true},     {"ABCDEF", true},   {"ABCDEFG", false},    {"GPT4", true},
      {"GPT45", false},   {"COVID19", false}, {"ABCDE1", true},      {"ABCDEF1", false},
      {"McDonald", true}, {"MacBookPro", false}, {"HeLLoWoRLd", false}, {"iPhone", true},
      {"iPhone15", false}, {"Web3", false},   {"Alice", true},       {"Al", false},
      {"4Chan", false},   {"Abcdefghijklmno", true}, {"Abcdefghijklmnop", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ScreenTerms::looksLikeTerm(c.token), c.term) << c.token;

  EXPECT_TRUE(ScreenTerms::hasInnerCapitalOrDigit("iPhone"));
  EXPECT_TRUE(ScreenTerms::hasInnerCapitalOrDigit("GPT4"));
  EXPECT_TRUE(ScreenTerms::hasInnerCapitalOrDigit("4th"));
  EXPECT_FALSE(ScreenTerms::hasInnerCapitalOrDigit("Alice"));
}

TEST(ScreenTermsTest, SentenceStarts) {
  struct Case {
    std::u16string text;
    std::size_t position;
    bool start;
  };
  const std::vector<Case> cases = {
      {u"Alice", 0, true},       {u"  \tAlice", 3, true},  {u"ok. Alice", 4, true},
      {u"ok\nAlice", 3, true},   {u"- Alice", 2, true},    {u"• Alice", 2, true},
      {u"> Alice", 2, true},     {u"“Alice", 1, true},     {u"好。Alice", 2, true},
      {u"and Alice", 4, false},  {u"和Alice", 1, false},   {u"ok, Alice", 4, false},
      {u"👍 Alice", 3, false},
  };
  for (const Case& c : cases) EXPECT_EQ(ScreenTerms::isSentenceStart(c.position, c.text), c.start) << c.position;
}

}  // namespace
}  // namespace sayloom
