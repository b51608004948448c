/*
 * Builds the prompt sent with a speech request and screens a server's reply for text nobody spoke.
 * sttPrompt spends a fixed cost budget, counted by promptCost, first on the optional example
 * sentence, then on terms (always leaving a reserve), then on the earlier text, which is cut from
 * its front until it fits. The screens compare texts through echoKey and count user-perceived
 * characters rather than bytes. screensAsSilence chains them: prompt echo, then wrong script, then
 * stripping subtitle-credit patterns that are compiled once into case-insensitive regexes.
 */
#include "audio/SpeechPrompt.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "core/EchoKey.h"
#include "platform/text/Regex.h"
#include "platform/text/Text.h"

namespace sayloom {
namespace {

// The mixed-language example: tells the server the speech is Mandarin in
// Simplified Chinese with English words left as spoken.
constexpr std::string_view kExampleSentence =
    "以下是普通话语音的简体中文转写，中间可能夹杂 English 单词，比如 Sayloom、Claude、bug、API，"
    "英文保持原样，不要翻译。我把这个 feature 的 bug 修好了，明天再 review 一下 code，然后 deploy。";

// Budget in promptCost units. Terms may not eat into the reserve, so the earlier text still has
// room after them.
constexpr int kPromptBudget = 200;
constexpr int kEarlierTextReserve = 40;
constexpr std::size_t kMaxTerms = 20;
constexpr std::size_t kEarlierTextCharacters = 120;
constexpr std::size_t kEarlierTextTrimStep = 10;
// An echo needs at least this many characters after echoKey. An echo of the prompt's tail needs
// the larger count below.
constexpr std::size_t kMinEchoCharacters = 8;
constexpr std::size_t kMinTailEchoCharacters = 20;
// After credits are removed, fewer characters than this count as silence.
constexpr std::size_t kSilenceBelowCharacters = 5;
// looksStuck needs more than this, so it fires on the third empty piece in a row.
constexpr int kMaxEmptyPiecesInARow = 2;

// One unit is about three bytes of UTF-8.
int promptCost(std::string_view text) { return static_cast<int>((text.size() + 2) / 3); }

// `text` without its first `n` user-perceived characters (text must be valid UTF-8).
std::string droppingGraphemes(const std::string& text, std::size_t n) {
  // Cutting after the byte length of the first n characters keeps a multi-byte character whole.
  return text.substr(Text::graphemePrefix(text, n).size());
}

// Computed once on first use, because isPromptEcho compares echo keys, not raw text.
const std::string& exampleKey() {
  static const std::string key = echoKey(kExampleSentence);
  return key;
}

// Compiled once, in the order subtitleCreditPatterns lists them, and reused for every reply.
const std::vector<Regex>& subtitleCreditRegexes() {
  static const std::vector<Regex> regexes = [] {
    std::vector<Regex> compiled;
    for (const std::string& pattern : SpeechPrompt::subtitleCreditPatterns())
      compiled.emplace_back(pattern, Regex::caseInsensitive);
    return compiled;
  }();
  return regexes;
}

// Tab through carriage return, NEL and every Unicode separator (Zs, Zl, Zp) end a piece in
// looksStuck.
bool isWhiteSpaceOrLineBreak(UChar32 c) {
  if (c >= 0x09 && c <= 0x0D) return true;
  if (c == 0x85) return true;
  return (U_GET_GC_MASK(c) & U_GC_Z_MASK) != 0;
}

}  // namespace

// Example: an example sentence costing E units leaves 200 − E. A 9-byte term costs 3 units and is
// taken only while budget − 40 > 3; it then uses 4 units, counting its separator.
std::string SpeechPrompt::sttPrompt(bool mixed, const std::vector<std::string>& terms, std::string_view previous) {
  const std::string_view example = mixed ? kExampleSentence : std::string_view();
  int budget = kPromptBudget - promptCost(example);

  std::string termsLine;
  // Only the first 20 terms are considered, even when later ones would fit.
  const std::size_t considered = std::min(terms.size(), kMaxTerms);
  for (std::size_t i = 0; i < considered; ++i) {
    const std::string term = Text::repairedUtf8(terms[i]);
    const int cost = promptCost(term);
    // A term that does not fit is skipped: a shorter one later may still fit.
    if (budget - kEarlierTextReserve <= cost) continue;
    budget -= cost + 1;
    // The label goes before the first accepted term, and later terms are joined by the ideographic
    // comma.
    termsLine += termsLine.empty() ? "术语：" : "、";
    termsLine += term;
  }

  const std::string whole = Text::repairedUtf8(previous);
  const std::size_t count = Text::graphemeCount(whole);
  // Keeps the last 120 characters of the earlier text, trimmed of surrounding whitespace.
  std::string earlier = Text::trimmingWhitespaceAndNewlines(
      count > kEarlierTextCharacters ? droppingGraphemes(whole, count - kEarlierTextCharacters) : whole);
  // Four more units come off. The earlier text is then cut ten characters at a time from its front
  // until it fits or is empty, which also happens when the budget went negative.
  budget -= 4;
  while (!earlier.empty() && promptCost(earlier) > budget) earlier = droppingGraphemes(earlier, kEarlierTextTrimStep);

  std::string prompt;
  const auto append = [&prompt](std::string_view part) {
    if (part.empty()) return;
    if (!prompt.empty()) prompt += '\n';
    prompt += part;
  };
  append(example);
  append(termsLine);
  // The label is added only in mixed mode; otherwise the earlier text stands alone on its line.
  if (!earlier.empty()) append(mixed ? "前文：" + earlier : earlier);
  // append skips empty parts, so with no example, no terms and no earlier text the prompt is
  // empty.
  return prompt;
}

bool SpeechPrompt::isPromptEcho(std::string_view reply, std::string_view prompt) {
  const std::string r = echoKey(reply);
  const std::size_t rLength = Text::graphemeCount(r);
  if (rLength < kMinEchoCharacters) return false;

  const std::string p = echoKey(prompt);
  const std::string& e = exampleKey();
  // When the prompt holds the example and the reply lies inside it, the reply is an echo if it
  // starts or ends the example, or covers at least half its characters. Failing that, a reply of
  // 20 or more characters that ends the prompt is still an echo.
  if (p.find(e) != std::string::npos && e.find(r) != std::string::npos) {
    if (e.starts_with(r) || e.ends_with(r) || 2 * rLength >= Text::graphemeCount(e)) return true;
    // A short piece from the middle of the example may still be a tail echo.
  }
  return rLength >= kMinTailEchoCharacters && p.ends_with(r);
}

// Only language settings starting with mixed, zh or en are screened by script; any other setting
// never is.
bool SpeechPrompt::isWrongScript(std::string_view reply, std::string_view language) {
  if (!language.starts_with("mixed") && !language.starts_with("zh") && !language.starts_with("en")) return false;

  std::size_t letters = 0;
  std::size_t expected = 0;
  Text::forEachScalar(reply, [&](UChar32 c, std::size_t, std::size_t) {
    if (!u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return;
    ++letters;
    // ASCII letters and ideographs count as expected; any other alphabetic character does not.
    if (c <= 0x7F || u_hasBinaryProperty(c, UCHAR_IDEOGRAPHIC)) ++expected;
  });
  // Example: 3 expected of 7 letters gives 6 < 7, so the script is wrong. A reply with no letters
  // is never wrong.
  return letters > 0 && 2 * expected < letters;
}

// Splits the reply on whitespace and counts runs of pieces that echoKey reduces to nothing.
bool SpeechPrompt::looksStuck(std::string_view reply) {
  int emptyInARow = 0;
  bool stuck = false;
  std::size_t pieceStart = 0;
  const auto endPiece = [&](std::size_t end) {
    // Once stuck is set it latches, so later non-empty pieces cannot clear it.
    if (stuck || end <= pieceStart) return;  // empty pieces do not count
    if (echoKey(reply.substr(pieceStart, end - pieceStart)).empty())
      ++emptyInARow;
    else
      emptyInARow = 0;
    stuck = emptyInARow > kMaxEmptyPiecesInARow;
  };
  Text::forEachScalar(reply, [&](UChar32 c, std::size_t start, std::size_t end) {
    if (!isWhiteSpaceOrLineBreak(c)) return;
    endPiece(start);
    pieceStart = end;
  });
  // The last piece has no whitespace after it, so it is closed here.
  endPiece(reply.size());
  return stuck;
}

const std::vector<std::string>& SpeechPrompt::subtitleCreditPatterns() {
  static const std::vector<std::string> patterns = {
      R"((\(中文\))?字幕由\s*amara\.org\s*社区提供)",
      R"(Subtitles by the amara\.org community)",
      "字幕(志愿者|校对|翻译|制作)",
      "请不吝点赞[^。！!]*",
      "优优独播剧场[^。！!]*",
      "YoYo Television Series Exclusive",
      "(谢谢|感谢)(大家)?(收看|观看)",
      "Thank(s| you) for watching[.!]?",
  };
  return patterns;
}

bool SpeechPrompt::screensAsSilence(std::string_view reply, std::string_view prompt, std::string_view language) {
  if (isPromptEcho(reply, prompt)) return true;
  if (isWrongScript(reply, language)) return true;

  // Removal only decides silence; a reply that passes is used with its credits.
  std::string stripped = Text::repairedUtf8(reply);
  bool changed = false;
  // Each pattern runs on the previous pattern's output, so the order matters where matches
  // overlap.
  for (const Regex& credit : subtitleCreditRegexes()) {
    std::string next = credit.replacingMatchesLiteral(stripped, "");
    if (next != stripped) {
      changed = true;
      stripped = std::move(next);
    }
  }
  // Silence only when some pattern removed text and fewer than 5 characters remain. A short reply
  // with no credits is never silenced here.
  return changed && Text::graphemeCount(echoKey(stripped)) < kSilenceBelowCharacters;
}

}  // namespace sayloom
