#include "cleanup/SnippetMatch.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "cleanup/DictationPrompt.h"
#include "core/EchoKey.h"
#include "platform/text/Text.h"

namespace sayloom {
namespace {

// Scalars of `text` that an echo key keeps, before case and script changes.
// Lower-casing never shortens a text and Traditional to Simplified maps
// characters one for one, so the key has at least this many scalars.
std::size_t keptScalars(std::string_view text) {
  std::size_t kept = 0;
  Text::forEachScalar(text, [&kept](UChar32 c, std::size_t, std::size_t) {
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return;
    if ((U_GET_GC_MASK(c) & (U_GC_Z_MASK | U_GC_P_MASK | U_GC_S_MASK)) == 0) ++kept;
  });
  return kept;
}

// True when `key` begins with `word` at a character boundary.
bool beginsWithWord(std::string_view key, std::string_view word) {
  if (!key.starts_with(word)) return false;
  return Text::graphemePrefix(key, Text::graphemeCount(word)).size() == word.size();
}

}  // namespace

const std::vector<std::string>& SnippetMatch::triggerPrefixes() {
  static const std::vector<std::string> words{"插入", "输入", "粘贴", "填入", "insert", "paste"};
  return words;
}

std::optional<Snippet> SnippetMatch::match(std::string_view transcript, const std::vector<Snippet>& snippets) {
  // Trigger keys are short; the transcript's key costs a script transform of
  // the whole transcript, so a transcript far longer than any trigger (with
  // room for a prefix word and for composed characters) is turned away first.
  std::vector<std::optional<std::string>> triggers;
  triggers.reserve(snippets.size());
  std::size_t longest = 0;
  for (const Snippet& snippet : snippets) {
    std::string trigger = echoKey(snippet.trigger);
    if (snippet.text.empty() || Text::graphemeCount(trigger) < 2) {
      triggers.emplace_back(std::nullopt);
      continue;
    }
    longest = std::max(longest, Text::scalarCount(trigger));
    triggers.emplace_back(Text::nfc(trigger));
  }
  if (longest == 0) return std::nullopt;
  constexpr std::size_t kLongestPrefixWord = 6;
  if (keptScalars(transcript) > 4 * (longest + kLongestPrefixWord)) return std::nullopt;

  const std::string key = echoKey(transcript);
  if (key.empty()) return std::nullopt;

  std::vector<std::string> candidates{Text::nfc(key)};
  for (const std::string& word : triggerPrefixes()) {
    if (beginsWithWord(key, word)) candidates.push_back(Text::nfc(key.substr(word.size())));
  }

  for (std::size_t i = 0; i < snippets.size(); ++i) {
    if (!triggers[i]) continue;
    for (const std::string& candidate : candidates) {
      if (candidate == *triggers[i]) return snippets[i];
    }
  }
  return std::nullopt;
}

}  // namespace sayloom
