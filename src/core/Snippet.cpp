/*
 * Creates, decodes and encodes snippets. decode checks that the value is an object and reads three
 * required strings through Json under the key path. It stores the id upper-cased, so ids read in
 * either case compare equal.
 */
#include "core/Snippet.h"

#include <cctype>

#include "platform/text/Json.h"
#include "platform/text/Uuid.h"

namespace sayloom {
namespace {

// 8-4-4-4-12 hexadecimal digits, upper-cased; nullopt for anything else.
std::optional<std::string> canonicalUuid(const std::string& text) {
  // Eight, four, four, four and twelve digits plus four dashes make exactly 36 characters.
  if (text.size() != 36) return std::nullopt;
  std::string out = text;
  for (size_t i = 0; i < out.size(); ++i) {
    // Positions 8, 13, 18 and 23 must be dashes, and every other position a hex digit.
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    auto c = static_cast<unsigned char>(out[i]);
    if (dash ? c != '-' : !std::isxdigit(c)) return std::nullopt;
    // toupper leaves dashes and decimal digits unchanged, so only the letters a to f change.
    out[i] = static_cast<char>(std::toupper(c));
  }
  return out;
}

}  // namespace

Snippet Snippet::make(std::string trigger, std::string text) {
  return Snippet{Uuid::generate(), std::move(trigger), std::move(text)};
}

Snippet Snippet::decode(const nlohmann::json& value, const std::string& keyPath) {
  if (!value.is_object()) throw DecodingError(keyPath, "expected an object");
  Json json(value, keyPath);
  std::string id = json.requiredString("id");
  auto canonical = canonicalUuid(id);
  // A top-level value reports "id"; otherwise the id key is appended to the path, so key path "x"
  // reports "x.id".
  if (!canonical) throw DecodingError(keyPath.empty() ? "id" : keyPath + ".id", "not a UUID");
  return Snippet{std::move(*canonical), json.requiredString("trigger"), json.requiredString("text")};
}

nlohmann::json Snippet::encode() const {
  return nlohmann::json{{"id", id}, {"trigger", trigger}, {"text", text}};
}

}  // namespace sayloom
