#include "core/EchoKey.h"

#include <unicode/uchar.h>

#include <exception>

#include "platform/text/Text.h"
#include "platform/text/Transliterator.h"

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

std::string echoKey(std::string_view text) {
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
  Text::forEachScalar(lower, [&](UChar32 c, std::size_t start, std::size_t end) {
    if (!droppedFromKey(c)) key.append(lower, start, end - start);
  });
  return key;
}

}  // namespace sayloom
