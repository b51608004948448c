#include "cleanup/SpokenURL.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <vector>

#include "platform/text/IcuString.h"
#include "platform/text/Regex.h"
#include "platform/text/Text.h"

namespace sayloom {
namespace {

using WordSet = std::set<std::string, std::less<>>;

const WordSet& topLevelDomains() {
  static const WordSet words{
      "com", "org", "net", "edu", "gov", "mil", "int", "io", "dev", "app", "ai", "co",
      "me",  "info", "biz", "tech", "xyz", "cc", "tv", "gg", "ly", "sh", "so", "to",
      "ca",  "us",  "uk",  "cn",  "jp",  "kr",  "tw", "hk", "sg", "au", "nz", "in",
      "de",  "fr",  "es",  "it",  "nl",  "se",  "ch", "eu", "ru", "br"};
  return words;
}

// The endings a host spoken with 点 may have.
const WordSet& chineseDomains() {
  static const WordSet words{"com", "cn", "net", "org", "edu", "gov"};
  return words;
}

// Words that cannot start a host ("the dot com era", "three hundred dot five").
const WordSet& nonHostWords() {
  static const WordSet words{"the", "a", "an", "this", "that", "of", "and",
                             "or", "hundred", "thousand", "million", "billion", "trillion"};
  return words;
}

// Words that cannot be the local part of an address ("email them at ...").
const WordSet& pronouns() {
  static const WordSet words{"me", "us", "him", "her", "them", "you", "it"};
  return words;
}

constexpr auto kIgnoreCase = Regex::caseInsensitive;

const Regex& spokenDot() {
  static const Regex re(R"((?:\bdot\b|点))", kIgnoreCase);
  return re;
}

const Regex& dotPattern() {
  static const Regex re(R"(\s*(?:\.|(?:\bdot\b|点))\s*)", kIgnoreCase);
  return re;
}

const Regex& hostCandidate() {
  static const Regex re(R"((?<![A-Za-z0-9])[A-Za-z0-9]+(?:(?:\s*\bdot\b\s*|点|\.)[A-Za-z0-9]+)+(?![A-Za-z0-9]))",
                        kIgnoreCase);
  return re;
}

const std::string& domainPattern() {
  static const std::string pattern = [] {
    // Sorted by code point; the closing \b keeps "co" from ending inside "com".
    std::string p = R"([A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.(?:)";
    bool first = true;
    for (const std::string& tld : topLevelDomains()) {
      if (!first) p += '|';
      p += tld;
      first = false;
    }
    return p + R"()\b)";
  }();
  return pattern;
}

const Regex& chineseEmail() {
  static const Regex re(
      R"(([A-Za-z0-9_+-]+(?:(?:\s*\bdot\b\s*|点|\.)[A-Za-z0-9_+-]+)*)\s*艾特\s*()" + domainPattern() + ")",
      kIgnoreCase);
  return re;
}

const Regex& cuedEmail() {
  static const Regex re(
      R"(((?:\be-?mail\b|\bmail\b|\baddress\b|邮箱|邮件|地址)(?:\s*(?:\bis\b|\bme\b|\bus\b|\bhim\b|\bher\b|\bthem\b|\bat\b|\bto\b|\baddress\b|是|[:：]))*\s*))"
      R"(([A-Za-z0-9_+-]+(?:(?:\s*\bdot\b\s*|点|\.)[A-Za-z0-9_+-]+)*)\s+at\s+()" +
          domainPattern() + ")",
      kIgnoreCase);
  return re;
}

struct Separator {
  const char* spoken;  // alternation of the spoken forms
  const char* written;
};

// In this order: slash, colon, dash.
constexpr std::array<Separator, 3> kSeparators{{
    {R"(\bslash\b|斜杠|斜线)", "/"},
    {R"(\bcolon\b|冒号)", ":"},
    {R"(\bdash\b|横杠|横线|杠)", "-"},
}};

// Each separator with the blanks around it.
const std::vector<Regex>& separatorRegexes() {
  static const std::vector<Regex> list = [] {
    std::vector<Regex> v;
    for (const Separator& s : kSeparators) v.emplace_back(std::string(R"(\s*(?:)") + s.spoken + R"()\s*)", kIgnoreCase);
    return v;
  }();
  return list;
}

// The spoken separators as one group, without blanks.
const std::string& separatorWord() {
  static const std::string pattern = [] {
    std::string alternation;
    for (const Separator& s : kSeparators) {
      if (!alternation.empty()) alternation += '|';
      alternation += s.spoken;
    }
    return "(?:" + alternation + ")";
  }();
  return pattern;
}

// A spoken separator with the blanks around it.
const std::string& spokenSeparator() {
  static const std::string pattern = R"(\s*)" + separatorWord() + R"(\s*)";
  return pattern;
}

// The words joined to a host before it, "(?:[A-Za-z0-9_]*" + S + ")*", take
// exponential time to fail: a separator word ("dash dash dash ...") may be
// the word or the separator of each step. This form gives each step one
// reading: a separator (blanks may come before it) where one stands, else a
// word followed by one; blanks are taken whole. Before a host that contains
// "." and starts with no blank it ends at the same places, so the matches
// are the same.
const std::string& joinedBeforeHost() {
  static const std::string pattern = R"((?:(?:\s*+)" + separatorWord() + "|(?!" + separatorWord() +
                                     R"()[A-Za-z0-9_]++\s*+)" + separatorWord() + R"()\s*+)*)";
  return pattern;
}

// Maps increasing UTF-16 offsets of a valid UTF-8 string to byte offsets.
class Utf16Cursor {
 public:
  explicit Utf16Cursor(std::string_view text) : text_(text) {}

  std::size_t byteOffset(std::size_t utf16) {
    while (units_ < utf16 && bytes_ < text_.size()) {
      const auto lead = static_cast<unsigned char>(text_[bytes_]);
      const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      bytes_ += length;
      units_ += length == 4 ? 2 : 1;
    }
    return bytes_;
  }

 private:
  std::string_view text_;
  std::size_t bytes_ = 0;
  std::size_t units_ = 0;
};

// `text` (valid UTF-8) with each match replaced by what `edit` gives;
// nullopt keeps the match. The matches were all found on `text` and come in
// order, which gives what replacing them from the last to the first gives.
template <class Edit>
std::string replaceEach(const std::vector<RegexMatch>& found, const std::string& text, Edit edit) {
  if (found.empty()) return text;
  std::string out;
  out.reserve(text.size());
  Utf16Cursor cursor(text);
  std::size_t copied = 0;
  for (const RegexMatch& m : found) {
    const std::size_t start = cursor.byteOffset(m.range().location);
    const std::size_t end = cursor.byteOffset(m.range().end());
    std::optional<std::string> replacement = edit(m);
    if (!replacement) continue;
    out.append(text, copied, start - copied);
    out += *replacement;
    copied = end;
  }
  out.append(text, copied, std::string::npos);
  return out;
}

std::u16string utf16(const std::string& text) {
  const icu::UnicodeString u = icustring::toUnicode(text);
  return std::u16string(u.getBuffer(), static_cast<std::size_t>(u.length()));
}

bool isAsciiAlnum(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

// Every unit that \s may match, and then some.
bool isBlank(char16_t c) {
  if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || c == 0x20;
  return u_isUWhiteSpace(c) || (U_GET_GC_MASK(c) & U_GC_Z_MASK) != 0;
}

bool isOneOf(char16_t c, std::u16string_view set) { return set.find(c) != std::u16string_view::npos; }

// Units that none of the expressions below can consume, given a text in
// which only ASCII letters match ASCII letters (see Windows).
bool stopsHost(char16_t c) { return !(isAsciiAlnum(c) || isBlank(c) || isOneOf(c, u".点")); }
bool stopsPath(char16_t c) { return !(isAsciiAlnum(c) || isBlank(c) || isOneOf(c, u"_斜杠线冒号横")); }
bool stopsCuedEmail(char16_t c) {
  return !(isAsciiAlnum(c) || isBlank(c) || isOneOf(c, u"_+-.:：点是邮箱件地址"));
}
bool stopsChineseEmail(char16_t c) { return !(isAsciiAlnum(c) || isBlank(c) || isOneOf(c, u"_+-.点艾特")); }

// BMP units whose case folding holds an ASCII character (ſ, K, ß, ﬁ, ...):
// with one of these a case-insensitive match can begin where no ASCII letter is.
const std::vector<bool>& foldsIntoAscii() {
  static const std::vector<bool> table = [] {
    std::vector<bool> t(0x10000, false);
    for (UChar32 c = 0x80; c < 0x10000; ++c) {
      if (U_IS_SURROGATE(c)) continue;
      const UChar in[1] = {static_cast<UChar>(c)};
      UChar out[8];
      UErrorCode status = U_ZERO_ERROR;
      const int32_t n = u_strFoldCase(out, 8, in, 1, U_FOLD_CASE_DEFAULT, &status);
      for (int32_t k = 0; U_SUCCESS(status) && k < n; ++k) {
        if (out[k] < 0x80) t[static_cast<std::size_t>(c)] = true;
      }
    }
    return t;
  }();
  return table;
}

// The case-insensitive expressions here cost a full pass over the text for
// every search; a dictation has few places where they can match. Windows
// finds those places by plain search for words every match must contain
// (seeds) and grows each over the units a match can consume; searching only
// there, with the text around still visible to look-around and \b, finds
// exactly the matches of a whole-text search. Texts with characters that
// fold into ASCII get whole-text searches.
class Windows {
 public:
  explicit Windows(const std::string& text) : text_(text), folded_(utf16(text)) {
    const auto& risky = foldsIntoAscii();
    for (char16_t& c : folded_) {
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
      if (risky[c]) whole_ = true;
    }
  }

  // True when some seed occurs (ASCII letters compared without case).
  bool anyOf(const std::vector<std::u16string_view>& seeds) const {
    return whole_ || std::any_of(seeds.begin(), seeds.end(), [this](std::u16string_view seed) {
             return folded_.find(seed) != std::u16string::npos;
           });
  }

  // The matches of a whole-text search of `re`, each of which holds a seed
  // and consists of units for which `stop` is false.
  std::vector<RegexMatch> matches(const Regex& re, const std::vector<std::u16string_view>& seeds,
                                  bool (*stop)(char16_t)) const {
    if (whole_) return re.matches(text_);
    std::vector<Utf16Range> grown;
    for (std::u16string_view seed : seeds) {
      for (std::size_t at = folded_.find(seed); at != std::u16string::npos; at = folded_.find(seed, at + 1)) {
        std::size_t start = at;
        std::size_t end = at + seed.size();
        while (start > 0 && !stop(folded_[start - 1])) --start;
        while (end < folded_.size() && !stop(folded_[end])) ++end;
        grown.push_back(Utf16Range{start, end - start});
      }
    }
    if (grown.empty()) return {};
    std::sort(grown.begin(), grown.end(), [](Utf16Range a, Utf16Range b) { return a.location < b.location; });
    std::vector<Utf16Range> windows{grown.front()};
    for (const Utf16Range& w : grown) {
      Utf16Range& last = windows.back();
      if (w.location <= last.end()) {
        last.length = std::max(last.end(), w.end()) - last.location;
      } else {
        windows.push_back(w);
      }
    }
    return re.matches(text_, windows);
  }

 private:
  const std::string& text_;
  std::u16string folded_;  // the text in UTF-16 with ASCII letters in lower case
  bool whole_ = false;
};

std::string validUtf8(std::string_view text) {
  return Text::isValidUtf8(text) ? std::string(text) : Text::repairedUtf8(text);
}

std::string groupText(const RegexMatch& m, std::size_t group) {
  return group < m.groups.size() && m.groups[group] ? m.groups[group]->text : std::string();
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

}  // namespace

std::string SpokenURL::joinPaths(std::string_view host, std::string_view text) {
  const std::string s = validUtf8(text);
  const Windows windows(s);
  // Without any spoken separator every piece would be the host alone.
  if (!windows.anyOf({u"slash", u"斜杠", u"斜线", u"colon", u"冒号", u"dash", u"横杠", u"横线", u"杠"})) return s;

  // Every piece holds the host; one that is not plain ASCII letters and
  // punctuation (as no written host is) gets a whole-text search.
  const std::u16string seed = utf16(Text::lowercased(host));
  const bool plain = !seed.empty() && std::all_of(seed.begin(), seed.end(), [](char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'.' || c == u'-';
  });
  const bool written = plain && seed.find(u'.') != std::u16string::npos;

  const std::string sep = spokenSeparator();
  const std::string before = written ? joinedBeforeHost() : "(?:[A-Za-z0-9_]*" + sep + ")*";
  std::optional<Regex> around;
  try {
    around.emplace(before + Regex::escapedPattern(host) + "(?:" + sep + "[A-Za-z0-9_]*)*", kIgnoreCase);
  } catch (const RegexError&) {
    return s;
  }
  const std::vector<RegexMatch> found = plain ? windows.matches(*around, {seed}, stopsPath) : around->matches(s);
  return replaceEach(found, s, [](const RegexMatch& m) -> std::optional<std::string> {
    std::string piece = m.text();
    for (std::size_t i = 0; i < kSeparators.size(); ++i)
      piece = separatorRegexes()[i].replacingMatchesLiteral(piece, kSeparators[i].written);
    return piece;
  });
}

std::string SpokenURL::rewriteEmails(std::string_view text) {
  std::string s = validUtf8(text);
  {
    // Every cue word holds one of these.
    const Windows windows(s);
    const auto found = windows.matches(cuedEmail(), {u"mail", u"address", u"邮箱", u"邮件", u"地址"}, stopsCuedEmail);
    s = replaceEach(found, s, [](const RegexMatch& m) -> std::optional<std::string> {
      const std::string local = groupText(m, 2);
      if (pronouns().contains(Text::lowercased(local))) return std::nullopt;
      return groupText(m, 1) + dotPattern().replacingMatchesLiteral(local, ".") + "@" + groupText(m, 3);
    });
  }
  const Windows windows(s);
  const auto found = windows.matches(chineseEmail(), {u"艾特"}, stopsChineseEmail);
  return replaceEach(found, s, [](const RegexMatch& m) -> std::optional<std::string> {
    return dotPattern().replacingMatchesLiteral(groupText(m, 1), ".") + "@" + groupText(m, 2);
  });
}

std::string SpokenURL::normalize(std::string_view text) {
  std::string s = validUtf8(text);

  std::set<std::string> hosts;
  // A candidate that changes holds a spoken dot.
  const auto candidates = Windows(s).matches(hostCandidate(), {u"dot", u"点"}, stopsHost);
  s = replaceEach(candidates, s, [&hosts](const RegexMatch& m) -> std::optional<std::string> {
    const std::string& candidate = m.text();
    // Written with dots already: not a spoken host.
    if (!spokenDot().firstMatch(candidate)) return std::nullopt;
    const std::string host = Text::lowercased(dotPattern().replacingMatchesLiteral(candidate, "."));

    std::vector<std::string_view> labels;
    std::string_view rest = host;
    while (!rest.empty()) {
      const std::size_t dot = rest.find('.');
      const std::string_view label = rest.substr(0, dot);
      if (!label.empty()) labels.push_back(label);
      if (dot == std::string_view::npos) break;
      rest.remove_prefix(dot + 1);
    }
    const WordSet& endings = contains(candidate, "点") ? chineseDomains() : topLevelDomains();
    if (labels.empty() || !endings.contains(labels.back()) || nonHostWords().contains(labels.front()))
      return std::nullopt;
    hosts.insert(host);
    return host;
  });

  for (const std::string& host : hosts) s = joinPaths(host, s);
  return rewriteEmails(s);
}

}  // namespace sayloom
