/*
 * Checks that SpokenURL::normalize turns dictated hosts, paths and email addresses into written
 * form, and that it agrees with a plain reference in namespace plain. The reference works in three
 * passes. First it finds runs of letters and digits joined by a spoken "dot" or "点" and writes
 * each accepted run as a lowercase host. Then, for each host it found, it joins the separator
 * words around that host into a path. Last, it writes email addresses that follow a cue word or
 * sit around "艾特". Each pass gathers all of its whole-text matches first and then replaces them
 * from the last to the first. The comparison test runs both versions over many awkward inputs:
 * Unicode blanks, letters that fold to ASCII, and invalid UTF-8.
 */
#include "cleanup/SpokenURL.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/text/IcuString.h"
#include "platform/text/Regex.h"
#include "platform/text/Text.h"

namespace sayloom {
namespace {

// One dictated input and the exact text that normalize must return for it.
struct Case {
  std::string spoken;
  std::string written;
};

// Streams the spoken text with a failing expectation, so the report names the case that failed.
void expectAll(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(SpokenURL::normalize(c.spoken), c.written) << c.spoken;
}

// "example点com" is rewritten because "com" is among the endings accepted after 点, while "example
// dot io" is rewritten because "io" is in the longer list used after the spoken "dot".
TEST(SpokenURLTest, WritesSpokenHostsAndPaths) {
  expectAll({
      {"go to example dot com slash docs", "go to example.com/docs"},
      {"https colon slash slash Example Dot COM", "https://example.com"},
      {"see docs dot example dot io slash api slash v2 now", "see docs.example.io/api/v2 now"},
      {"打开example点com斜杠docs", "打开example.com/docs"},
      {"example点com", "example.com"},
      {"example点io", "example点io"},  // io is no ending spoken with 点
      {"example dot io", "example.io"},
      {"my-site dot com", "my-site.com"},
      {"my dash site dot com", "my-site.com"},
      {"open example dot com and example dot com slash a", "open example.com and example.com/a"},
  });
}

// In the reference, "the dot com" is rejected because its first label "the" is a non-host word,
// and "hundred dot com" for the same reason. "3 dot 5" is rejected because "5" is no known ending.
// "example.com" holds no spoken dot, so no host is collected and the path pass never runs.
TEST(SpokenURLTest, LeavesWhatIsNoSpokenHost) {
  expectAll({
      {"3 dot 5 percent", "3 dot 5 percent"},
      {"the dot com era", "the dot com era"},
      {"three hundred dot com", "three hundred dot com"},
      {"example.com slash docs", "example.com slash docs"},  // written, not spoken: no path pass
      {"a dot in the text", "a dot in the text"},
      {"", ""},
      {"今天天气很好，我们去公园。", "今天天气很好，我们去公园。"},
      {"version 2.5 is out", "version 2.5 is out"},
  });
}

// The email pass needs a cue word such as "email", "address" or "邮箱", or the Chinese "艾特" between
// the parts. The local part is checked against a pronoun list after lowercasing, so "them at
// example.com" keeps its "at".
TEST(SpokenURLTest, WritesCuedAndChineseEmailAddresses) {
  expectAll({
      {"my email is sales dot team at example dot com", "my email is sales.team@example.com"},
      {"sales dot team at example dot com", "sales dot team at example.com"},  // no cue word
      {"email them at example dot com", "email them at example.com"},          // a pronoun is no local part
      {"sales team 艾特 example dot com", "sales team@example.com"},
      {"邮箱是 ann at example dot com", "邮箱是 ann@example.com"},
      {"E-Mail: Ann at Example Dot Com", "E-Mail: Ann@example.com"},
      {"my address is ann at example.org", "my address is ann@example.org"},
      {"ann 艾特 example dot cn", "ann@example.cn"},
      {"ann 艾特 example", "ann 艾特 example"},  // the domain must be written and end in a known ending
  });
}

// The cases here depend on context outside a cue word's immediate stretch: a Han character before
// "slash" removes the word boundary, and "ſ" folds to "s" under case-insensitive matching.
TEST(SpokenURLTest, SearchesOfLongTextsSeeTheWholeText) {
  expectAll({
      // A Han character is a word character: "slash" right after it is no separator.
      {"中slash example dot com", "中slash example.com"},
      // "ſ" matches "s" when case is ignored.
      {"go to example dot com ſlash docs", "go to example.com/docs"},
      {"打开 example dot com slash a，邮箱是 ann at example dot com；或者 docs dot example dot io slash b dash c。",
       "打开 example.com/a，邮箱是 ann@example.com；或者 docs.example.io/b-c。"},
      {"EMAIL: ann at example dot com, mail to bob at example dot com", "EMAIL: ann@example.com, mail to bob@example.com"},
  });
}

// A joined path can only run through separator words, each with an optional word of letters,
// digits or underscores in front of it.
TEST(SpokenURLTest, ManySeparatorWordsBeforeAHostStayCheap) {
  // Each "slash dash" may be read two ways; trying every reading before giving
  // up would take ages here.
  std::string many;
  // 40 repetitions give 80 separator words in front of the host.
  for (int i = 0; i < 40; ++i) many += "slash dash ";
  // "zzz" is followed by a plain blank and then the host, with no separator word between them, so
  // no path can reach back past it. Only "example dot com" is rewritten, and the separator words
  // before it stay as words.
  EXPECT_EQ(SpokenURL::normalize(many + "zzz example dot com"), many + "zzz example.com");
  std::string joined;
  for (int i = 0; i < 40; ++i) joined += "/-";
  // Without "zzz", all 80 separator words chain straight into the host. Each "slash" becomes "/"
  // and each "dash" becomes "-", and the blanks around them are absorbed, so the result is "/-"
  // repeated 40 times followed by "example.com".
  EXPECT_EQ(SpokenURL::normalize(many + "example dot com"), joined + "example.com");
}

// Each helper also works alone: joinPaths is given the host directly, text without that host comes
// back unchanged, and rewriteEmails accepts a domain that is already written.
TEST(SpokenURLTest, HelpersWorkOnTheirOwn) {
  EXPECT_EQ(SpokenURL::joinPaths("example.com", "http colon slash slash example.com slash a dash b"),
            "http://example.com/a-b");
  EXPECT_EQ(SpokenURL::joinPaths("example.com", "nothing here"), "nothing here");
  EXPECT_EQ(SpokenURL::rewriteEmails("mail to bob at example.com"), "mail to bob@example.com");
}

// The three passes done plainly: whole-text searches, matches replaced from
// the last to the first. The searches limited to stretches around cue words
// must give exactly this.
namespace plain {

// Every reference expression ignores case, so "DOT", "Slash" and "ſlash" match like their
// lowercase forms.
constexpr auto kCase = Regex::caseInsensitive;

// The text is converted to an ICU UnicodeString because replace takes UTF-16 offsets, and the
// match ranges are used as such offsets. Going from the last match to the first keeps the ranges
// of the matches not yet replaced valid, since each replacement only shifts the text after it.
// When edit returns nullopt, the match is left as it was.
std::string replaceBackwards(const std::string& text, const std::vector<RegexMatch>& found,
                             const std::function<std::optional<std::string>(const RegexMatch&)>& edit) {
  icu::UnicodeString u = icustring::toUnicode(text);
  for (auto m = found.rbegin(); m != found.rend(); ++m) {
    if (const auto with = edit(*m))
      u.replace(static_cast<int32_t>(m->range().location), static_cast<int32_t>(m->range().length),
                icustring::toUnicode(*with));
  }
  return icustring::toUtf8(u);
}

// An optional group that took part in no match reads as "". The at() call throws if the group
// index is beyond the expression's groups.
std::string group(const RegexMatch& m, std::size_t g) { return m.groups.at(g) ? m.groups[g]->text : ""; }

// Endings accepted after an English "dot"; a host whose last label is not in this set is left as
// words.
const std::set<std::string> kEndings{"com", "org", "net", "edu", "gov", "mil", "int", "io", "dev", "app", "ai", "co",
                                     "me", "info", "biz", "tech", "xyz", "cc", "tv", "gg", "ly", "sh", "so", "to",
                                     "ca", "us", "uk", "cn", "jp", "kr", "tw", "hk", "sg", "au", "nz", "in", "de",
                                     "fr", "es", "it", "nl", "se", "ch", "eu", "ru", "br"};

// Builds labels joined by literal periods, then a final period, then one of the endings, then a
// word boundary. Because std::set yields "co" before "com", the boundary is what makes
// "example.com" take "com": "co" followed by "m" fails \b, so the alternation backtracks to the
// next ending.
std::string domain() {
  std::string p = R"([A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.(?:)";
  for (const std::string& e : kEndings) p += e + "|";  // std::set: code-point order
  // Turns the trailing "|" left by the loop into the ")" that closes the group opened at the
  // start.
  p.back() = ')';
  return p + R"(\b)";
}

// Matches a written period, the word "dot" or "点", together with the blanks around it, so a single
// "." can replace all of it.
const Regex kDot(R"(\s*(?:\.|(?:\bdot\b|点))\s*)", kCase);

std::string joinPaths(const std::string& host, const std::string& text) {
  const std::string sep = R"(\s*(?:\bslash\b|斜杠|斜线|\bcolon\b|冒号|\bdash\b|横杠|横线|杠)\s*)";
  const Regex around("(?:[A-Za-z0-9_]*" + sep + ")*" + Regex::escapedPattern(host) + "(?:" + sep + "[A-Za-z0-9_]*)*",
                     kCase);
  return replaceBackwards(text, around.matches(text), [](const RegexMatch& m) -> std::optional<std::string> {
    std::string piece = m.text();
    piece = Regex(R"(\s*(?:\bslash\b|斜杠|斜线)\s*)", kCase).replacingMatchesLiteral(piece, "/");
    piece = Regex(R"(\s*(?:\bcolon\b|冒号)\s*)", kCase).replacingMatchesLiteral(piece, ":");
    return Regex(R"(\s*(?:\bdash\b|横杠|横线|杠)\s*)", kCase).replacingMatchesLiteral(piece, "-");
  });
}

// Invalid UTF-8 is repaired first, so the regex and ICU steps always see well-formed text.
std::string normalize(const std::string& input) {
  const std::string text = Text::repairedUtf8(input);
  // A candidate is at least two alphanumeric runs joined by a spoken dot, 点 or a period, and it
  // may not touch further ASCII letters or digits on either side.
  const Regex candidates(R"((?<![A-Za-z0-9])[A-Za-z0-9]+(?:(?:\s*\bdot\b\s*|点|\.)[A-Za-z0-9]+)+(?![A-Za-z0-9]))",
                         kCase);
  std::set<std::string> hosts;
  std::string s = replaceBackwards(text, candidates.matches(text), [&](const RegexMatch& m) -> std::optional<std::string> {
    const std::string& c = m.text();
    // A run joined only by written periods, such as "2.5" or "example.com", is kept as it stands.
    if (!Regex(R"((?:\bdot\b|点))", kCase).firstMatch(c)) return std::nullopt;
    // All dot forms are collapsed to "." and the result is lowercased, so "Example Dot COM" gives
    // "example.com".
    const std::string host = Text::lowercased(kDot.replacingMatchesLiteral(c, "."));
    std::vector<std::string> labels;
    // Empty labels from doubled periods are dropped before the first and last labels are checked.
    for (const std::string& piece : Regex(R"(\.)").split(host))
      if (!piece.empty()) labels.push_back(piece);
    const std::set<std::string> chinese{"com", "cn", "net", "org", "edu", "gov"};
    const std::set<std::string> nonHost{"the", "a", "an", "this", "that", "of", "and", "or",
                                        "hundred", "thousand", "million", "billion", "trillion"};
    // If 点 appears anywhere in the candidate, only the short ending list applies, which is why
    // "example点io" is not rewritten.
    const auto& endings = c.find("点") != std::string::npos ? chinese : kEndings;
    // The candidate is rejected when there are no labels, when the last label is not an ending, or
    // when the first label is an article, conjunction or number word.
    if (labels.empty() || !endings.contains(labels.back()) || nonHost.contains(labels.front())) return std::nullopt;
    // Collects the host so that the path pass runs around every occurrence of it.
    hosts.insert(host);
    return host;
  });
  // Only hosts written by the first pass are joined into paths; a host that was already written in
  // the input never gets a path pass.
  for (const std::string& host : hosts) s = joinPaths(host, s);

  // Group 1 is the cue word plus any linking words such as "is", "me" or ":", group 2 is the local
  // part, and group 3 is a written domain ending in a known ending.
  const Regex cued(
      R"(((?:\be-?mail\b|\bmail\b|\baddress\b|邮箱|邮件|地址)(?:\s*(?:\bis\b|\bme\b|\bus\b|\bhim\b|\bher\b|\bthem\b|\bat\b|\bto\b|\baddress\b|是|[:：]))*\s*))"
      R"(([A-Za-z0-9_+-]+(?:(?:\s*\bdot\b\s*|点|\.)[A-Za-z0-9_+-]+)*)\s+at\s+()" + domain() + ")",
      kCase);
  // This pass runs after the host pass, so the domain is already written and the domain() pattern
  // can match it.
  s = replaceBackwards(s, cued.matches(s), [](const RegexMatch& m) -> std::optional<std::string> {
    const std::set<std::string> pronouns{"me", "us", "him", "her", "them", "you", "it"};
    // If backtracking leaves a pronoun as the local part, as in "email them at example.com",
    // nothing is rewritten.
    if (pronouns.contains(Text::lowercased(group(m, 2)))) return std::nullopt;
    // The cue and linking words are kept, the local part's dots are written, and the parts are
    // joined around "@".
    return group(m, 1) + kDot.replacingMatchesLiteral(group(m, 2), ".") + "@" + group(m, 3);
  });
  // A local part and domain around "艾特" are written as an address with no cue word needed.
  const Regex chinese(R"(([A-Za-z0-9_+-]+(?:(?:\s*\bdot\b\s*|点|\.)[A-Za-z0-9_+-]+)*)\s*艾特\s*()" + domain() + ")",
                      kCase);
  return replaceBackwards(s, chinese.matches(s), [](const RegexMatch& m) -> std::optional<std::string> {
    return kDot.replacingMatchesLiteral(group(m, 1), ".") + "@" + group(m, 2);
  });
}

}  // namespace plain

// Inputs are chosen so that limiting the searches to stretches around cue words could differ from
// whole-text searches: Unicode blanks, joined Han and emoji, fullwidth letters, separator chains,
// cue words without an address, and bytes that are not valid UTF-8.
TEST(SpokenURLTest, LimitedSearchesGiveWhatWholeTextSearchesGive) {
  const std::vector<std::string> texts = {
      "", "dot", "点", "艾特", "email", "a dot com", "xdot com", "dotcom dot io", "dot.com", "dot dot com",
      "example dot com", "Example DOT Com SLASH Docs", "example\u00a0dot\u3000com\u2028slash\u0085docs",
      "😀example dot com😀slash a", "中example dot com中", "example dot com中slash a", "example dot com slash中",
      "ｅxample dot com", "example ｄｏｔ com", "ex_ample dot com slash a_b", "e-x dot com slash a-b",
      "example.com slash a, example dot com slash b", "example dot com/slash x", "https colon slash slash a dot io",
      "a dot io dash b dot io", "x colon a dot io colon y", "example点com斜杠docs横线v2", "slash dot com", "dash dot com",
      // Characters that match ASCII letters when case is ignored: ſ (s), K (Kelvin), ß (ss), ﬆ (st), İ.
      "example dot com ſlash a", "exampleſ dot com", "Kube dot io slash k8s", "my addreß is ann at example dot com",
      "example dot com ﬆ slash a", "İ dot com slash a", "ema\u0131l ann at example dot com",
      "my email is sales dot team at example dot com", "my email: ann at example.com, mail to bob at b dot io",
      "EMAIL them at example dot com", "email is at at example dot com", "email me at ann at example dot com",
      "邮箱：ann dot b at example dot com", "邮箱是ann at example dot com", "地址 is x_y+z at a-b dot co dot uk",
      "sales team 艾特 example dot com", "ann艾特example dot com", "ann\u3000艾特\u3000example.io",
      "a dot b 艾特 c dot com and d 艾特 e.cn", "艾特 example dot com", "x 艾特 y 艾特 z dot com", "email艾特a dot com",
      "e-mail address is ann at example dot com slash x", "mail\nann at\nexample dot com",
      "email ann at example dot comx", "email ann at example dot co dot uk", "3 dot 5 percent", "the dot com era",
      // Words joined to a host before it: separator words read as words or as separators.
      "x dash dash dot com", "slash dash dot com", "dash dash dash dot com slash x", " slash example dot com",
      "a斜杠b斜杠example dot com", "slash斜杠example dot com", "杠杠example dot com", "横杠 横线 example dot com",
      "word1 word2 slash example dot com", "dash_x slash example dot com", "DASH Dash example dot com",
      "slash  \t dash \n example dot com", "colon slash xcolon example dot com", "a slash b c slash example dot com",
      "https colon slash slash example dot com colon 8080 slash a", "dash example dot com dash dash",
      "slash dash slash dash zzz example dot com", "ex slash example.com dash example dot com",
      "ex dash斜杠slash dot io", "_  colon斜杠example dot com", "- dash斜杠x slash dash dot com",
      std::string("\xff email ann at example dot com \xfe"), std::string("ex\xc3" "ample dot com"),
  };
  // Failures print the input text, so a mismatch names the input that caused it.
  for (const std::string& text : texts) EXPECT_EQ(SpokenURL::normalize(text), plain::normalize(text)) << text;
}

// The invalid byte 0xFF becomes U+REPLACEMENT CHARACTER (bytes EF BF BD), and the rest of the text
// is still rewritten.
TEST(SpokenURLTest, RepairsInvalidUtf8InsteadOfFailing) {
  EXPECT_EQ(SpokenURL::normalize(std::string("\xff go to example dot com")), "\xEF\xBF\xBD go to example.com");
}

}  // namespace
}  // namespace sayloom
