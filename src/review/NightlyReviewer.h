#pragma once
// The owner of the nightly review: the review state (a locked working copy,
// a published copy for the interface and the file "review.json"), the
// schedule that starts a review or a knowledge-only pass while the user is
// away, the review run itself and the small operations others call (hint
// terms, memory edit, suggestion status, erase, acting on suggestions).
//
// Inputs: rows() blocks on the history store's queue (never call it from
// there); ping(), fetchPhoneJournal(), addSecondTranscriptions(), run() and
// distillKnowledge() block on the network: call them from a worker thread.
//
// Locks: the state lock guards `stored`, the generation lock `generation`;
// where both are held the state lock is taken first. Neither is held across
// a request or file access.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <unicode/timezone.h>

#include "audio/DictationEngine.h"
#include "core/AppSettings.h"
#include "history/PhoneJournal.h"
#include "history/TranscriptEntry.h"
#include "platform/dispatch/CancelToken.h"
#include "platform/desktop/PowerActivity.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Observable.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/Timer.h"
#include "review/NightlyReviewAnswer.h"
#include "review/NightlyReviewPrompt.h"
#include "review/NightlyReviewState.h"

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
  // when material was left for a later review. Then `readUpTo` says how far
  // the read went (unusable entries it passed over included): the caller
  // moves its start just past it, not further.
  struct Rows {
    std::vector<Row> rows;
    bool complete = true;
    std::optional<TimePoint> readUpTo;  // when not complete
  };

  static constexpr std::int32_t historyReadLimit = 400;  // per kind
  static constexpr std::size_t rowLimit = 400;
  static constexpr std::size_t hintTermLimit = 20;
  static constexpr std::int64_t pingMaxTokens = 300;
  static constexpr Duration pingTimeout{60};
  static constexpr const char* pingPrompt = "Reply with OK.";
  static constexpr const char* phoneJournalName = "Dictations-iPhone.json";

  // The schedule.
  static constexpr Duration tickInterval{600};
  static constexpr Duration attemptSpacing{1800};  // between two starts of the schedule
  static constexpr Duration repeatAfter{1800};     // a review, or a pass with backlog
  static constexpr Duration idleAtLeast{120};
  static constexpr int boundaryHour = 3;
  // The run.
  static constexpr Duration firstLookBack{129'600};
  static constexpr Duration batchTimeout{300};
  static constexpr Duration auditTimeout{300};
  static constexpr Duration lastRowMargin{0.001};
  static constexpr const char* activityReason = "Sayloom nightly review";
  static constexpr const char* fileQueueLabel = "com.sayloom.review.file";
  static constexpr const char* auditReasonPrefix = "Removed from the vocabulary: ";
  static constexpr const char* notificationTitle = "Sayloom nightly review";
  static constexpr const char* notificationIdentifier = "nightly-review";

  // Reports.
  static constexpr const char* historyOffReport = "Turn on session history to review it.";
  static constexpr const char* unreachableReport = "The LLM couldn't be reached \u2014 trying again later.";
  static constexpr const char* noAnswerReport = "The LLM didn't answer \u2014 trying again later.";

  // The one reviewer, loaded from fileURL() on first use.
  static NightlyReviewer& shared();
  // Drops the shared reviewer (after its saves landed) so the next shared()
  // loads afresh (tests change HOME).
  static void resetSharedForTesting();
  // ~/.sayloom/review.json
  static std::filesystem::path fileURL();

  // Starts empty, then takes the state in `file` when it reads and decodes.
  // A missing file is silent; one that cannot be read or decoded is kept
  // aside as "review.json.unreadable-<time>" and logged, so the next save
  // does not overwrite what it held.
  explicit NightlyReviewer(std::filesystem::path file = fileURL());
  ~NightlyReviewer();
  NightlyReviewer(const NightlyReviewer&) = delete;
  NightlyReviewer& operator=(const NightlyReviewer&) = delete;

  // The copy the interface shows (changed on the main queue by publish()).
  Observable<NightlyReview::State>& state() { return state_; }
  // A run or knowledge-only pass is under way.
  Observable<bool>& running() { return running_; }
  // A copy of the working state, under the state lock.
  NightlyReview::State stored() const;

  // (Re)starts the 600-s schedule on the main queue; main queue.
  void start();
  // One decision of the schedule; main queue.
  void tick();
  // What the schedule starts. By default a worker thread runs run(false) or
  // distillKnowledge(true); tests replace it to see the decision.
  enum class Work { review, knowledge };
  void setWorkStarterForTesting(std::function<void(Work)> starter);
  std::optional<TimePoint> lastAttempt() const { return lastAttempt_; }
  // Due when there is no last run, or it lies before the latest 03:00 of
  // `zone` at or before `now` (a skipped 03:00 moves to the next valid
  // time, a repeated one is its first occurrence).
  static bool isDue(TimePoint now, std::optional<TimePoint> lastRun, const icu::TimeZone& zone);
  static bool isDue(TimePoint now, std::optional<TimePoint> lastRun);

  // The first 10 vocabulary terms, the first 10 memory terms, then the other
  // vocabulary terms, each lower-cased form once; up to limit + 10.
  std::vector<std::string> hintTerms(int limit);
  void setMemory(const std::string& profile, const std::vector<std::string>& terms);
  void setStatus(NightlyReview::Suggestion::Status status, const std::string& id);
  // Forgets runs, memory and fix suggestions; a run under way drops its result.
  void eraseDictationData();
  // Writes the working state to the file; on the file queue.
  void save();
  // Refreshes the published state; on the main queue.
  void publish();
  // Blocks until the saves enqueued so far have landed.
  void waitForSaves();

  // A review run (manual: started by the user). Blocks until it is over;
  // returns at once when work is already running. Never throws. On a pool
  // that shuts down (quitting) it stops at its next step, keeps the
  // suggestions found so far and leaves its start where it was.
  void run(bool manual);
  // The knowledge-only pass; blocks like run().
  void distillKnowledge(bool notify);
  // The knowledge distil after a review; its "Last night" line, if any.
  std::optional<std::string> distilAfterReview(const std::vector<PhoneJournal::Entry>& phone,
                                               const AppSettings::Snapshot& settings);
  // Posts the nightly notification with the report and/or the summary.
  static void notify(const std::optional<std::string>& report, const std::optional<std::string>& summary);
  // Ends the activity and clears `running`.
  void endWork(PowerActivity::Token activity);

  // Acting on a suggestion of the published state; main queue.
  void accept(const std::string& id);
  void undoLearned(const std::string& id);

  // Deletes history and recordings past their retention and what the
  // knowledge base keeps of excluded applications.
  static void purgeExpiredHistory();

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

 private:
  struct RunValues;
  // The vocabulary already holds exactly this pair.
  static bool pairKnown(const std::string& heard, const std::string& written);
  // Sets the stored report, saves and publishes.
  void storeReport(const std::string& report);
  // Enqueues save() and publish().
  void saveAndPublish();
  bool claimRunning();
  void audit(RunValues& values, const AppSettings::Snapshot& settings, const CancelToken& quit);
  // Holds the power activity and the running state of one piece of work and
  // ends both however the work ends (an exception included).
  class WorkScope {
   public:
    explicit WorkScope(NightlyReviewer& reviewer);
    ~WorkScope();
    WorkScope(const WorkScope&) = delete;
    WorkScope& operator=(const WorkScope&) = delete;

   private:
    NightlyReviewer& reviewer_;
    PowerActivity::Token activity_;
  };
  void applyAnswer(RunValues& values, const NightlyReview::Answer& answer, const std::vector<NightlyReview::Entry>& batch);

  std::filesystem::path file_;
  Observable<NightlyReview::State> state_;
  Observable<bool> running_{false};
  std::atomic<bool> busy_{false};  // the latch behind `running`
  mutable std::mutex stateLock_;
  NightlyReview::State stored_;
  mutable std::mutex generationLock_;
  std::int64_t generation_ = 0;
  Timer timer_;
  std::optional<TimePoint> lastAttempt_;  // main queue
  std::function<void(Work)> workStarter_;
  std::unique_ptr<DictationEngine> engine_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  SerialQueue fileQueue_{fileQueueLabel};  // last: drains before the rest goes
};

}  // namespace sayloom
