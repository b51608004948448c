#pragma once
// Cutting a review's entries into prompt-sized batches, and pairing its rows
// with the kept recordings of the same audio. Pure functions.
#include <cstddef>
#include <map>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "review/NightlyReviewPrompt.h"

namespace sayloom::NightlyReview {

// Characters per batch, and what each entry costs besides its texts.
constexpr std::size_t batchBudget = 6000;
constexpr std::size_t entryOverhead = 40;
// A recording may be dated up to 90 s before its row's time, and 5 s after.
constexpr Duration recordingTolerance{90};
constexpr Duration recordingLateness{5};

// Row position -> recording position. Each row in order takes the nearest
// untaken recording dated from `within` before it to 5 s after it (the
// earlier recording of the list on a tie); a row without one is left out.
std::map<std::size_t, std::size_t> matchRecordings(const std::vector<TimePoint>& rows,
                                                   const std::vector<TimePoint>& recordings, Duration within);

// An entry's cost: the characters of heard, sent and again, plus 40.
std::size_t cost(const Entry& entry);
// The entries in order, a new batch whenever the next entry would take the
// running total past `budget`; an entry dearer than the budget is a batch of
// its own. Nothing is split or dropped.
std::vector<std::vector<Entry>> batches(const std::vector<Entry>& entries, std::size_t budget);

}  // namespace sayloom::NightlyReview
