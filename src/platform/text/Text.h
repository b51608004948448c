#pragma once
// String operations the rest of the system expects of Foundation strings, on
// UTF-8 std::string. "Characters" are grapheme clusters; ranges that other
// parts exchange (selections, matches, accessibility offsets) are UTF-16 units.
//
// Invalid UTF-8 never crashes: every function reads each ill-formed sequence
// (its maximal subpart, as ICU does) as one U+FFFD, and every string it
// returns is valid UTF-8.
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace sayloom {

// An NSRange-style span in UTF-16 units.
struct Utf16Range {
  std::size_t location = 0;
  std::size_t length = 0;
  std::size_t end() const { return location + length; }
  bool operator==(const Utf16Range&) const = default;
};

class Text {
 public:
  Text() = delete;

  // Calls visit(scalar, start, end) for each Unicode scalar of `s`, with its
  // byte range; an ill-formed sequence is read as one U+FFFD. A visitor that
  // returns bool stops the walk by returning false.
  template <class Visit>
  static void forEachScalar(std::string_view s, Visit&& visit) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto length = static_cast<std::int64_t>(s.size());
    std::int64_t i = 0;
    while (i < length) {
      const std::int64_t start = i;
      UChar32 c;
      U8_NEXT(bytes, i, length, c);
      if (c < 0) c = 0xFFFD;
      const auto from = static_cast<std::size_t>(start), to = static_cast<std::size_t>(i);
      if constexpr (std::is_same_v<decltype(visit(c, from, to)), bool>) {
        if (!visit(c, from, to)) return;
      } else {
        visit(c, from, to);
      }
    }
  }

  // True when `s` is well-formed UTF-8 (no surrogates, no overlongs).
  static bool isValidUtf8(std::string_view s);
  // `s` with each ill-formed sequence replaced by U+FFFD.
  static std::string repairedUtf8(std::string_view s);

  // Number of user-perceived characters (extended grapheme clusters).
  static std::size_t graphemeCount(std::string_view s);
  // The first `n` user-perceived characters (all of `s` when it has fewer).
  static std::string graphemePrefix(std::string_view s, std::size_t n);
  // Byte offsets in `s` where each user-perceived character starts, then
  // s.size(): n characters give n + 1 offsets ({0} for "").
  static std::vector<std::size_t> graphemeBoundaries(std::string_view s);
  // Number of Unicode scalar values (code points).
  static std::size_t scalarCount(std::string_view s);

  // Trims Foundation's whitespacesAndNewlines: categories Z*, U+0009-U+000D, U+0085.
  static std::string trimmingWhitespaceAndNewlines(std::string_view s);
  // Trims Foundation's whitespaces: spaces (category Zs, e.g. U+3000) and tab; keeps newlines.
  static std::string trimmingWhitespace(std::string_view s);

  // Full Unicode lower case with root-locale rules (no Turkish dotless i).
  static std::string lowercased(std::string_view s);
  // Full Unicode upper case with root-locale rules ("ß" -> "SS").
  static std::string uppercased(std::string_view s);
  // Unicode default case folding, no locale; accents and widths are kept.
  static std::string caseFolded(std::string_view s);

  // Canonical composition (NFC).
  static std::string nfc(std::string_view s);
  // True when both are canonically equivalent (equal after NFC), like Swift's String ==.
  static bool nfcEquals(std::string_view a, std::string_view b);

  // Length in UTF-16 units (NSString.length).
  static std::size_t utf16Length(std::string_view s);
  // UTF-16 offset of a UTF-8 byte offset; nullopt when past the end or inside a sequence.
  static std::optional<std::size_t> utf16Offset(std::string_view s, std::size_t utf8Offset);
  // UTF-8 byte offset of a UTF-16 offset; nullopt when past the end or inside a surrogate pair.
  static std::optional<std::size_t> utf8Offset(std::string_view s, std::size_t utf16Offset);
  // Substring by UTF-16 range; nullopt when it reaches past the end or splits a surrogate pair.
  static std::optional<std::string> substring(std::string_view s, Utf16Range range);
};

}  // namespace sayloom
