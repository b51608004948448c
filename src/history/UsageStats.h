#pragma once
// Usage totals behind the settings' usage rows: how many dictations, how many
// words, and how many minutes dictating saved over typing. Latin-script runs
// of letters and digits count as words; each Chinese, Japanese or Korean
// character counts on its own, with its own typing and speaking rates.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sayloom::UsageStats {

struct Totals {
  std::int64_t dictations = 0;  // texts with at least one word or CJK character
  std::int64_t words = 0;       // words plus CJK characters
  double minutesSaved = 0;      // typing time minus speaking time

  bool operator==(const Totals&) const = default;
};

struct Counts {
  std::int64_t words = 0;
  std::int64_t cjk = 0;

  bool operator==(const Counts&) const = default;
};

// Words and CJK characters of one text, scalar by scalar. Apostrophes,
// hyphens, underscores and full stops inside a word keep it going.
Counts counts(std::string_view text);

// Adds one text's counts to `totals` (a text without words or CJK
// characters adds nothing, not even a dictation).
void add(Totals& totals, const Counts& counts);

// Totals over the final texts of a period's dictations. Pure; any thread.
Totals totals(const std::vector<std::string>& texts);

}  // namespace sayloom::UsageStats
