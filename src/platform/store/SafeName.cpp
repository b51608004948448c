/*
 * Checks and builds file names that stay one entry inside their folder. isSafe rejects anything
 * else, confined joins only names that pass it, encoded turns any text into such a name with
 * percent escapes, and fitted shortens a stem on character boundaries so stem plus suffix stay
 * within kMaxBytes.
 */
#include "platform/store/SafeName.h"

#include <vector>

#include "platform/text/Text.h"

namespace sayloom::SafeName {

namespace {

bool isControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

}  // namespace

bool isSafe(std::string_view name, bool hiddenAllowed) {
  // The size limit counts bytes, not characters, so a short name of multibyte characters can still
  // fail it.
  if (name.empty() || name.size() > kMaxBytes || name == "." || name == "..") return false;
  if (!hiddenAllowed && name.front() == '.') return false;
  for (const char c : name) {
    if (c == '/' || c == '\\' || isControl(static_cast<unsigned char>(c))) return false;
  }
  return Text::isValidUtf8(name);
}

std::optional<std::filesystem::path> confined(const std::filesystem::path& folder, std::string_view name,
                                              bool hiddenAllowed) {
  if (!isSafe(name, hiddenAllowed)) return std::nullopt;
  return folder / std::string(name);
}

std::string encoded(std::string_view text) {
  if (text.empty()) return "_";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Each byte becomes "%" and two uppercase hex digits: 0x2F gives "%2F", 0x0A gives "%0A".
  const auto escape = [&](unsigned char byte) {
    out.push_back('%');
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0xF]);
  };
  Text::forEachScalar(text, [&](auto scalar, std::size_t from, std::size_t to) {
    const std::string_view bytes = text.substr(from, to - from);
    // A broken sequence reads as U+FFFD: its own bytes are escaped instead.
    const bool broken = scalar == 0xFFFD && bytes != "\xEF\xBF\xBD";
    bool plain = !broken;
    // Only single-byte scalars can be "%", a separator or a control character; a dot is escaped
    // only at offset 0, so "a.b" stays but ".a" becomes "%2Ea".
    if (plain && bytes.size() == 1) {
      const char c = bytes[0];
      plain = c != '%' && c != '/' && c != '\\' && !isControl(static_cast<unsigned char>(c)) && !(from == 0 && c == '.');
    }
    if (plain) {
      out.append(bytes);
    } else {
      for (const char c : bytes) escape(static_cast<unsigned char>(c));
    }
  });
  return out;
}

std::string fitted(std::string_view stem, std::string_view suffix) {
  if (stem.size() + suffix.size() <= kMaxBytes) return std::string(stem) + std::string(suffix);
  // With suffix ".txt" and kMaxBytes 255, room is 251, and cut becomes the last boundary at or
  // below 251, so no character is split; a suffix of 255 bytes or more leaves room 0 and drops the
  // whole stem.
  const std::size_t room = suffix.size() < kMaxBytes ? kMaxBytes - suffix.size() : 0;
  std::size_t cut = 0;
  for (const std::size_t boundary : Text::graphemeBoundaries(stem)) {
    if (boundary > room) break;
    cut = boundary;
  }
  return std::string(stem.substr(0, cut)) + std::string(suffix);
}

}  // namespace sayloom::SafeName
