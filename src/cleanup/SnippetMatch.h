#pragma once
// Whether a finished dictation is a snippet call: the whole utterance is a
// snippet's trigger, or a spoken "insert" word followed by it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Snippet.h"

namespace sayloom {

class SnippetMatch {
 public:
  SnippetMatch() = delete;

  // Spoken words that may come before a trigger ("插入", ..., "insert", "paste").
  static const std::vector<std::string>& triggerPrefixes();

  // The first snippet whose trigger is the whole transcript, or a prefix word
  // followed by the trigger, compared by their echoKey. Triggers
  // shorter than two characters and snippets without text never match.
  static std::optional<Snippet> match(std::string_view transcript, const std::vector<Snippet>& snippets);
};

}  // namespace sayloom
