/*
 * Checks EditLearning, which compares a pasted text with the user's edited version and returns the
 * heard/meant term pairs worth remembering. The parameterized table drives pairs() end to end over
 * English, Chinese, punctuation, quoting, size and rewrite cases. The later tests pin three
 * smaller functions on their own. tokens() cuts text into pieces that rejoin to the input, spans()
 * groups differing token stretches with the shared token after them, and isPlausiblePair() accepts
 * or rejects one candidate pair. No state is shared between tests.
 */
#include "cleanup/EditLearning.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sayloom {
namespace {

using Pair = EditLearning::Pair;
using Pairs = std::vector<Pair>;
using Tokens = std::vector<std::string>;

// Concatenates s the given number of times; zero or a negative count gives an empty string. The
// large cases use it to land exactly on token limits: repeated("word ", 199) is 199 words each
// followed by a blank, which is 398 tokens.
std::string repeated(const std::string& s, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += s;
  return out;
}

// One table row. name becomes the test's suffix, and expected is compared as a whole vector, so
// both the order and the number of pairs matter.
struct EditCase {
  const char* name;
  std::string pasted;
  std::string edited;
  Pairs expected;
};

class EditPairs : public ::testing::TestWithParam<EditCase> {};

// The failure message prints both texts, because the row name alone does not show which input
// broke.
TEST_P(EditPairs, LearnsOnlyVocabularyFixes) {
  const EditCase& c = GetParam();
  EXPECT_EQ(EditLearning::pairs(c.pasted, c.edited), c.expected) << c.pasted << " -> " << c.edited;
}

// Worked limits in the table: in the ten-word row, "eta" to "Etaa" is not learned because an ASCII
// heard term needs four characters, so four changes give three pairs, and a fifth change makes the
// whole edit count as a rewrite that teaches nothing. The same holds for ten Han tokens: four
// changed tokens give one pair and five give none. Of the last two rows, the first has 199 × 2 + 2
// = 400 tokens and is still compared, while the second has 200 × 2 + 1 = 401 tokens and is
// skipped.
INSTANTIATE_TEST_SUITE_P(
    Edits, EditPairs,
    ::testing::Values(
        EditCase{"TwoWordsBecomeOne", "we use cube control daily", "we use kubectl daily",
                 {{"cube control", "kubectl"}}},
        EditCase{"OneWordRespelled", "we keep sequel files", "we keep SQL files", {{"sequel", "SQL"}}},
        EditCase{"ChineseNameToLatin", "call 阿吉尔 today", "call Agile today", {{"阿吉尔", "Agile"}}},
        EditCase{"ParticleSwapIsGrammar", "我在线上", "我再线上", {}},
        EditCase{"PolyphoneLearnedWithNextCharacter", "请转发给他", "请转达给他", {{"发给", "达给"}}},
        EditCase{"ParticleOnTheUserSideIsGrammar", "我们用克劳德写代码", "我们用克劳的写代码", {}},
        EditCase{"DifferentReadingIsNotAMishearing", "他去北京玩", "他去南京玩", {}},
        EditCase{"HomophoneLearned", "请看附件内容", "请看复件内容", {{"附件", "复件"}}},
        EditCase{"SingleHanAtTheEndHasNoNextToken", "请转发", "请转达", {}},
        // Sentence punctuation the edit adds or drops next to the fix is not part of the term.
        EditCase{"FullStopAddedAfterTheFix", "we use cube control", "we use kubectl.", {{"cube control", "kubectl"}}},
        EditCase{"FullStopDroppedAfterTheFix", "every day we use cube control.", "every day we use kubectl", {{"cube control", "kubectl"}}},
        EditCase{"CommaSwappedForAFullStop", "every day we use cube control, ok", "every day we use kubectl. ok",
                 {{"cube control", "kubectl"}}},
        EditCase{"QuestionMarkAndBlank", "did you try cube control", "did you try kubectl ?",
                 {{"cube control", "kubectl"}}},
        EditCase{"ChineseFullStopAdded", "我们每天都用cube control", "我们每天都用kubectl。", {{"cube control", "kubectl"}}},
        EditCase{"CommaAddedBeforeTheFix", "so as I said cube control is here", "so as I said, kubectl is here", {{"cube control", "kubectl"}}},
        EditCase{"PunctuationInsideTheTermStays", "open node js files", "open node.js files", {}},
        EditCase{"SymbolsThatArePartOfTheTermStay", "we write see sharp daily", "we write C# daily",
                 {{"see sharp", "C#"}}},
        // Quotes and brackets around the whole term on one side only are the sentence's.
        EditCase{"QuotesRemovedWhileFixing", "every day we use \"cube control\" at work", "every day we use kubectl at work",
                 {{"cube control", "kubectl"}}},
        EditCase{"QuotesAddedWhileFixing", "every day we use cube control at work", "every day we use \u201ckubectl\u201d at work",
                 {{"cube control", "kubectl"}}},
        EditCase{"ChineseQuotesRemovedWhileFixing", "我们每天都用\u201c克劳德\u201d写代码", "我们每天都用Claude写代码",
                 {{"克劳德", "Claude"}}},
        EditCase{"BracketsAddedWhileFixing", "我们每天都用克劳德写代码", "我们每天都用\u300aClaude\u300b写代码",
                 {{"克劳德", "Claude"}}},
        EditCase{"BracketAfterASingleHanFixLeavesNoStrayMark", "我最近在读三替这本书", "我最近在读\u300a三体\u300b这本书", {}},
        EditCase{"QuotesKeptWhenBothSidesHaveThem", "we use \"cube\" and \"sequel\" daily at work",
                 "we use \"kube\" and \"SQL\" daily at work", {{"cube", "kube"}, {"sequel", "SQL"}}},
        EditCase{"BracketsPairedInsideTheTermStay", "call the fetch all function now please", "call the fetchAll() function now please",
                 {{"fetch all", "fetchAll()"}}},
        EditCase{"LeadingDotOfATermStays", "we build it with dot net every day", "we build it with .NET every day",
                 {{"dot net", ".NET"}}},
        EditCase{"LeadingDotBeforeABlankIsTheSentences", "so that is it cube control runs", "so that is it. kubectl runs",
                 {{"cube control", "kubectl"}}},
        EditCase{"SingleHanFixWithAddedPunctuation", "请看附件内容", "请看复，件内容", {}},
        EditCase{"NumbersAreNotVocabulary", "in 2024 we", "in 2025 we", {}},
        EditCase{"UnchangedTextTeachesNothing", "same text here", "same text here", {}},
        EditCase{"PureInsertionTeachesNothing", "we use kubectl", "we use kubectl daily", {}},
        EditCase{"PureRemovalTeachesNothing", "we use kubectl daily", "we use kubectl", {}},
        EditCase{"EmptySideTeachesNothing", "", "kubectl", {}},
        EditCase{"FourScatteredFixes", "alpha beta gamma delta epsilon zeta eta theta iota kappa",
                 "Alpha beta Gamma delta Epsilon zeta Etaa theta iota kappa",
                 {{"alpha", "Alpha"}, {"gamma", "Gamma"}, {"epsilon", "Epsilon"}}},
        EditCase{"FiveScatteredFixesAreARewrite", "alpha beta gamma delta epsilon zeta eta theta iota kappa",
                 "Alpha beta Gamma delta Epsilon zeta Etaa theta Iota kappa", {}},
        EditCase{"FourOfTenTokensChanged", "春夏秋冬东南西北左右", "春夏甲乙丙丁西北左右",
                 {{"秋冬东南", "甲乙丙丁"}}},
        EditCase{"FiveOfTenTokensChangedIsTooMuch", "春夏秋冬东南西北左右", "春夏甲乙丙丁戊北左右", {}},
        EditCase{"FourHundredTokensStillCompared", repeated("word ", 199) + "cube ", repeated("word ", 199) + "kube ",
                 {{"cube", "kube"}}},
        EditCase{"MoreThanFourHundredTokensIgnored", repeated("word ", 200) + "cube",
                 repeated("word ", 200) + "kube", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ASCII words, including inner apostrophes, hyphens and underscores, stay whole. Every other
// character becomes its own token, whether Han, punctuation, a blank, a non-ASCII letter such as
// é, or the typographic apostrophe. An emoji with its skin-tone modifier counts as one token, and
// so does CR LF.
TEST(EditLearningTokens, CutTextIntoAsciiWordsAndSingleCharacters) {
  struct Case {
    std::string text;
    Tokens expected;
  };
  const Case cases[] = {
      {"Hello, 世界 it's", {"Hello", ",", " ", "世", "界", " ", "it's"}},
      {"it\u2019s", {"it", "\u2019", "s"}},  // a typographic apostrophe is not a word character
      {"e-mail snake_case", {"e-mail", " ", "snake_case"}},
      {"caf\u00e9 👍🏽!", {"caf", "\u00e9", " ", "👍🏽", "!"}},
      {"a\r\nb", {"a", "\r\n", "b"}},
      {"", {}},
  };
  // Besides the exact split, each case checks that the tokens join back to the input byte for
  // byte. Nothing may be dropped or rewritten when text is cut.
  for (const Case& c : cases) {
    Tokens tokens = EditLearning::tokens(c.text);
    EXPECT_EQ(tokens, c.expected) << c.text;
    std::string joined;
    for (const auto& t : tokens) joined += t;
    EXPECT_EQ(joined, c.text);
  }
}

// Token trace: "we use cube control daily" gives 9 tokens and "we use kubectl daily" gives 7. The
// blank between "cube" and "control" sits between two changed tokens and is taken into one span
// rather than splitting it in two. The blank before "daily" ends up on both sides, and nextShared
// is the first shared token after the stretch.
TEST(EditLearningSpans, BlankGapBetweenTwoChangesIsAbsorbed) {
  const auto spans = EditLearning::spans(EditLearning::tokens("we use cube control daily"),
                                         EditLearning::tokens("we use kubectl daily"));
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].a, (Tokens{"cube", " ", "control", " "}));
  EXPECT_EQ(spans[0].b, (Tokens{"kubectl", " "}));
  EXPECT_EQ(spans[0].nextShared, "daily");

  // "new york" -> "New York": one stretch, not two; at the end there is no next token.
  const auto city = EditLearning::spans(EditLearning::tokens("to new york"), EditLearning::tokens("to New York"));
  ASSERT_EQ(city.size(), 1u);
  EXPECT_EQ(city[0].a, (Tokens{"new", " ", "york"}));
  EXPECT_EQ(city[0].b, (Tokens{"New", " ", "York"}));
  // The change reaches the end of the text, so no shared token follows and nextShared is empty
  // rather than an empty string.
  EXPECT_EQ(city[0].nextShared, std::nullopt);

  // Gaps are absorbed one after another: three respelled words are one stretch.
  const auto three =
      EditLearning::spans(EditLearning::tokens("to new york city"), EditLearning::tokens("to New York City"));
  ASSERT_EQ(three.size(), 1u);
  EXPECT_EQ(three[0].a, (Tokens{"new", " ", "york", " ", "city"}));
  EXPECT_EQ(three[0].b, (Tokens{"New", " ", "York", " ", "City"}));

  // A line end is not a blank gap.
  EXPECT_EQ(EditLearning::spans(EditLearning::tokens("aaaa\nbbbb"), EditLearning::tokens("AAAA\nBBBB")).size(), 2u);
}

// Boundaries pinned here: a heard term made of three ASCII characters fails and a two-word one
// passes, while a single Han character fails and two pass. For a two-character heard term, 12
// characters of meant pass and 13 fail. For "hello world", 40 pass and 41 fail. A heard term of 24
// characters passes and 25 fails. A newline in meant, an empty side, identical text and
// canonically equal text (composed é against e plus a combining accent) are all rejected.
TEST(EditLearningPlausible, GuardsEveryStoredPair) {
  struct Case {
    std::string heard, meant;
    bool expected;
  };
  const Case cases[] = {
      {"teh", "the", false},                   // ASCII heard needs four characters
      {"gpt", "GPT", false},
      {"gpt four", "GPT-4", true},
      {"北京", "Beijing", true},               // non-ASCII heard needs two
      {"北", "Beijing", false},
      {"北京", repeated("x", 12), true},       // meant at most 4 x 3
      {"北京", repeated("x", 13), false},
      {"hello world", repeated("x", 40), true},
      {"hello world", repeated("x", 41), false},
      {"hello world", "hello\nworld", false},
      {repeated("a", 24), "b", true},
      {repeated("a", 25), "b", false},
      {"", "word", false},
      {"word", "", false},
      {"same", "same", false},
      {"caf\u00e9", "cafe\u0301", false},      // canonically equal
  };
  // Each case prints both strings, since the boundary rows differ only in length.
  for (const Case& c : cases) {
    EXPECT_EQ(EditLearning::isPlausiblePair(c.heard, c.meant), c.expected) << c.heard << " / " << c.meant;
  }
}

}  // namespace
}  // namespace sayloom
