#pragma once
// The owner of the nightly review. This part gathers a review's inputs: the
// rows from the history and the phone's journal, a second transcription of
// the dictations whose recording is still kept, and the check that the
// language model answers at all.
//
// rows() blocks on the history store's queue (never call it from there);
// ping(), fetchPhoneJournal() and addSecondTranscriptions() block on the
// network: call them from a worker thread.
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "audio/DictationEngine.h"
#include "core/AppSettings.h"
#include "history/PhoneJournal.h"
#include "history/TranscriptEntry.h"
#include "platform/dispatch/CancelToken.h"
#include "platform/dispatch/Clock.h"
#include "review/NightlyReviewPrompt.h"

namespace sayloom {

class NightlyReviewer {
 public:
  // One gathered dictation.
  struct Row {
    NightlyReview::Entry entry{};
    bool recorded = false;   // a kept recording of its audio may exist (history dictations)
    bool fromPhone = false;  // from the phone's journal
    bool operator==(const Row&) const = default;
  };

  // A review's rows, oldest first, and whether they are all there is: false
  // when material was left for a later review (the caller then moves its
  // start only up to the last row it got).
  struct Rows {
    std::vector<Row> rows;
    bool complete = true;
  };

  static constexpr std::int32_t historyReadLimit = 400;  // per kind
  static constexpr std::size_t rowLimit = 400;
  static constexpr std::size_t hintTermLimit = 20;
  static constexpr std::int64_t pingMaxTokens = 300;
  static constexpr Duration pingTimeout{60};
  static constexpr const char* pingPrompt = "Reply with OK.";
  static constexpr const char* phoneJournalName = "Dictations-iPhone.json";

  // Whether the configured model answers a short request.
  static bool ping(const AppSettings::Snapshot& settings, const CancelToken& token = {});

  // The phone's journal from the cloud documents; empty when syncing with the
  // phone is off (nothing is read then), when there is none, or when it
  // cannot be read or decoded.
  static std::vector<PhoneJournal::Entry> fetchPhoneJournal(const AppSettings::Snapshot& settings);

  // The rows since `since`: history dictations (a re-transcription in place
  // of the entry it replaces), live dictations and the phone's entries after
  // `phoneReviewedUpTo` (else after `since`), without the excluded
  // applications of `settings`, by time, at most 400. When a history read
  // comes back full, the rows after its last entry wait for the next review.
  static Rows rows(TimePoint since, const std::vector<PhoneJournal::Entry>& phone,
                   std::optional<TimePoint> phoneReviewedUpTo, const AppSettings::Snapshot& settings);
  static Rows rows(TimePoint since, const std::vector<PhoneJournal::Entry>& phone,
                   std::optional<TimePoint> phoneReviewedUpTo);
  // The phone's entries after `after` with heard text, not from an excluded application.
  static std::vector<Row> phoneRows(const std::vector<PhoneJournal::Entry>& journal, TimePoint after,
                                    const std::vector<std::string>& excluding);
  // A history dictation's row; `dates` maps entry ids to their timestamps.
  static Row row(const TranscriptEntry& entry, const std::unordered_map<std::string, TimePoint>& dates);

  // The rows' entries, each recorded one whose kept recording (with a
  // transcript, from the last 7 days) is found transcribed again by
  // `engine`'s server into `again`, one at a time.
  static std::vector<NightlyReview::Entry> addSecondTranscriptions(const std::vector<Row>& rows,
                                                                   DictationEngine& engine,
                                                                   const CancelToken& token = {});
};

}  // namespace sayloom
