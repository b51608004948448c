/*
 * Wraps ICU regular expressions behind UTF-8 strings. The constructor compiles the pattern once,
 * with flags mapped from the Option bits. Every query builds a Scan, which converts the input to
 * UTF-16 and opens its own matcher on the compiled pattern. Matchers are created per call and
 * dropped with their Scan, so queries on one Regex share no matching state. ICU reports positions
 * as UTF-16 indices into the converted input, and they are passed on unchanged as Utf16Range
 * values.
 */
#include "platform/text/Regex.h"

#include <algorithm>

#include <unicode/parseerr.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "platform/text/IcuString.h"

namespace sayloom {
namespace {

using icustring::toUnicode;
using icustring::toUtf8;

// Each Option bit maps to one ICU flag; bits outside the seven listed are ignored.
uint32_t icuFlags(std::uint32_t options) {
  uint32_t flags = 0;
  if (options & Regex::caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
  if (options & Regex::allowCommentsAndWhitespace) flags |= UREGEX_COMMENTS;
  if (options & Regex::ignoreMetacharacters) flags |= UREGEX_LITERAL;
  if (options & Regex::dotMatchesLineSeparators) flags |= UREGEX_DOTALL;
  if (options & Regex::anchorsMatchLines) flags |= UREGEX_MULTILINE;
  if (options & Regex::useUnixLineSeparators) flags |= UREGEX_UNIX_LINES;
  if (options & Regex::useUnicodeWordBoundaries) flags |= UREGEX_UWORD;
  return flags;
}

// Holds the converted input and a matcher over it. The matcher keeps a
// reference to the input, so both live and die together here.
class Scan {
 public:
  Scan(const icu::RegexPattern& pattern, std::string_view text) : input_(toUnicode(text)) {
    UErrorCode status = U_ZERO_ERROR;
    // The matcher keeps a reference to input_, which is already built because members are
    // initialised in declaration order.
    matcher_.reset(pattern.matcher(input_, status));
    if (U_FAILURE(status) || !matcher_)
      throw RegexError(std::string("regex matcher unavailable: ") + u_errorName(status));
  }
  Scan(const Scan&) = delete;
  Scan& operator=(const Scan&) = delete;

  bool find() {
    UErrorCode status = U_ZERO_ERROR;
    const bool found = matcher_->find(status);
    if (U_FAILURE(status)) throw RegexError(std::string("regex match failed: ") + u_errorName(status));
    return found;
  }
  int32_t start(int32_t group = 0) const {
    UErrorCode status = U_ZERO_ERROR;
    // The status is discarded; a group that took no part in the match reports -1, which current()
    // checks for.
    return matcher_->start(group, status);
  }
  int32_t end(int32_t group = 0) const {
    UErrorCode status = U_ZERO_ERROR;
    return matcher_->end(group, status);
  }
  RegexMatch current() const {
    RegexMatch match;
    const int32_t groups = matcher_->groupCount();
    match.groups.reserve(static_cast<std::size_t>(groups) + 1);
    // Group 0 is the whole match, so n groups yield n + 1 entries. For example, "(a)|(b)" on "b"
    // gives the whole match at {0, 1}, group 1 as nullopt and group 2 at {0, 1}.
    for (int32_t g = 0; g <= groups; ++g) {
      const int32_t s = start(g);
      if (s < 0) {
        match.groups.emplace_back(std::nullopt);
        continue;
      }
      const int32_t e = end(g);
      match.groups.emplace_back(RegexGroup{
          toUtf8(input_.tempSubStringBetween(s, e)),
          Utf16Range{static_cast<std::size_t>(s), static_cast<std::size_t>(e - s)}});
    }
    return match;
  }
  const icu::UnicodeString& input() const { return input_; }
  icu::RegexMatcher& matcher() { return *matcher_; }

 private:
  icu::UnicodeString input_;  // declared first: outlives the matcher
  std::unique_ptr<icu::RegexMatcher> matcher_;
};

}  // namespace

Regex::Regex(std::string_view pattern, std::uint32_t options) : pattern_(pattern) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where{};
  // ICU fills `where` with the offset of a syntax error, which the message quotes.
  compiled_.reset(icu::RegexPattern::compile(toUnicode(pattern), icuFlags(options), where, status));
  if (U_FAILURE(status) || !compiled_) {
    throw RegexError("invalid regular expression \"" + pattern_ + "\": " + u_errorName(status) +
                     " at offset " + std::to_string(where.offset));
  }
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::size_t Regex::groupCount() const {
  UErrorCode status = U_ZERO_ERROR;
  // A throwaway matcher is made only to read the group count; if it cannot be created, the count
  // is reported as 0.
  std::unique_ptr<icu::RegexMatcher> m(compiled_->matcher(status));
  return m && U_SUCCESS(status) ? static_cast<std::size_t>(m->groupCount()) : 0;
}

std::optional<RegexMatch> Regex::firstMatch(std::string_view text) const {
  Scan scan(*compiled_, text);
  if (!scan.find()) return std::nullopt;
  return scan.current();
}

std::vector<RegexMatch> Regex::matches(std::string_view text) const {
  Scan scan(*compiled_, text);
  std::vector<RegexMatch> all;
  while (scan.find()) all.push_back(scan.current());
  return all;
}

std::vector<RegexMatch> Regex::matches(std::string_view text, const std::vector<Utf16Range>& regions) const {
  std::vector<RegexMatch> all;
  if (regions.empty()) return all;
  Scan scan(*compiled_, text);
  const auto length = static_cast<std::size_t>(scan.input().length());
  for (const Utf16Range& region : regions) {
    // Clamping keeps both bounds inside the input, and max() keeps the limit no lower than the
    // start. For example, region {5, 10} over an 8-unit text searches units 5 to 8, and a region
    // starting at 20 becomes the empty span 8 to 8.
    const auto start = static_cast<int64_t>(std::min(region.location, length));
    const auto limit = static_cast<int64_t>(std::min(std::max(region.end(), region.location), length));
    UErrorCode status = U_ZERO_ERROR;
    scan.matcher().region(start, limit, status);  // also resets the matcher
    if (U_FAILURE(status)) throw RegexError(std::string("regex region failed: ") + u_errorName(status));
    // Transparent bounds let look-around and \b see text outside the region; without anchoring
    // bounds, ^ and $ do not match at the region's edges.
    scan.matcher().useTransparentBounds(true);
    scan.matcher().useAnchoringBounds(false);
    while (scan.find()) all.push_back(scan.current());
  }
  return all;
}

std::string Regex::replacingMatches(std::string_view text, std::string_view replacementTemplate) const {
  Scan scan(*compiled_, text);
  UErrorCode status = U_ZERO_ERROR;
  // ICU expands $n and ${name} references in the template; a bad reference sets the failure status
  // checked below.
  const icu::UnicodeString result = scan.matcher().replaceAll(toUnicode(replacementTemplate), status);
  if (U_FAILURE(status)) {
    throw RegexError("invalid replacement template \"" + std::string(replacementTemplate) +
                     "\": " + u_errorName(status));
  }
  return toUtf8(result);
}

std::string Regex::replacingMatchesLiteral(std::string_view text, std::string_view replacement) const {
  Scan scan(*compiled_, text);
  const icu::UnicodeString with = toUnicode(replacement);
  icu::UnicodeString result;
  int32_t last = 0;
  while (scan.find()) {
    // The text between the previous match and this one is copied first, then the replacement; an
    // empty match inserts the replacement without consuming input.
    result.append(scan.input(), last, scan.start() - last);
    result.append(with);
    last = scan.end();
  }
  // Everything after the last match is copied unchanged, which is the whole input when nothing
  // matched.
  result.append(scan.input(), last, scan.input().length() - last);
  return toUtf8(result);
}

std::vector<std::string> Regex::split(std::string_view text) const {
  Scan scan(*compiled_, text);
  std::vector<std::string> pieces;
  int32_t last = 0;
  while (scan.find()) {
    const int32_t s = scan.start();
    const int32_t e = scan.end();
    // Empty matches neither split nor move `last`, so the next piece still starts after the
    // previous non-empty match.
    if (s == e) continue;
    pieces.push_back(toUtf8(scan.input().tempSubStringBetween(last, s)));
    last = e;
  }
  // The tail is always added. For "," on ",a,": the match at 0 yields "" with last 1, the match at
  // 2 yields "a" with last 3, and the tail is "", giving three pieces.
  pieces.push_back(toUtf8(scan.input().tempSubStringBetween(last)));
  return pieces;
}

std::string Regex::escapedPattern(std::string_view text) {
  static constexpr std::string_view meta = "\\^$.|?*+()[]{}";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // The text is scanned byte by byte; bytes of multi-byte UTF-8 never occur in the set and are
    // copied as they are. For example, "a.b" becomes "a\.b".
    if (meta.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace sayloom
