#pragma once
// The two prompts the nightly review sends to the user's language model: the
// day review of a batch of dictations and the audit of the vocabulary. Pure
// functions; each prompt is the only (user) message of a chat body.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/dispatch/Clock.h"
#include "review/NightlyReviewState.h"

namespace sayloom::NightlyReview {

// "max_tokens" of each request.
constexpr std::int64_t dayReviewMaxTokens = 4000;
constexpr std::int64_t auditMaxTokens = 2000;
// Vocabulary pairs shown in the audit (most frequent first).
constexpr std::size_t auditPairLimit = 300;
// Known terms shown in the day review.
constexpr std::size_t knownTermLimit = 60;

// One dictation as the model sees it.
struct Entry {
  TimePoint time{};                       // when it was logged or made
  std::optional<std::string> app{};       // display name; "iPhone" / "iPhone (live)" for the phone
  std::string heard{};                    // what recognition produced
  std::string sent{};                     // what was inserted in the end
  std::optional<std::string> again{};     // a second transcription of the same audio
  std::optional<std::string> bundleID{};  // the target application, when known

  // {"id", "heard", "sent"}, "app" when there is one, "heard_again" when a
  // second transcription differs from `heard`; time and bundle id stay out.
  nlohmann::json promptObject(std::int64_t id) const;

  bool operator==(const Entry&) const = default;
};

// The day review of one batch (entries numbered from 1), with the first 60
// known spellings and the current memory.
std::string prompt(const std::vector<Entry>& entries, const std::vector<std::string>& known, const Memory& memory);

// A vocabulary pair as the audit shows it: (heard, written).
using Pair = std::pair<std::string, std::string>;
// The audit of the pairs shown (numbered from 1) and the memory's terms.
std::string auditPrompt(const std::vector<Pair>& pairs, const std::vector<std::string>& terms);

}  // namespace sayloom::NightlyReview
