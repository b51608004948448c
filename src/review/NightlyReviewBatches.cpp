/*
 * Holds two pure review helpers: a greedy pairing of row times with recording times, and a packer
 * that groups entries into batches by character cost. Neither reorders its input. Pairing walks
 * the rows in order, so an earlier row can take a recording that a later row would have fitted
 * better.
 */
#include "review/NightlyReviewBatches.h"

#include <cmath>

#include "platform/text/Text.h"

namespace sayloom::NightlyReview {

std::map<std::size_t, std::size_t> matchRecordings(const std::vector<TimePoint>& rows,
                                                   const std::vector<TimePoint>& recordings, Duration within) {
  std::map<std::size_t, std::size_t> result;
  std::vector<bool> taken(recordings.size(), false);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::optional<std::size_t> best;
    double bestGap = 0;
    for (std::size_t k = 0; k < recordings.size(); ++k) {
      if (taken[k]) continue;
      // A recording is accepted when `after` lies between -within and +5 s: with within = 90 s,
      // one dated 10 s before the row fits, one 6 s after does not.
      const Duration after = recordings[k] - rows[r];  // > 0: the recording is dated later
      if (after > recordingLateness || -after > within) continue;
      const double gap = std::fabs(after.count());
      // The strict comparison keeps the earlier recording on a tie.
      if (!best || gap < bestGap) {
        best = k;
        bestGap = gap;
      }
    }
    if (best) {
      taken[*best] = true;
      result.emplace(r, *best);
    }
  }
  return result;
}

std::size_t cost(const Entry& entry) {
  std::size_t total = Text::graphemeCount(entry.heard) + Text::graphemeCount(entry.sent) + entryOverhead;
  if (entry.again) total += Text::graphemeCount(*entry.again);
  return total;
}

std::vector<std::vector<Entry>> batches(const std::vector<Entry>& entries, std::size_t budget) {
  std::vector<std::vector<Entry>> result;
  std::vector<Entry> current;
  std::size_t total = 0;
  for (const auto& entry : entries) {
    const std::size_t c = cost(entry);
    // Only a non-empty batch is closed. With budget 100 and costs 60, 50, 120, the batches are
    // [60], [50] and [120].
    if (!current.empty() && total + c > budget) {
      result.push_back(std::move(current));
      current.clear();
      total = 0;
    }
    current.push_back(entry);
    total += c;
  }
  if (!current.empty()) result.push_back(std::move(current));
  return result;
}

}  // namespace sayloom::NightlyReview
