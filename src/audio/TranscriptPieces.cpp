/*
 * Decides whether a recognized piece of text needs one blank before it by comparing the last
 * user-perceived character of the text so far with the first character of the piece. ICU supplies
 * the character boundaries and the Unicode properties. joinTranscriptPieces passes each piece the
 * growing result, so the spacing of every piece depends on what was actually joined before it,
 * blanks added earlier included.
 */
#include "audio/TranscriptPieces.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <array>
#include <memory>

#include "platform/text/Text.h"

namespace sayloom {
namespace {

// First scalar of `s`; U+FFFD for an ill-formed start.
UChar32 firstScalar(std::string_view s) {
  int32_t i = 0;
  UChar32 c = 0;
  // Decodes one scalar starting at offset 0 and sets c negative for an ill-formed sequence;
  // callers always pass a non-empty character.
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
  return c < 0 ? 0xFFFD : c;
}

// The last user-perceived character of a non-empty `s`.
std::string_view lastCharacter(std::string_view s) {
  // One iterator per thread, created on first use; it is null when ICU cannot create it, and then
  // every call falls back to the final byte alone.
  thread_local std::unique_ptr<icu::BreakIterator> characters = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    return U_SUCCESS(status) ? std::move(it) : nullptr;
  }();
  if (!characters) return s.substr(s.size() - 1);
  UErrorCode status = U_ZERO_ERROR;
  UText* text = utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(s.size()), &status);
  if (U_FAILURE(status)) return s.substr(s.size() - 1);
  characters->setText(text, status);
  // UTF-8 UText positions are byte offsets, so last() then previous() gives the byte where the
  // final character starts: for "ab" followed by a two-byte "é", start is 2 and the result is "é".
  int32_t start = characters->last();
  start = characters->previous();
  // Leave no reference to the text behind once it is closed.
  characters->setText(icu::UnicodeString());
  utext_close(text);
  // DONE means there was no earlier boundary; any failure also returns the final byte alone.
  if (U_FAILURE(status) || start == icu::BreakIterator::DONE || start < 0) return s.substr(s.size() - 1);
  return s.substr(static_cast<std::size_t>(start));
}

bool isWhitespace(std::string_view character) { return u_hasBinaryProperty(firstScalar(character), UCHAR_WHITE_SPACE); }

bool isPunctuation(std::string_view character) {
  return (U_GET_GC_MASK(firstScalar(character)) & U_GC_P_MASK) != 0;
}

bool isOpeningMark(std::string_view character) {
  static constexpr std::array<std::string_view, 6> marks{"(", "[", "{", "\"", "\u201C", "\u2018"};
  for (auto mark : marks) {
    if (character == mark) return true;
  }
  return false;
}

}  // namespace

bool containsCJK(std::string_view text) {
  bool found = false;
  Text::forEachScalar(text, [&found](UChar32 c, std::size_t, std::size_t) {
    // Matches CJK symbols and punctuation, hiragana and katakana, extension A, the unified
    // ideographs and the half- and full-width forms. found is reassigned for each scalar, and
    // returning !found asks for the next scalar only while none has matched.
    found = (c >= 0x3000 && c <= 0x303F) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
            (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xFF00 && c <= 0xFFEF);
    return !found;
  });
  return found;
}

std::string spacedPiece(std::string_view piece, std::string_view before) {
  // With nothing before it, the first piece goes in as it is; an empty piece adds nothing.
  if (before.empty() || piece.empty()) return std::string(piece);
  const std::string_view last = lastCharacter(before);
  const std::string first = Text::graphemePrefix(piece, 1);
  if (isWhitespace(last) || isWhitespace(first)) return std::string(piece);
  // Closing or separating punctuation sticks to the text before it ("hello" then "," gives
  // "hello,"), while an opening mark takes a blank ("see" then "(x)" gives "see (x)").
  if (isPunctuation(first) && !isOpeningMark(first)) return std::string(piece);
  // CJK on either side means no blank, so "你好" then "world" joins as "你好world".
  if (containsCJK(last) || containsCJK(first)) return std::string(piece);
  return " " + std::string(piece);
}

std::string joinTranscriptPieces(const std::vector<std::string>& pieces) {
  std::string result;
  // For {"Hello", "world", ","} the result grows "Hello", then "Hello world", then "Hello world,".
  for (const auto& piece : pieces) result += spacedPiece(piece, result);
  return result;
}

}  // namespace sayloom
