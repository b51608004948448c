// The review's decisions: whole-token search, the verdict on a proposed term,
// merging a run's suggestions into the stored ones, and the run's summary.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "review/NightlyReviewVerdicts.h"

namespace sayloom::NightlyReview {
namespace {

using Kind = Suggestion::Kind;
using Status = Suggestion::Status;
using namespace std::chrono_literals;

TEST(ReviewOccursTest, MatchesWholeTokens) {
  struct Case {
    const char* term;
    const char* text;
    bool occurs;
  };
  const std::vector<Case> cases = {
      {"API", "call the api now", false},  // an acronym keeps its case
      {"API", "call the API now", true},
      {"Tokyo", "back from tokyo.", true},
      {"Tok", "back from Tokyo", false},
      {"Tok", "Tok_en", true},        // only letters and digits join a token
      {"a/b", "the a/b test", true},  // metacharacters are literal
      {"a/b", "the axb test", false},
      {"米瑞拉", "我和米瑞拉去了公园", true},  // Chinese inside running text
      {"Kyoto京都", "去Kyoto京都玩", true},    // no guard after a Chinese end
      {"Kyoto京都", "xKyoto京都", false},
      {"C3PO", "c3po", false},  // digits count for an acronym
      {"x", "X marks", true},   // one character is never an acronym
      {"", "anything", false},
  };
  for (const auto& c : cases) EXPECT_EQ(occurs(c.term, c.text), c.occurs) << c.term << " in " << c.text;
}

TEST(ReviewVerdictTest, DropsSuggestsOrLearns) {
  std::vector<Entry> batch = {
      {.heard = "ask sale force today", .sent = "Ask Salesforce today."},
      {.heard = "the sale force report", .sent = "The Salesforce report."},
      {.heard = "nothing here", .sent = "Nothing here."},
  };
  Term term{.heard = "sale force", .written = "Salesforce", .ids = {3}, .confidence = 0.9};
  EXPECT_EQ(needsConfirmation(term, batch), std::nullopt);  // cited entry lacks it

  term.ids = {3, 2, 99};
  EXPECT_EQ(needsConfirmation(term, batch), true);  // seen twice, not confirmed

  batch[1].again = "the Salesforce report";
  EXPECT_EQ(needsConfirmation(term, batch), false);  // a second transcription agrees

  Term unsure = term;
  unsure.confidence = 0.8;
  EXPECT_EQ(needsConfirmation(unsure, batch), true);
  unsure.confidence = 0.69;
  EXPECT_EQ(needsConfirmation(unsure, batch), std::nullopt);

  batch[1].again = "the Salesforce report, sale force";  // still holds the heard form
  EXPECT_EQ(needsConfirmation(term, batch), true);

  Term implausible = term;
  implausible.written = "Salesforce\nInc";
  EXPECT_EQ(needsConfirmation(implausible, batch), std::nullopt);
}

Suggestion made(Kind kind, Status status, std::string heard, TimePoint date) {
  return Suggestion{
      .kind = kind, .heard = std::move(heard), .written = "W", .reason = "r", .date = date, .status = status};
}

TEST(ReviewMergeTest, KeepsDecidedTermsUpgradesAndForgets) {
  const TimePoint now = TimePoint(1'800'000'000s);
  const TimePoint old = now - 15 * 24h;
  const std::vector<Suggestion> stored = {
      made(Kind::term, Status::pending, "a", now - 1h),
      made(Kind::term, Status::dismissed, "b", old),  // decided terms stay for good
      made(Kind::fix, Status::accepted, "c", old),    // fixes of any status go after 14 days
      made(Kind::term, Status::pending, "d", old),
      made(Kind::term, Status::accepted, "e", now - 1h),
      made(Kind::fix, Status::pending, "f", now + 1h),  // dated in the future: stays
      made(Kind::fix, Status::pending, "g", now - 14 * 24h + 1s),
  };
  const std::vector<Suggestion> found = {
      made(Kind::term, Status::learned, "a", now),  // upgrades the stored pending one
      made(Kind::term, Status::pending, "b", now),  // the user dismissed it: dropped
      made(Kind::fix, Status::pending, "b", now),   // another kind: another suggestion
      made(Kind::term, Status::learned, "e", now),  // accepted stays accepted
      made(Kind::term, Status::pending, "d", now),  // forgotten before, so new again
      made(Kind::term, Status::pending, "d", now),  // the same key twice joins once
  };
  const auto merged = mergeSuggestions(stored, found, now);
  std::vector<std::string> summary;
  for (const auto& s : merged)
    summary.push_back(std::string(toString(s.kind)) + ":" + s.heard + ":" + std::string(toString(s.status)));
  EXPECT_EQ(summary, (std::vector<std::string>{"term:a:learned", "term:b:dismissed", "term:e:accepted", "fix:f:pending",
                                               "fix:g:pending", "fix:b:pending", "term:d:pending"}));
  EXPECT_EQ(merged[0].id, stored[0].id);
  EXPECT_EQ(merged[0].date, stored[0].date);

  EXPECT_EQ(decidedKeys(stored), (std::set<std::string>{"term\x1F"
                                                        "b\x1FW",
                                                        "fix\x1F"
                                                        "c\x1FW",
                                                        "term\x1F"
                                                        "e\x1FW"}));
  Suggestion composed = made(Kind::term, Status::pending, "caf\u00E9", now);
  Suggestion decomposed = made(Kind::term, Status::pending, "cafe\u0301", now);
  EXPECT_EQ(suggestionKey(composed), suggestionKey(decomposed));
}

TEST(ReviewSummaryTest, SaysWhatTheRunDid) {
  EXPECT_EQ(summary(12, 1, 3), "Reviewed 12 dictations \u00B7 learned 1 term \u00B7 3 to confirm");
  EXPECT_EQ(summary(0, 5, 5), "Nothing new to review.");
  EXPECT_EQ(summary(1, 0, 0), "Reviewed 1 dictation \u00B7 nothing learned");
  EXPECT_EQ(summary(2, 4, 1), "Reviewed 2 dictations \u00B7 learned 4 terms \u00B7 1 to confirm");
}

}  // namespace
}  // namespace sayloom::NightlyReview
