#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "audio/SpeechPrompt.h"
#include "platform/text/Regex.h"
#include "platform/text/Text.h"

namespace sayloom {
namespace {

const std::string kExample =
    "以下是普通话语音的简体中文转写，中间可能夹杂 English 单词，比如 Sayloom、Claude、bug、API，"
    "英文保持原样，不要翻译。我把这个 feature 的 bug 修好了，明天再 review 一下 code，然后 deploy。";

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// `count` different Han characters starting at U+4E00 + first, so slices are recognisable.
std::string hanRun(std::size_t first, std::size_t count) {
  std::string out;
  for (std::size_t i = first; i < first + count; ++i) {
    const char32_t c = static_cast<char32_t>(0x4E00 + i);
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// ---- Prompt ----

TEST(SpeechPromptSttPromptTest, AssemblesExampleTermsAndEarlierText) {
  struct Case {
    const char* name;
    bool mixed;
    std::vector<std::string> terms;
    std::string previous;
    std::string prompt;
  };
  const std::vector<Case> cases = {
      {"nothing", false, {}, "", ""},
      {"mixed alone", true, {}, "", kExample},
      {"whitespace-only earlier text", false, {}, " \n\t ", ""},
      // The terms line is Chinese whatever the language.
      {"terms, not mixed", false, {"Sayloom", "Kubernetes", "张伟"}, "", "术语：Sayloom、Kubernetes、张伟"},
      {"earlier text trimmed and bare when not mixed", false, {}, "\n  we shipped it.  \n", "we shipped it."},
      {"earlier text labelled when mixed", true, {}, "修好了", kExample + "\n前文：修好了"},
      {"all three in order", true, {"Claude"}, "deploy", kExample + "\n术语：Claude\n前文：deploy"},
      {"terms and bare earlier text", false, {"API"}, "next", "术语：API\nnext"},
  };
  for (const Case& c : cases) EXPECT_EQ(SpeechPrompt::sttPrompt(c.mixed, c.terms, c.previous), c.prompt) << c.name;
}

TEST(SpeechPromptSttPromptTest, UsesOnlyTheFirstTwentyTerms) {
  std::vector<std::string> terms;
  for (int i = 1; i <= 25; ++i) terms.push_back("t" + std::to_string(100 + i));
  std::string expected = "术语：t101";
  for (int i = 2; i <= 20; ++i) expected += "、t" + std::to_string(100 + i);
  // 25 three-letter terms would fit the budget easily; the cap is what stops them.
  EXPECT_EQ(SpeechPrompt::sttPrompt(false, terms, ""), expected);
}

TEST(SpeechPromptSttPromptTest, SkipsTermsThatDoNotFitAndKeepsTheReserve) {
  struct Case {
    const char* name;
    bool mixed;
    std::vector<std::string> terms;
    std::string prompt;
  };
  // Without the example the budget is 200, so a term must cost under 160 units.
  const std::string cost159(477, 'a');  // (477 + 2) / 3 = 159
  const std::string cost160(478, 'b');  // (478 + 2) / 3 = 160
  // With the example (82 units) the budget is 118: 80 Han characters (80 units) are too many.
  const std::string longHan = hanRun(0, 80);
  const std::vector<Case> cases = {
      {"just under the limit is taken", false, {cost159}, "术语：" + cost159},
      {"at the limit is skipped, the shorter next one taken", false, {cost160, "ok"}, "术语：ok"},
      // After 159 + 1 units, 40 remain: all of them are the reserve for earlier text.
      {"the reserve is never spent on terms", false, {cost159, "x"}, "术语：" + cost159},
      {"long term skipped in mixed mode", true, {longHan, "短词", "bug"}, kExample + "\n术语：短词、bug"},
  };
  for (const Case& c : cases) EXPECT_EQ(SpeechPrompt::sttPrompt(c.mixed, c.terms, ""), c.prompt) << c.name;
}

TEST(SpeechPromptSttPromptTest, EarlierTextKeepsTheLastCharactersThatFit) {
  struct Case {
    const char* name;
    bool mixed;
    std::string previous;
    std::string prompt;
  };
  const std::string ascii500 = repeated("0123456789", 38) + repeated("abcdefghij", 12);  // 380 + 120
  const std::string han500 = hanRun(0, 500);
  const std::string emoji = "👍🏽";  // one character of eight bytes
  const std::vector<Case> cases = {
      // 120 ASCII characters (40 units) fit the 196 units left.
      {"500 ASCII characters: the last 120", false, ascii500, repeated("abcdefghij", 12)},
      // 120 Han characters cost 120 units, more than the 114 beside the example:
      // 10 go from the front and the last 110 fit.
      {"500 Han characters beside the example", true, han500, kExample + "\n前文：" + hanRun(390, 110)},
      // Not mixed: the budget is 196, so 120 Han characters fit whole.
      {"500 Han characters without the example", false, han500, hanRun(380, 120)},
      // Characters are user-perceived: a toned emoji is one. 120 of them cost 320 units;
      // 10 at a time go until 70 (187 units) fit.
      {"emoji counted as characters", false, "a" + repeated(emoji, 120), repeated(emoji, 70)},
      // Trimming comes after the last 120 characters are taken.
      {"trailing white space inside the window", false, repeated("x", 130) + "  \n", repeated("x", 117)},
  };
  for (const Case& c : cases) EXPECT_EQ(SpeechPrompt::sttPrompt(c.mixed, {}, c.previous), c.prompt) << c.name;
}

TEST(SpeechPromptSttPromptTest, TermsShrinkWhatEarlierTextMayUse) {
  // 150 units of terms leave 200 - 151 - 4 = 45 units: 45 Han characters would fit,
  // but the text loses 10 at a time from the front, so 40 remain.
  const std::string term(448, 't');  // (448 + 2) / 3 = 150
  EXPECT_EQ(SpeechPrompt::sttPrompt(false, {term}, hanRun(0, 120)), "术语：" + term + "\n" + hanRun(80, 40));
}

TEST(SpeechPromptSttPromptTest, ReturnsValidUtf8ForIllFormedInput) {
  const std::string prompt = SpeechPrompt::sttPrompt(true, {std::string("a\xff")}, std::string("ok\xc3"));
  EXPECT_TRUE(Text::isValidUtf8(prompt));
  EXPECT_TRUE(prompt.starts_with(kExample));
}

// ---- Echo ----

TEST(SpeechPromptEchoTest, RecognisesRepeatedPromptText) {
  const std::string mixedPrompt = SpeechPrompt::sttPrompt(true, {"Claude"}, "");
  const std::string earlier = "我们今天讨论了项目的进度和下一步的计划安排以及预算";  // 25 characters
  const std::string plainPrompt = SpeechPrompt::sttPrompt(false, {"Sayloom"}, earlier);
  struct Case {
    const char* name;
    std::string reply;
    std::string prompt;
    bool echo;
  };
  const std::vector<Case> cases = {
      {"start of the example", "以下是普通话语音的简体中文转写。", mixedPrompt, true},
      {"end of the example", "然后 Deploy!", mixedPrompt, true},  // key "然后deploy", 8 characters
      {"the whole example", kExample, mixedPrompt, true},
      {"most of the example from the middle",
       "中间可能夹杂 English 单词，比如 Sayloom、Claude、bug、API，英文保持原样，不要翻译。我把这个 feature 的 bug 修好了",
       mixedPrompt, true},
      {"short piece from the middle", "英文保持原样，不要翻译", mixedPrompt, false},
      {"example text when the prompt carried none", "以下是普通话语音的简体中文转写", plainPrompt, false},
      {"tail of the earlier text", "讨论了项目的进度和下一步的计划安排以及预算。", plainPrompt, true},
      // Traditional characters reduce to the same key as the Simplified prompt.
      {"tail in Traditional characters", "討論了項目的進度和下一步的計劃安排以及預算", plainPrompt, true},
      {"19 characters of the tail", "了项目的进度和下一步的计划安排以及预算", plainPrompt, false},
      {"20 characters from the middle", "我们今天讨论了项目的进度和下一步的计划", plainPrompt, false},
      {"7 characters of the tail", "安排以及预算", plainPrompt, false},
      {"7 characters equal to a whole prompt", "abcdefg", "abcdefg", false},
      {"7 characters at the start of the example", "以下是普通话语", mixedPrompt, false},
      {"ordinary speech", "今天的会议改到下午三点钟开始", mixedPrompt, false},
      {"empty prompt", "我们今天讨论了项目的进度和下一步的计划安排以及预算", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(SpeechPrompt::isPromptEcho(c.reply, c.prompt), c.echo) << c.name;
}

// ---- Wrong script ----

TEST(SpeechPromptWrongScriptTest, ChecksHanAndLatinLanguagesOnly) {
  struct Case {
    std::string reply;
    std::string language;
    bool wrong;
  };
  const std::string kana = "こんにちは、元気ですか";  // 8 kana, 2 Han
  const std::vector<Case> cases = {
      {kana, "zh", true},
      {kana, "zh-Hant", true},
      {kana, "mixed", true},
      {kana, "en-US", true},
      {kana, "ja", false},
      {kana, "", false},
      {"Привет, мир", "en", true},
      {"Привет, мир", "ru", false},
      {"我们 fix 了这个 bug", "zh", false},
      {"12345，。!! 3.14", "zh", false},  // no letters at all
      {"", "zh", false},
      {"abかな", "zh", false},   // exactly half expected
      {"aかなか", "zh", true},   // a quarter expected
      {"café crème", "en", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SpeechPrompt::isWrongScript(c.reply, c.language), c.wrong) << c.reply << " / " << c.language;
}

// ---- Stuck ----

TEST(SpeechPromptStuckTest, NeedsThreePunctuationPiecesInARow) {
  struct Case {
    std::string reply;
    bool stuck;
  };
  const std::vector<Case> cases = {
      {"… … …", true},
      {"… …", false},
      {"… … word …", false},
      {"… word … …", false},
      {"so … … … then", true},
      {"……   ……\n……", true},         // repeated separators make no pieces
      {"…\u3000…\r\n…", true},           // ideographic space and line breaks separate too
      {"!!! ??? ... ", true},
      {"。。。。。。", false},            // one piece
      {"", false},
      {"   \n ", false},
      {"hello world again", false},
      {"👍 👍 👍", true},                // symbols only
  };
  for (const Case& c : cases) EXPECT_EQ(SpeechPrompt::looksStuck(c.reply), c.stuck) << c.reply;
}

TEST(SpeechPromptStuckTest, ReadsIllFormedBytesWithoutFailing) {
  EXPECT_TRUE(SpeechPrompt::looksStuck(std::string("\xff \xfe \xc3")));
  EXPECT_FALSE(SpeechPrompt::looksStuck(std::string("a\xff b")));
}

// ---- Credits and screening ----

TEST(SpeechPromptScreeningTest, CreditPatternsCompileAndMatchTheirLines) {
  const auto& patterns = SpeechPrompt::subtitleCreditPatterns();
  ASSERT_EQ(patterns.size(), 8u);
  const std::vector<std::string> lines = {
      "(中文)字幕由 Amara.org 社区提供", "Subtitles by the amara.org community", "字幕校对",
      "请不吝点赞 订阅 转发", "优优独播剧场——", "YoYo Television Series Exclusive", "感谢收看",
      "Thanks for watching!",
  };
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    const Regex regex(patterns[i], Regex::caseInsensitive);
    EXPECT_TRUE(regex.firstMatch(lines[i]).has_value()) << patterns[i];
  }
}

TEST(SpeechPromptScreeningTest, DecidesWhichRepliesCountAsSilence) {
  const std::string mixedPrompt = SpeechPrompt::sttPrompt(true, {}, "");
  struct Case {
    const char* name;
    std::string reply;
    std::string prompt;
    std::string language;
    bool silence;
  };
  const std::vector<Case> cases = {
      {"Chinese viewing thanks", "谢谢大家观看", "", "zh", true},
      {"viewing thanks with punctuation", "谢谢大家观看。", mixedPrompt, "mixed", true},
      {"credit plus a real sentence", "Thank you for watching! Today we fixed the login bug.", "", "en", false},
      {"credit matched in any case", "THANK YOU FOR WATCHING", "", "en", true},
      {"English credit", "Thanks for watching.", "", "en", true},
      {"community credit line", "(中文)字幕由Amara.org社区提供", "", "zh", true},
      {"community credit with spaces", "字幕由 amara.org 社区提供", "", "zh", true},
      {"English community credit", "Subtitles by the Amara.org community", "", "en", true},
      {"dot in the domain is literal", "字幕由amaraXorg社区提供", "", "zh", false},
      {"like-and-subscribe line", "请不吝点赞 订阅 转发 打赏支持明镜与点点栏目", "", "zh", true},
      {"two credits together", "优优独播剧场——YoYo Television Series Exclusive", "", "zh", true},
      {"credit and a name under five characters", "字幕志愿者 李宗盛", "", "zh", true},
      {"credit and enough words", "谢谢观看 我们下次再见面吧", "", "zh", false},
      // No credit matched: short replies are speech, not silence.
      {"one character", "好", "", "zh", false},
      {"short English", "ok", "", "en", false},
      {"punctuation only", "。", "", "zh", false},
      {"prompt echo", "以下是普通话语音的简体中文转写", mixedPrompt, "mixed", true},
      {"wrong script", "こんにちは、元気ですか", "", "zh", true},
      {"kana where Japanese is expected", "こんにちは、元気ですか", "", "ja", false},
      {"ordinary speech", "明天下午三点开会", mixedPrompt, "mixed", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SpeechPrompt::screensAsSilence(c.reply, c.prompt, c.language), c.silence) << c.name;
}

TEST(SpeechPromptScreeningTest, GivesTheSameAnswersFromManyThreadsAtOnce) {
  // First use builds the example key and the compiled patterns; all threads race for it.
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (std::size_t t = 0; t < wrong.size(); ++t) {
    threads.emplace_back([&wrong, t] {
      const std::string prompt = SpeechPrompt::sttPrompt(true, {"bug"}, "前面的话");
      for (int i = 0; i < 50; ++i) {
        if (!SpeechPrompt::screensAsSilence("谢谢大家观看", prompt, "zh")) ++wrong[t];
        if (!SpeechPrompt::isPromptEcho("以下是普通话语音的简体中文转写", prompt)) ++wrong[t];
        if (SpeechPrompt::screensAsSilence("明天下午三点开会", prompt, "zh")) ++wrong[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int count : wrong) EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace sayloom
