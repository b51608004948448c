/*
 * Base64 over two 64-character alphabets that differ only in their last two characters. encodeWith
 * and decodeBody do the bit work, while the public functions choose the alphabet and deal with
 * padding.
 */
#include "platform/text/Encoding.h"

#include <array>

namespace sayloom::Base64 {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encodeWith(std::span<const std::uint8_t> in, std::string_view alphabet, bool pad) {
  std::string out;
  // Four characters are reserved per started group of three bytes. For example, 5 bytes reserve 8:
  // one full group, then a 2-byte tail of 3 characters and one "=".
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  // One leftover byte gives 12 significant bits, so two characters. Two leftover bytes give 18
  // bits, so three characters.
  size_t rest = in.size() - i;
  if (rest > 0) {
    std::uint32_t v = in[i] << 16;
    if (rest == 2) v |= in[i + 1] << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (rest == 2) out += alphabet[(v >> 6) & 63];
    if (pad) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

std::array<int, 256> table(std::string_view alphabet) {
  std::array<int, 256> t{};
  t.fill(-1);
  // Every byte outside the alphabet maps to -1, which decodeBody rejects; this includes "=" and
  // white space.
  for (size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  return t;
}

// Decodes unpadded text; a length of 1 modulo 4 cannot occur.
std::optional<Bytes> decodeBody(std::string_view text, const std::array<int, 256>& t) {
  // A single character carries only 6 bits, less than a byte, so no encoder produces such a
  // length.
  if (text.size() % 4 == 1) return std::nullopt;
  Bytes out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : text) {
    int v = t[c];
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    // A byte is emitted as soon as 8 bits have gathered. Fewer than 8 bits left at the end are
    // dropped, so 2 characters give 1 byte and 3 give 2.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
    }
  }
  return out;
}

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) { return encodeWith(bytes, kStandard, true); }
std::string encode(std::string_view bytes) {
  return encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string encodeUrl(std::span<const std::uint8_t> bytes) { return encodeWith(bytes, kUrl, false); }
std::string encodeUrl(std::string_view bytes) {
  return encodeUrl(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<Bytes> decode(std::string_view text) {
  static const auto t = table(kStandard);
  // Empty text passes this check and decodes to no bytes.
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  return decodeBody(text.substr(0, text.size() - padding), t);
}

std::optional<Bytes> decodeUrl(std::string_view text) {
  static const auto t = table(kUrl);
  size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  // Unpadded text may have any length that decodeBody accepts, but padded text must fill whole
  // groups of four.
  if (padding > 0 && text.size() % 4 != 0) return std::nullopt;
  return decodeBody(text.substr(0, text.size() - padding), t);
}

}  // namespace sayloom::Base64
