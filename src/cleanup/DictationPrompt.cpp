#include "cleanup/DictationPrompt.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <exception>

#include "platform/Text.h"
#include "platform/Transliterator.h"

namespace sayloom {
namespace {

bool droppedFromKey(UChar32 c) {
  // Tab too: it is white space like the line breaks around it.
  if (c >= 0x09 && c <= 0x0D) return true;
  if (c == 0x85) return true;
  const auto mask = U_GET_GC_MASK(c);
  return (mask & (U_GC_Z_MASK | U_GC_P_MASK | U_GC_S_MASK)) != 0;
}

}  // namespace

std::string DictationPrompt::echoKey(std::string_view text) {
  std::string simplified;
  try {
    simplified = Transliterator::hantToHans().transform(text);
  } catch (const std::exception&) {
    // Without the transform the key still works for Simplified text.
    simplified = Text::repairedUtf8(text);
  }
  const std::string lower = Text::lowercased(simplified);

  std::string key;
  key.reserve(lower.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(lower.data());
  const int32_t length = static_cast<int32_t>(lower.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0 || droppedFromKey(c)) continue;  // lower is valid UTF-8; c < 0 cannot happen
    key.append(lower, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
  }
  return key;
}

}  // namespace sayloom
