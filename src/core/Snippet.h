#pragma once
// A saved text inserted by speaking its trigger phrase. This is the stored
// value as it sits in the settings document; matching a dictation against
// the list belongs to the cleanup chain.
#include <cstddef>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace sayloom {

struct Snippet {
  std::string id;  // UUID, upper-case hyphenated
  std::string trigger;
  std::string text;

  // A new snippet with a fresh random id.
  static Snippet make(std::string trigger, std::string text);

  // {"id", "trigger", "text"}; all three are required, and "id" must be a
  // UUID (read in any case, kept upper-case). Throws DecodingError under
  // `keyPath` otherwise.
  static Snippet decode(const nlohmann::json& value, const std::string& keyPath = {});
  nlohmann::json encode() const;

  bool operator==(const Snippet&) const = default;
};

}  // namespace sayloom

// Over all three fields, like equality.
template <>
struct std::hash<sayloom::Snippet> {
  std::size_t operator()(const sayloom::Snippet& snippet) const noexcept {
    std::hash<std::string> hash;
    std::size_t seed = hash(snippet.id);
    for (const std::string* field : {&snippet.trigger, &snippet.text})
      seed ^= hash(*field) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
  }
};
