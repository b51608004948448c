#pragma once
// Reading the language model's answers to the review prompts. Replies are
// read leniently: reasoning blocks are dropped, the first balanced JSON object
// that carries an expected list is used, and malformed items are skipped one
// by one. Pure functions; nothing here fails or reports.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "review/NightlyReviewState.h"

namespace sayloom::NightlyReview {

// Entry numbers the model may cite.
constexpr std::int64_t minEntryID = 1;
constexpr std::int64_t maxEntryID = 100000;

// A term the model proposes.
struct Term {
  std::string heard{};
  std::string written{};
  std::vector<std::int64_t> ids{};  // 1-based entries that show it
  double confidence = 0;
  std::string reason{};
  bool operator==(const Term&) const = default;
};

// A sentence fix the model proposes.
struct Fix {
  std::int64_t id = 0;  // 1-based entry
  std::string sent{};   // the wrong sentence, verbatim
  std::string fixed{};
  std::string reason{};
  bool operator==(const Fix&) const = default;
};

struct Answer {
  std::vector<Term> terms{};
  std::vector<Fix> fixes{};
  std::optional<Memory> memory{};  // none: keep the current one
  bool operator==(const Answer&) const = default;
};

// A vocabulary pair the audit wants gone: its 0-based place in the list shown.
struct AuditRemoval {
  std::size_t index = 0;
  std::string reason{};
  bool operator==(const AuditRemoval&) const = default;
};

// The first JSON object of `reply` (after removing <think> blocks) in which
// one of `keys` holds an array of objects; objects nested in a rejected one
// are tried too. None when there is none (or no keys).
std::optional<nlohmann::json> jsonObject(std::string_view reply, const std::vector<std::string>& keys);
// Character index (grapheme clusters of `characters`) of the brace that
// balances the "{" at `from`, skipping braces inside strings; none when it
// is never balanced.
std::optional<std::size_t> matchingBrace(const std::vector<std::string_view>& characters, std::size_t from);

// A finite number, from a JSON number (not a Boolean) or a decimal text.
std::optional<double> doubleFrom(const nlohmann::json* value);
// A whole number 1...100000 read as doubleFrom() does.
std::optional<std::int64_t> entryID(const nlohmann::json* value);

// The day review's answer; none when the reply holds no object with
// "terms" or "fixes".
std::optional<Answer> parseAnswer(std::string_view reply);

// The audit's removals: one per id within 1...count, first mention wins.
std::vector<AuditRemoval> removals(std::string_view reply, std::size_t count);
// The memory terms the audit names in "drop_terms" (case ignored), in memory order.
std::vector<std::string> droppedTerms(std::string_view reply, const std::vector<std::string>& terms);

}  // namespace sayloom::NightlyReview
