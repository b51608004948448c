#pragma once
// Joining recognized pieces of text with the spacing a reader expects: one
// blank between Latin words, none next to Chinese or Japanese text, none
// before closing or separating punctuation.
#include <string>
#include <string_view>
#include <vector>

namespace sayloom {

// True when a scalar of `text` is CJK punctuation, kana, a CJK ideograph
// (extension A or the unified block) or a full-width form.
bool containsCJK(std::string_view text);

// `piece` as it should follow `before`: itself, or one blank and itself.
std::string spacedPiece(std::string_view piece, std::string_view before);

// The pieces in order, each spaced against what was joined before it.
std::string joinTranscriptPieces(const std::vector<std::string>& pieces);

}  // namespace sayloom
