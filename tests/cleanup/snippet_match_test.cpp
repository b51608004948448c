#include "cleanup/SnippetMatch.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace sayloom {
namespace {

Snippet snippet(std::string trigger, std::string text) { return Snippet::make(std::move(trigger), std::move(text)); }

std::optional<std::string> matchedText(std::string_view transcript, const std::vector<Snippet>& list) {
  const auto hit = SnippetMatch::match(transcript, list);
  return hit ? std::optional(hit->text) : std::nullopt;
}

TEST(SnippetMatchTest, WholeUtteranceOrPrefixWordThenTrigger) {
  const std::vector<Snippet> list = {
      snippet("my address", "1 Main Street\nSpringfield"),
      snippet("地址", "北京市海淀区"),
  };
  struct Case {
    std::string transcript;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {"Insert my address.", "1 Main Street\nSpringfield"},
      {"my address", "1 Main Street\nSpringfield"},
      {"MY ADDRESS!", "1 Main Street\nSpringfield"},
      {"insert: my-address", "1 Main Street\nSpringfield"},
      {"paste my address", "1 Main Street\nSpringfield"},
      {"地址", "北京市海淀区"},
      {"插入地址。", "北京市海淀区"},
      {"輸入地址", "北京市海淀区"},  // Traditional prefix word
      {"粘貼，地址！", "北京市海淀区"},
      {"please insert my address now", std::nullopt},
      {"my address please", std::nullopt},
      {"insert insert my address", std::nullopt},  // only one prefix word comes off
      {"", std::nullopt},
      {"。！？", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(matchedText(c.transcript, list), c.text) << c.transcript;
}

TEST(SnippetMatchTest, SkipsShortTriggersAndEmptyTexts) {
  // One character, or punctuation only: never a trigger.
  EXPECT_FALSE(SnippetMatch::match("家", {snippet("家", "home")}));
  EXPECT_FALSE(SnippetMatch::match("插入家", {snippet("家", "home")}));
  EXPECT_FALSE(SnippetMatch::match("x", {snippet("X!", "x")}));
  EXPECT_FALSE(SnippetMatch::match("insert", {snippet("...", "dots")}));

  // An empty text is skipped; a later snippet with the same trigger still matches.
  const std::vector<Snippet> list = {snippet("sign off", ""), snippet("Sign-Off", "Best, Ann")};
  EXPECT_EQ(matchedText("sign off", list), "Best, Ann");

  // Equal normalised triggers: the earlier snippet wins, and it is returned whole.
  const std::vector<Snippet> twins = {snippet("Sign off", "first"), snippet("sign-off!", "second")};
  EXPECT_EQ(SnippetMatch::match("SIGN OFF", twins), twins[0]);

  // A bare prefix word is a whole utterance: it matches a trigger that is that word.
  EXPECT_EQ(matchedText("Insert.", {snippet("insert", "inserted")}), "inserted");
  EXPECT_EQ(matchedText("插入", {snippet("插入", "X")}), "X");
  EXPECT_FALSE(SnippetMatch::match("any", {}));
}

TEST(SnippetMatchTest, LongTranscriptsAreNoCall) {
  const std::vector<Snippet> list = {snippet("my address", "1 Main Street")};
  std::string longText;
  for (int i = 0; i < 50; ++i) longText += "我们明天讨论 my address 的事情。";
  EXPECT_FALSE(SnippetMatch::match(longText, list));
  // Punctuation and blanks do not count toward the length: still a call.
  EXPECT_EQ(matchedText(std::string(200, ' ') + "my address" + std::string(200, '!'), list), "1 Main Street");
  // Nor do decomposed accents that the comparison composes.
  const std::vector<Snippet> accented = {snippet("café crème", "order")};
  EXPECT_EQ(matchedText("cafe\u0301 cre\u0300me", accented), "order");
  // Four scalars that compose into one letter each (the most any letter takes), with a prefix word.
  const std::string decomposed = "\u03b1\u0313\u0300\u0345";  // ᾂ
  EXPECT_EQ(matchedText("Insert " + decomposed + decomposed, {snippet("\u1f82\u1f82", "greek")}), "greek");
  EXPECT_EQ(matchedText(std::string(300, '!') + "\u1f82\u1f82" + std::string(300, '?'),
                        {snippet(decomposed + " " + decomposed, "greek")}),
            "greek");
}

}  // namespace
}  // namespace sayloom
