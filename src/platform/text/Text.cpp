/*
 * Implements the Text operations on UTF-8 strings using ICU. step() decodes one code point with
 * U8_NEXT and reports ill-formed input as a negative value. walk() advances whole code points
 * while counting UTF-8 bytes and UTF-16 units together, so offsets can be converted either way.
 * The grapheme functions share a per-thread character break iterator that reads the UTF-8 in place
 * through a UText, so its boundaries are byte offsets. Case mapping and normalisation convert to
 * an icu::UnicodeString and back.
 */
#include "platform/text/Text.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "platform/text/IcuString.h"

namespace sayloom {
namespace {

// One code point step over UTF-8; ill-formed subparts come back as c < 0.
struct Step {
  std::size_t next;
  UChar32 c;
};

Step step(std::string_view s, std::size_t i) {
  // A code point needs at most four bytes; decoding a window keeps ICU's
  // int32_t indices small whatever the size of `s`.
  auto* p = reinterpret_cast<const uint8_t*>(s.data() + i);
  const auto length = static_cast<int32_t>(std::min<std::size_t>(s.size() - i, 4));
  int32_t pos = 0;
  UChar32 c = 0;
  // U8_NEXT moves pos past one code point or one ill-formed subpart, always at least one byte, so
  // every loop over step() makes progress. For example, a lone 0xC3 at the end gives c < 0 and
  // next = i + 1.
  U8_NEXT(p, pos, length, c);
  return {i + static_cast<std::size_t>(pos), c};
}

// A four-byte sequence such as U+1F600 needs a surrogate pair and so counts as 2.
std::size_t utf16Units(UChar32 c) { return c > 0xFFFF ? 2 : 1; }  // U+FFFD for c < 0

// Where a walk over whole code points stopped, in UTF-8 bytes and UTF-16 units.
struct Position {
  std::size_t bytes = 0;
  std::size_t units = 0;
};

// Walks `s` from its start while `more(position)` holds and input is left.
template <typename More>
Position walk(std::string_view s, More more) {
  Position at;
  // The walk stops only on code point boundaries, so callers compare where it stopped with the
  // offset they asked for to detect a position inside a sequence.
  while (at.bytes < s.size() && more(at)) {
    const Step st = step(s, at.bytes);
    at.units += utf16Units(st.c);
    at.bytes = st.next;
  }
  return at;
}

using icustring::toUnicode;
using icustring::toUtf8;

// Character break iterators are costly to create and not thread-safe: one per thread.
icu::BreakIterator& characterIterator() {
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) throw std::runtime_error("ICU character break iterator unavailable");
    return it;
  }();
  return *iterator;
}

// Runs `body` with the thread's character iterator set on `s` (indices are UTF-8 bytes).
template <typename Body>
auto withGraphemes(std::string_view s, Body body) {
  static const char empty[1] = {0};
  UErrorCode status = U_ZERO_ERROR;
  // A non-null pointer is passed even for empty input; the UText reads `s` in place, so the
  // iterator's offsets are byte offsets into `s`.
  UText* text = utext_openUTF8(nullptr, s.empty() ? empty : s.data(), static_cast<int64_t>(s.size()), &status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU could not open text");
  std::unique_ptr<UText, decltype(&utext_close)> guard(text, &utext_close);
  icu::BreakIterator& it = characterIterator();
  it.setText(text, status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU could not set text");
  auto result = body(it);
  // Detach so the iterator never keeps a dangling pointer into `s`.
  UErrorCode ignored = U_ZERO_ERROR;
  // An empty UText is set and then closed here; the guard closes the UText over `s` when the
  // function returns.
  UText* none = utext_openUTF8(nullptr, empty, 0, &ignored);
  it.setText(none, ignored);
  utext_close(none);
  return result;
}

bool isWhitespaceOrNewline(UChar32 c) {
  // Tab through carriage return and NEL are checked first because they are control characters, not
  // separators. Ill-formed input (c < 0) is never whitespace, so trimming keeps it.
  if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
  if (c < 0) return false;
  const auto type = u_charType(c);
  return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// Line feed and the other newlines are control or line-separator characters, so this predicate
// keeps them.
bool isWhitespace(UChar32 c) { return c == 0x09 || (c >= 0 && u_charType(c) == U_SPACE_SEPARATOR); }

template <typename Predicate>
std::string trimming(std::string_view s, Predicate trimmed) {
  // begin starts at s.size() as a "nothing kept yet" mark and end at 0. An input made only of
  // trimmed characters therefore leaves begin >= end and gives an empty result.
  std::size_t begin = s.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    const Step st = step(s, i);
    if (!trimmed(st.c)) {
      if (begin == s.size()) begin = i;
      // end moves past each kept code point, which leaves trailing trimmed characters outside the
      // range. For example, "  a b\n" with the newline-trimming predicate gives begin 2 and end 5,
      // returning "a b".
      end = st.next;
    }
    i = st.next;
  }
  if (begin >= end) return {};
  // Ill-formed bytes kept inside the range become U+FFFD here.
  return Text::repairedUtf8(s.substr(begin, end - begin));
}

}  // namespace

bool Text::isValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {  // ASCII needs no decoding
      ++i;
      continue;
    }
    const Step st = step(s, i);
    if (st.c < 0) return false;
    i = st.next;
  }
  return true;
}

std::string Text::repairedUtf8(std::string_view s) {
  if (isValidUtf8(s)) return std::string(s);
  std::string out;
  // Each replacement is three bytes where the ill-formed subpart may be only one, so the output
  // can outgrow the input; the small extra reserve covers a few of these.
  out.reserve(s.size() + 8);
  for (std::size_t i = 0; i < s.size();) {
    const Step st = step(s, i);
    if (st.c < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(s.substr(i, st.next - i));
    i = st.next;
  }
  return out;
}

std::size_t Text::graphemeCount(std::string_view s) {
  if (s.empty()) return 0;
  return withGraphemes(s, [](icu::BreakIterator& it) {
    std::size_t count = 0;
    // Each next() returns the end of one cluster, so the number of calls before DONE is the
    // cluster count; "e", U+0301, "x" gives 2.
    for (int32_t b = it.next(); b != icu::BreakIterator::DONE; b = it.next()) ++count;
    return count;
  });
}

std::string Text::graphemePrefix(std::string_view s, std::size_t n) {
  if (s.empty() || n == 0) return {};
  const std::size_t end = withGraphemes(s, [&](icu::BreakIterator& it) {
    std::size_t count = 0;
    int32_t last = 0;
    // last ends up as the byte offset after the nth cluster; with fewer than n clusters, the loop
    // stops at DONE and last is the end of the text.
    for (int32_t b = it.next(); b != icu::BreakIterator::DONE && count < n; b = it.next()) {
      last = b;
      ++count;
    }
    return static_cast<std::size_t>(last);
  });
  return repairedUtf8(s.substr(0, end));
}

std::vector<std::size_t> Text::graphemeBoundaries(std::string_view s) {
  std::vector<std::size_t> offsets{0};
  if (s.empty()) return offsets;
  withGraphemes(s, [&](icu::BreakIterator& it) {
    for (int32_t b = it.next(); b != icu::BreakIterator::DONE; b = it.next()) offsets.push_back(static_cast<std::size_t>(b));
    // withGraphemes stores the body's result in a variable, so the lambda returns a dummy value
    // rather than nothing.
    return 0;
  });
  return offsets;
}

std::size_t Text::scalarCount(std::string_view s) {
  std::size_t count = 0;
  // Each step advances at least one byte, so an ill-formed subpart counts as one scalar.
  for (std::size_t i = 0; i < s.size(); i = step(s, i).next) ++count;
  return count;
}

std::string Text::trimmingWhitespaceAndNewlines(std::string_view s) {
  return trimming(s, isWhitespaceOrNewline);
}

std::string Text::trimmingWhitespace(std::string_view s) { return trimming(s, isWhitespace); }

std::string Text::lowercased(std::string_view s) {
  icu::UnicodeString u = toUnicode(s);
  // Root-locale rules map "I" to "i" whatever the user's language.
  u.toLower(icu::Locale::getRoot());
  return toUtf8(u);
}

std::string Text::uppercased(std::string_view s) {
  icu::UnicodeString u = toUnicode(s);
  u.toUpper(icu::Locale::getRoot());
  return toUtf8(u);
}

std::string Text::caseFolded(std::string_view s) {
  // ASCII folds to its lower case; most searched text is ASCII.
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString u = toUnicode(s);
  // Default full case folding can change the length, e.g. "ß" folds to "ss".
  u.foldCase(U_FOLD_CASE_DEFAULT);
  return toUtf8(u);
}

std::string Text::nfc(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU NFC data unavailable");
  const icu::UnicodeString u = toUnicode(s);
  // The quick check skips a normalising copy when the text is already composed.
  if (nfc->isNormalized(u, status) && U_SUCCESS(status)) return toUtf8(u);
  // ICU calls return at once if status already holds a failure, so it is cleared before normalize.
  status = U_ZERO_ERROR;
  const icu::UnicodeString normalized = nfc->normalize(u, status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU NFC normalisation failed");
  return toUtf8(normalized);
}

// Byte-equal strings skip normalisation. Otherwise "é" as one code point and "e" followed by
// U+0301 compare equal after NFC.
bool Text::nfcEquals(std::string_view a, std::string_view b) { return a == b || nfc(a) == nfc(b); }

std::size_t Text::utf16Length(std::string_view s) {
  return walk(s, [](Position) { return true; }).units;
}

std::optional<std::size_t> Text::utf16Offset(std::string_view s, std::size_t utf8Offset) {
  // For "é" (two bytes) and offset 1, the walk steps once to byte 2, which differs from 1, so the
  // result is nullopt.
  const Position at = walk(s, [&](Position p) { return p.bytes < utf8Offset; });
  if (at.bytes != utf8Offset) return std::nullopt;
  return at.units;
}

std::optional<std::size_t> Text::utf8Offset(std::string_view s, std::size_t utf16Offset) {
  // An offset inside a surrogate pair overshoots: U+1F600 with offset 1 stops at 2 units, so the
  // result is nullopt.
  const Position at = walk(s, [&](Position p) { return p.units < utf16Offset; });
  if (at.units != utf16Offset) return std::nullopt;
  return at.bytes;
}

std::optional<std::string> Text::substring(std::string_view s, Utf16Range range) {
  // Rejects a range whose end would not fit in size_t.
  if (range.location > SIZE_MAX - range.length) return std::nullopt;
  const auto begin = utf8Offset(s, range.location);
  if (!begin) return std::nullopt;
  // The length is converted on the suffix that starts at begin, so it is counted from there. For
  // example, "a", U+1F600, "b" with {1, 2} gives begin 1 and a 4-byte length, returning the
  // U+1F600 character alone.
  const auto length = utf8Offset(s.substr(*begin), range.length);
  if (!length) return std::nullopt;
  return repairedUtf8(s.substr(*begin, *length));
}

}  // namespace sayloom
