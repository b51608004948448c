// Pairing rows with kept recordings, and cutting entries into batches.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "review/NightlyReviewBatches.h"

namespace sayloom::NightlyReview {
namespace {

using namespace std::chrono_literals;
using Matches = std::map<std::size_t, std::size_t>;

const TimePoint t0 = TimePoint(1'800'000'000s);

// A recording may lie up to 90 s before its row or up to 5 s after it. Earlier rows choose first,
// each taking the nearest recording not yet taken, with ties going to the earlier recording in the
// list. In the first case t0 + 7s is 7 s after the first row but 3 s before the second.
TEST(ReviewRecordingMatchTest, PairsEachRowWithTheNearestFreeRecording) {
  struct Case {
    const char* name;
    std::vector<TimePoint> rows;
    std::vector<TimePoint> recordings;
    Matches expected;
  };
  const std::vector<Case> cases = {
      {"3 s before the second of two rows 10 s apart", {t0, t0 + 10s}, {t0 + 7s}, {{1, 0}}},
      {"6 s after the row never", {t0}, {t0 + 6s}, {}},
      {"5 s after is in", {t0}, {t0 + 5s}, {{0, 0}}},
      {"95 s before the row never", {t0}, {t0 - 95s}, {}},
      {"90 s before is in", {t0}, {t0 - 90s}, {{0, 0}}},
      {"the earlier row takes a shared one", {t0, t0 + 20s}, {t0 + 2s}, {{0, 0}}},
      {"a tie goes to the recording earlier in the list", {t0}, {t0 + 2s, t0 - 2s}, {{0, 0}}},
      {"each recording serves one row", {t0, t0 + 1s}, {t0 + 1s, t0 - 1s}, {{0, 0}, {1, 1}}},
      {"nothing to pair", {}, {t0}, {}},
  };
  for (const auto& c : cases) {
    // The result maps a row's index to the index of its recording.
    EXPECT_EQ(matchRecordings(c.rows, c.recordings, recordingTolerance), c.expected) << c.name;
  }
}

// Splits the characters between heard and sent, the odd one going to sent, so cost sees exactly
// `characters` of them.
Entry sized(std::size_t characters, bool withAgain = false) {
  Entry entry{.heard = std::string(characters / 2, 'h'), .sent = std::string(characters - characters / 2, 's')};
  if (withAgain) entry.again = "四个汉字";  // counted as 4 characters
  return entry;
}

std::vector<std::size_t> shape(const std::vector<std::vector<Entry>>& batches) {
  std::vector<std::size_t> sizes;
  for (const auto& b : batches) sizes.push_back(b.size());
  return sizes;
}

TEST(ReviewBatchesTest, CutsAtTheBudgetWithoutSplittingOrDropping) {
  // Cost is the characters plus 40 per entry, with each Chinese character of again counted once:
  // 10 + 4 + 40 = 54.
  EXPECT_EQ(cost(sized(3000)), 3040u);
  EXPECT_EQ(cost(sized(10, true)), 54u);
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::vector<std::size_t> expected;
  };
  // The two exact-fit cases put batchBudget at 6000, since 3000 + 3000 fits and 3000 + 3001 does
  // not.
  const std::vector<Case> cases = {
      {"3040 + 2940 fits, + 240 does not", {sized(3000), sized(2900), sized(200)}, {2, 1}},
      {"exactly the budget fits", {sized(2960), sized(2960)}, {2}},
      {"one over does not", {sized(2960), sized(2961)}, {1, 1}},
      {"an entry dearer than the budget stands alone", {sized(100), sized(9000), sized(100)}, {1, 1, 1}},
      {"a single large entry", {sized(9000)}, {1}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(shape(batches(c.entries, batchBudget)), c.expected) << c.name;

  const auto one = batches({sized(3000), sized(2900), sized(200)}, batchBudget);
  // The entry that no longer fits opens the next batch, with entry order unchanged.
  EXPECT_EQ(one[1][0], sized(200));
}

}  // namespace
}  // namespace sayloom::NightlyReview
