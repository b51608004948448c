#pragma once
// Regular expressions with ICU syntax (the dialect NSRegularExpression uses).
// Match positions are UTF-16 ranges into the input, like NSRange.
// A Regex is immutable after construction and may be shared between threads.
// Invalid UTF-8 input is read with U+FFFD for each ill-formed sequence.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/Text.h"

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace sayloom {

// A pattern that does not compile, or a replacement template that names a missing group.
class RegexError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One capture group of a match.
struct RegexGroup {
  std::string text;  // the group's text (UTF-8)
  Utf16Range range;  // its position in the input
};

// One match: group 0 is the whole match; groups that took no part are nullopt.
struct RegexMatch {
  std::vector<std::optional<RegexGroup>> groups;

  const RegexGroup& whole() const { return *groups.at(0); }  // the whole match
  Utf16Range range() const { return whole().range; }        // the whole match's range
  const std::string& text() const { return whole().text; }  // the whole match's text
};

class Regex {
 public:
  // Option bits, matching NSRegularExpression.Options.
  enum Option : std::uint32_t {
    caseInsensitive = 1u << 0,            // i
    allowCommentsAndWhitespace = 1u << 1, // x
    ignoreMetacharacters = 1u << 2,       // the whole pattern is a literal
    dotMatchesLineSeparators = 1u << 3,   // s
    anchorsMatchLines = 1u << 4,          // m: ^ and $ at every line
    useUnixLineSeparators = 1u << 5,      // only \n ends a line
    useUnicodeWordBoundaries = 1u << 6,   // \b by UAX #29 word rules
  };

  // Compiles `pattern` (throws RegexError with ICU's reason and offset when it does not compile).
  explicit Regex(std::string_view pattern, std::uint32_t options = 0);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;

  // The pattern as given.
  const std::string& pattern() const { return pattern_; }
  // Number of capture groups in the pattern (not counting group 0).
  std::size_t groupCount() const;

  // The first match, or nullopt.
  std::optional<RegexMatch> firstMatch(std::string_view text) const;
  // Every non-overlapping match, left to right.
  std::vector<RegexMatch> matches(std::string_view text) const;
  // Every match lying inside one of `regions` (UTF-16 units of `text`, clamped
  // to it), region by region; look-around and \b still see the text outside
  // a region. Ranges are into `text`.
  std::vector<RegexMatch> matches(std::string_view text, const std::vector<Utf16Range>& regions) const;

  // Replaces every match with `replacement`, where $n / ${name} insert groups and \ escapes (throws RegexError for a missing group).
  std::string replacingMatches(std::string_view text, std::string_view replacementTemplate) const;
  // Replaces every match with `replacement` taken literally ($ and \ have no meaning).
  std::string replacingMatchesLiteral(std::string_view text, std::string_view replacement) const;
  // Pieces between matches (empty matches do not split; leading/trailing empty pieces are kept).
  std::vector<std::string> split(std::string_view text) const;

  // `text` with every regex metacharacter escaped, for use inside a pattern.
  static std::string escapedPattern(std::string_view text);

 private:
  std::string pattern_;
  std::unique_ptr<icu::RegexPattern> compiled_;
};

}  // namespace sayloom
