#pragma once
// Turns a user's correction of pasted text into vocabulary pairs (heard,
// meant), and holds the one rule for whether a pair is worth storing.
// Pure functions, safe from any thread. "Characters" are grapheme clusters.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sayloom {

class EditLearning {
 public:
  EditLearning() = delete;

  // heard comes from the pasted side, meant from the user's side.
  struct Pair {
    std::string heard;
    std::string meant;
    bool operator==(const Pair&) const = default;
  };

  // One changed stretch of the token comparison.
  struct Span {
    std::vector<std::string> a;             // pasted tokens replaced or removed
    std::vector<std::string> b;             // tokens the user put in their place
    std::optional<std::string> nextShared;  // first unchanged token after the stretch
    bool operator==(const Span&) const = default;
  };

  // The pairs an edit teaches, in text order; empty when the edit is too large,
  // too scattered or not about vocabulary.
  static std::vector<Pair> pairs(std::string_view pasted, std::string_view edited);
  // Whether a pair may be stored (the caller trims first where it wants to).
  static bool isPlausiblePair(std::string_view heard, std::string_view meant);

  // Runs of ASCII letters, digits, apostrophes, hyphens and underscores are
  // one token each; every other character is a token of its own. Joined
  // with nothing between them, the tokens give the text back.
  static std::vector<std::string> tokens(std::string_view text);
  // The changed stretches between two token lists (longest common subsequence,
  // blank-only gaps between changes absorbed).
  static std::vector<Span> spans(const std::vector<std::string>& pasted, const std::vector<std::string>& edited);
  // The pair one stretch teaches, if any.
  static std::optional<Pair> pair(const Span& span);
};

}  // namespace sayloom
