#include "cleanup/Punctuation.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "platform/text/Regex.h"
#include "platform/text/Text.h"

namespace sayloom {
namespace {

// One replacement over the whole text. Each pass costs a conversion of the
// text, so a rule is skipped when the text lacks every piece that any of its
// matches must contain (`needs`; empty: always run).
struct Rule {
  Regex pattern;
  std::string replacement;  // a template: $1 inserts the first group
  std::vector<std::string_view> needs;

  void apply(std::string& text) const {
    if (!needs.empty() && std::none_of(needs.begin(), needs.end(), [&text](std::string_view piece) {
          return text.find(piece) != std::string::npos;
        }))
      return;
    text = pattern.replacingMatches(text, replacement);
  }
};

struct RuleSource {
  const char* pattern;
  const char* replacement;
  std::vector<std::string_view> needs;
};

std::vector<Rule> makeRules(const std::vector<RuleSource>& sources) {
  std::vector<Rule> rules;
  for (const RuleSource& source : sources) rules.push_back(Rule{Regex(source.pattern), source.replacement, source.needs});
  return rules;
}

const std::vector<std::string_view> kAnyComma{"，", ",", "、"};
const std::vector<std::string_view> kAnyBlank{" ", "\t"};

const std::vector<Rule>& commaRules() {
  static const std::vector<Rule> rules = makeRules({
      {R"([﹐﹑､])", "，", {"﹐", "﹑", "､"}},
      {R"((?<![A-Za-z0-9])\s*(?:…+|\.{3,}|。{2,})\s*|\s*(?:…+|\.{3,}|。{2,})\s*(?![A-Za-z0-9]))", "，",
       {"…", "...", "。。"}},
      {R"(([.!?;:])[ \t]*[,，、]*，[，,、 \t]*)", "$1 ", {"，"}},
      {R"([，,、](?:\s*[，,、])+)", "，", kAnyComma},
      {R"([，,、]\s*([。！？!?；;：:]))", "$1", kAnyComma},
      {R"(([。！？；：])[ \t]*[，,、]+[ \t]*)", "$1", kAnyComma},
      {R"((?m)^\s*[，,、]\s*)", "", kAnyComma},
  });
  return rules;
}

// ASCII marks and their full-width counterparts; the first three also
// convert before a Han character.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kFullWidth{{
    {",", "，"}, {"?", "？"}, {"!", "！"}, {":", "："}, {";", "；"},
}};
constexpr std::size_t kConvertBeforeHan = 3;

const std::vector<Rule>& hanRules() {
  static const std::vector<Rule> rules = [] {
    std::vector<Rule> list;
    for (std::size_t i = 0; i < kFullWidth.size(); ++i) {
      const auto& [ascii, full] = kFullWidth[i];
      const std::string mark = Regex::escapedPattern(ascii);
      list.push_back(Rule{Regex(R"((?<=\p{Han})[ \t]*)" + mark + R"([ \t]*)"), std::string(full), {ascii}});
      if (i < kConvertBeforeHan)
        list.push_back(Rule{Regex(R"([ \t]*)" + mark + R"([ \t]*(?=\p{Han}))"), std::string(full), {ascii}});
    }
    auto rest = makeRules({
        {R"((?<=\p{Han})\.(?=[ \t]*(?:\p{Han}|$|\n)))", "。", {"."}},
        {R"(([，。！？；：、])[ \t]+)", "$1", kAnyBlank},
        {R"([ \t]+([，。！？；：、]))", "$1", kAnyBlank},
        {R"((?<=\p{Han})[ \t]+(?=\p{Han}))", "", kAnyBlank},
    });
    for (auto& rule : rest) list.push_back(std::move(rule));
    return list;
  }();
  return rules;
}

const Regex& anyHan() {
  static const Regex re(R"(\p{Han})");
  return re;
}

// Skipped rules leave the text as it came; repairing it first keeps the
// result what running every rule (each reads U+FFFD for bad bytes) gives.
std::string validUtf8(std::string_view text) {
  return Text::isValidUtf8(text) ? std::string(text) : Text::repairedUtf8(text);
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The last character is `mark` on its own: a prepended sign (U+0600 and the
// like) joins the mark into one character with it.
bool lastCharacterIs(std::string_view s, std::string_view mark) {
  if (!endsWith(s, mark)) return false;
  return Text::graphemePrefix(s, Text::graphemeCount(s) - 1).size() == s.size() - mark.size();
}

}  // namespace

const std::set<std::string, std::less<>>& sentenceAbbreviations() {
  static const std::set<std::string, std::less<>> words{
      "dr",   "mr",   "mrs", "ms",  "jr",  "sr",  "inc", "ltd", "etc", "vs",
      "approx", "dept", "corp", "prof", "sept", "assn", "univ", "misc", "jan", "feb",
      "mar",  "apr",  "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  return words;
}

bool isShortFinalItem(std::string_view text) {
  static const Regex han(R"(^\p{Han}{1,2}$)");
  static const Regex word(R"(^[A-Za-z][A-Za-z0-9]+$)");
  if (han.firstMatch(text)) return true;
  if (!word.firstMatch(text)) return false;
  return !sentenceAbbreviations().contains(Text::lowercased(text));
}

std::string trimDanglingPunctuation(std::string_view text, bool dropFinalPeriod) {
  std::string s = Text::trimmingWhitespaceAndNewlines(text);
  if (!dropFinalPeriod) return s;

  for (;;) {
    std::size_t cut = 0;
    for (std::string_view comma : {"，", ",", "、"}) {
      if (lastCharacterIs(s, comma)) cut = comma.size();
    }
    if (cut == 0) break;
    s.resize(s.size() - cut);
    s = Text::trimmingWhitespace(s);
  }

  for (std::string_view period : {"。", "."}) {
    if (lastCharacterIs(s, period)) {
      const std::string_view rest = std::string_view(s).substr(0, s.size() - period.size());
      if (isShortFinalItem(rest)) s.resize(rest.size());
      break;
    }
  }
  return s;
}

std::string normalizeCJKSpacing(std::string_view text) {
  std::string s = validUtf8(text);
  if (!anyHan().firstMatch(s)) {
    static const std::vector<Rule> latin = makeRules({{R"([ \t]*，[ \t]*)", ", ", {"，"}}});
    latin.front().apply(s);
    // No blank before a line break.
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s.compare(i, 3, ", \n") == 0) {
        out += ",\n";
        i += 2;
      } else {
        out += s[i];
      }
    }
    return out;
  }
  for (const Rule& rule : hanRules()) rule.apply(s);
  return s;
}

std::string normalizePunctuation(std::string_view text, bool dropFinalPeriod) {
  std::string s = validUtf8(text);
  for (const Rule& rule : commaRules()) rule.apply(s);
  s = normalizeCJKSpacing(s);
  return trimDanglingPunctuation(s, dropFinalPeriod);
}

}  // namespace sayloom
