#pragma once
// What the review makes of the model's proposals: whether a term really
// occurs in the dictations, whether it is learned at once, offered to the
// user or dropped, how a run's suggestions join the stored ones, and the
// run's one-line summary. Pure functions.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "review/NightlyReviewAnswer.h"
#include "review/NightlyReviewPrompt.h"
#include "review/NightlyReviewState.h"

namespace sayloom::NightlyReview {

constexpr double dropBelowConfidence = 0.7;
constexpr double learnFromConfidence = 0.85;
// Fixes and undecided terms are forgotten after 14 days.
constexpr Duration suggestionRetention{1'209'600};

// Whether `term` occurs in `text` as a whole token: an ASCII end of the term
// must not touch an ASCII letter or digit. Acronyms (two or more characters,
// all upper-case or numbers) match case-sensitively, everything else not.
bool occurs(std::string_view term, std::string_view text);

// The verdict on a proposed term within its batch: none (drop it), false
// (learn it now: sure, seen twice, confirmed by a second transcription) or
// true (keep it as a pending suggestion).
std::optional<bool> needsConfirmation(const Term& term, const std::vector<Entry>& entries);

// A suggestion's identity across runs: kind, U+001F, heard, U+001F, written
// (in the canonical form texts are compared by).
std::string suggestionKey(const Suggestion& suggestion);
// The keys of the suggestions the user accepted or dismissed.
std::set<std::string> decidedKeys(const std::vector<Suggestion>& stored);

// The stored list after a run: decided terms kept for good, everything else
// for 14 days; a found suggestion joins when its key is new, and a learned
// one turns a stored pending one of the same key into learned.
std::vector<Suggestion> mergeSuggestions(const std::vector<Suggestion>& stored, const std::vector<Suggestion>& found,
                                         TimePoint now);

// "Reviewed 12 dictations · learned 1 term · 3 to confirm"; "Nothing new to
// review." when nothing was reviewed.
std::string summary(std::int64_t reviewed, std::int64_t learned, std::int64_t toConfirm);

}  // namespace sayloom::NightlyReview
