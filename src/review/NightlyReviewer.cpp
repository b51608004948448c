/*
 * Runs the nightly dictation review and the knowledge distillation from one shared object. A
 * repeating timer on the main queue calls tick, which decides which job is due and starts it
 * through workStarter_ on the batch queue. A review gathers recent dictations from the history
 * store and the phone journal, adds second transcriptions, sends them to the model in batches,
 * applies the verdicts to the vocabulary, audits the vocabulary and stores the outcome. The state
 * lives in stored_ under stateLock_. Each change goes through saveAndPublish, which writes a copy
 * on fileQueue_ and sets state_ on the main queue. claimRunning and WorkScope allow one job at a
 * time, and generation_ lets eraseDictationData void the write of a run that is already under way.
 */
#include "review/NightlyReviewer.h"

#include <algorithm>
#include <set>
#include <unordered_set>

#include <unicode/gregocal.h>

#include "audio/RecordingArchive.h"
#include "cleanup/DictationPrompt.h"
#include "cleanup/LLMRefiner.h"
#include "cleanup/VocabularyDB.h"
#include "history/CloudDocuments.h"
#include "core/Notices.h"
#include "core/TextPicker.h"
#include "history/SessionStore.h"
#include "history/VocabularySync.h"
#include "platform/desktop/IdleTime.h"
#include "platform/dispatch/GlobalQueue.h"
#include "platform/dispatch/Log.h"
#include "platform/store/Defaults.h"
#include "platform/store/Files.h"
#include "platform/store/Paths.h"
#include "platform/text/Text.h"
#include "review/KnowledgeHooks.h"
#include "review/ReviewHooks.h"
#include "review/NightlyReviewBatches.h"
#include "review/NightlyReviewVerdicts.h"

namespace sayloom {

namespace {

Logger& log() {
  static Logger logger("NightlyReview");
  return logger;
}

// Cancelled dictations and ones whose recognised text is empty are never reviewed.
bool usable(const TranscriptEntry& entry) { return !entry.wasCancelled && !entry.rawText.empty(); }

// Rows built here have recorded set to false, so no archived recording is matched to them and they
// get no second transcription.
NightlyReviewer::Row liveRow(const TranscriptEntry& entry) {
  return {.entry = {.time = entry.timestamp,
                    .app = entry.appName,
                    .heard = entry.rawText,
                    .sent = entry.finalText,
                    .again = std::nullopt,
                    .bundleID = entry.appBundleID},
          .recorded = false,
          .fromPhone = false};
}

}  // namespace

// A small request sent before any real work. It tells an unreachable model apart from one that
// fails to answer a batch.
bool NightlyReviewer::ping(const AppSettings::Snapshot& settings, const CancelToken& token) {
  const auto body = DictationPrompt::chatBody(settings->llmModel, pingPrompt, pingMaxTokens);
  const auto outcome = LLMRefiner().complete(body, settings, pingTimeout, token);
  if (!outcome.ok()) log().info("Model check failed: {}", pub(outcome.message()));
  return outcome.ok();
}

std::vector<PhoneJournal::Entry> NightlyReviewer::fetchPhoneJournal(const AppSettings::Snapshot& settings) {
  // With vocabulary sync off the journal is never loaded, and the review sees only this computer's
  // dictations.
  if (!settings->vocabularySync) return {};
  const auto loaded = CloudDocuments::load(phoneJournalName);
  // Without the journal the review goes on with this computer's dictations.
  if (!loaded) return {};
  return PhoneJournal::decode(*loaded);
}

// A dictation that replaces an earlier one takes that earlier entry's time, so it can be paired
// with the archived recording by time. If the replaced entry was not in this read, the time is
// unknown and no recording is matched.
NightlyReviewer::Row NightlyReviewer::row(const TranscriptEntry& entry,
                                          const std::unordered_map<std::string, TimePoint>& dates) {
  Row row = liveRow(entry);
  row.recorded = true;
  if (entry.replaces) {
    if (const auto it = dates.find(*entry.replaces); it != dates.end()) {
      row.entry.time = it->second;  // when the audio was first spoken
    } else {
      row.recorded = false;
    }
  }
  return row;
}

std::vector<NightlyReviewer::Row> NightlyReviewer::phoneRows(const std::vector<PhoneJournal::Entry>& journal,
                                                             TimePoint after,
                                                             const std::vector<std::string>& excluding) {
  std::vector<Row> rows;
  // PhoneJournal::entries picks the entries after `after` and skips the names in `excluding`.
  // Phone rows never carry a local recording.
  for (const auto& e : PhoneJournal::entries(journal, after, excluding)) {
    rows.push_back({.entry = {.time = e.time,
                              .app = std::string(e.live ? "iPhone (live)" : "iPhone"),
                              .heard = e.heard,
                              .sent = e.sent,
                              .again = std::nullopt,
                              .bundleID = e.app},
                    .recorded = false,
                    .fromPhone = true});
  }
  return rows;
}

NightlyReviewer::Rows NightlyReviewer::rows(TimePoint since, const std::vector<PhoneJournal::Entry>& phone,
                                            std::optional<TimePoint> phoneReviewedUpTo) {
  // Uses the current settings snapshot; the other overload lets run pass in the snapshot it
  // already holds.
  return rows(since, phone, phoneReviewedUpTo, AppSettings::shared().snapshot());
}

NightlyReviewer::Rows NightlyReviewer::rows(TimePoint since, const std::vector<PhoneJournal::Entry>& phone,
                                            std::optional<TimePoint> phoneReviewedUpTo,
                                            const AppSettings::Snapshot& settings) {
  const std::vector<std::string>& excluded = settings->sessionBlacklist;
  SessionStore::RecentRead dictationRead, liveRead;
  auto& store = SessionStore::shared();
  // Both reads run synchronously on the store's own queue, and the results are used after sync
  // returns.
  store.queue().sync([&] {
    dictationRead = store.readRecent(since, EntryKind::dictation, true, historyReadLimit);
    liveRead = store.readRecent(since, EntryKind::live, true, historyReadLimit);
  });
  const std::vector<TranscriptEntry>& dictations = dictationRead.entries;
  const std::vector<TranscriptEntry>& lives = liveRead.entries;

  std::unordered_map<std::string, TimePoint> dates;
  std::unordered_set<std::string> replaced;
  // dates maps every read dictation id to its time. replaced collects the ids some newer dictation
  // supersedes.
  for (const auto& entry : dictations) {
    dates.emplace(entry.id, entry.timestamp);
    if (entry.replaces) replaced.insert(*entry.replaces);
  }

  std::vector<Row> all;
  for (const auto& entry : dictations) {
    // A superseded dictation is dropped so that only its replacement is reviewed.
    if (replaced.count(entry.id) == 0 && usable(entry)) all.push_back(row(entry, dates));
  }
  for (const auto& entry : lives) {
    if (usable(entry)) all.push_back(liveRow(entry));
  }
  // Phone entries start from phoneReviewedUpTo when one is stored and fall back to since
  // otherwise, because the journal is read on its own schedule.
  for (auto& r : phoneRows(phone, phoneReviewedUpTo.value_or(since), excluded)) all.push_back(std::move(r));
  // stable_sort keeps rows with equal times in insertion order: dictations, then live entries,
  // then phone entries.
  std::stable_sort(all.begin(), all.end(), [](const Row& a, const Row& b) { return a.entry.time < b.entry.time; });

  // A full read may have left entries unread; a row later than the last
  // entry it did read would let the next review start past them. Hidden
  // applications' entries count: the read went through them.
  std::optional<TimePoint> readUpTo;
  for (const auto* read : {&dictationRead, &liveRead}) {
    // Only a read that reached historyReadLimit can have left entries behind. Its lastRead then
    // marks how far it really got.
    if (read->rowsRead < historyReadLimit || !read->lastRead) continue;
    const TimePoint last = *read->lastRead;
    // When both reads hit the limit, the earlier of their last times bounds the rows.
    readUpTo = readUpTo ? std::min(*readUpTo, last) : last;
  }
  if (readUpTo) {
    std::erase_if(all, [&](const Row& r) { return r.entry.time > *readUpTo; });
  }

  Rows result;
  // For example, 500 rows with a rowLimit of 300 keep the first 300, and readUpTo moves to the
  // time of the 300th. The next review then resumes after that row.
  if (all.size() > rowLimit) {
    all.resize(rowLimit);
    readUpTo = readUpTo ? std::min(*readUpTo, all.back().entry.time) : all.back().entry.time;
  }
  // complete is true only when no read was cut short and nothing was trimmed.
  result.complete = !readUpTo;
  result.readUpTo = readUpTo;
  result.rows = std::move(all);
  return result;
}

std::vector<NightlyReview::Entry> NightlyReviewer::addSecondTranscriptions(const std::vector<Row>& rows,
                                                                           DictationEngine& engine,
                                                                           const CancelToken& token) {
  // entries keeps the rows' order. recordedRows maps each recorded time back to its row position.
  std::vector<NightlyReview::Entry> entries;
  std::vector<std::size_t> recordedRows;
  std::vector<TimePoint> recordedTimes;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    entries.push_back(rows[i].entry);
    if (rows[i].recorded) {
      recordedRows.push_back(i);
      recordedTimes.push_back(rows[i].entry.time);
    }
  }
  if (recordedRows.empty()) return entries;

  std::vector<RecordingArchive::Item> items;
  for (auto& item : RecordingArchive::recentItems()) {
    // Only archived items that carry text are kept.
    if (item.text) items.push_back(std::move(item));
  }
  std::vector<TimePoint> itemDates;
  for (const auto& item : items) itemDates.push_back(item.date);
  // Recorded times are paired with archive dates within recordingTolerance. Each pair holds
  // positions into recordedTimes and items.
  const auto pairs = NightlyReview::matchRecordings(recordedTimes, itemDates, NightlyReview::recordingTolerance);
  if (pairs.empty()) return entries;

  const auto hints = VocabularyDB::shared().topTerms(static_cast<std::int32_t>(hintTermLimit));
  for (const auto& [recorded, item] : pairs) {  // ascending row order
    // Once a stop is requested, the remaining entries keep no second transcription and the batch
    // is still returned.
    if (token.stop_requested()) break;
    // A second transcription of the same audio with vocabulary hints. It later lets
    // needsConfirmation see whether the written form comes out when the heard one does not.
    entries[recordedRows[recorded]].again = engine.transcribeWithServer(items[item], hints, token);
  }
  return entries;
}

// ---- The reviewer ----

namespace {

std::mutex sharedMutex;
std::unique_ptr<NightlyReviewer> sharedReviewer;

// A missing hook result counts as never run and as no backlog.
std::optional<TimePoint> keeperLastRun() { return KnowledgeHooks::lastRun().value_or(std::nullopt); }
bool keeperBacklog() { return KnowledgeHooks::backlog().value_or(false); }

}  // namespace

// Created on first use under sharedMutex, so concurrent first calls build only one reviewer.
NightlyReviewer& NightlyReviewer::shared() {
  std::lock_guard lock(sharedMutex);
  if (!sharedReviewer) sharedReviewer = std::make_unique<NightlyReviewer>();
  return *sharedReviewer;
}

void NightlyReviewer::resetSharedForTesting() {
  std::lock_guard lock(sharedMutex);
  sharedReviewer.reset();
}

std::filesystem::path NightlyReviewer::fileURL() { return Paths::home() / ".sayloom" / "review.json"; }

NightlyReviewer::NightlyReviewer(std::filesystem::path file)
    : file_(std::move(file)), engine_(std::make_unique<DictationEngine>()) {
  // Work is started on the batch queue. A knowledge job started from here notifies the user.
  workStarter_ = [this](Work work) {
    GlobalQueue::batch().async([this, work] {
      if (work == Work::review) {
        run(false);
      } else {
        distillKnowledge(true);
      }
    });
  };
  std::error_code ec;
  // A file that was never saved leaves the state empty without logging anything.
  if (!std::filesystem::exists(file_, ec)) return;  // never saved: start empty, silently
  const auto text = Files::read(file_, &ec);
  std::optional<NightlyReview::State> loaded;
  std::string problem;
  if (!text) {
    problem = ec.message();
  } else {
    try {
      loaded = NightlyReview::decodeState(*text);
    } catch (const std::exception& e) {
      problem = e.what();
    }
  }
  // On a read or decode error the file is moved aside and the reviewer starts empty. Both stored_
  // and state_ keep their defaults.
  if (!loaded) {
    // Kept aside so the next save does not overwrite what it held.
    log().error("Couldn't read the review, starting empty: {}", pub(problem));
    Files::keepUnreadableAside(file_);
    return;
  }
  {
    std::lock_guard lock(stateLock_);
    // stored_ is the working copy under stateLock_. state_ is what readers such as accept and
    // undoLearned see.
    stored_ = *loaded;
  }
  state_.set(std::move(*loaded));
}

NightlyReviewer::~NightlyReviewer() {
  *alive_ = false;
  timer_.cancel();
}

NightlyReview::State NightlyReviewer::stored() const {
  std::lock_guard lock(stateLock_);
  return stored_;
}

void NightlyReviewer::save() {
  // Encoding and writing work on a copy, so stateLock_ is not held during file I/O. The file is
  // written with mode 0600, readable by its owner only.
  const auto copy = stored();
  std::string error;
  if (!Files::ensureDirectory(file_.parent_path())) {
    log().error("Couldn't save the review: {}", pub("cannot create " + file_.parent_path().string()));
    return;
  }
  if (!Files::writeAtomically(file_, NightlyReview::encode(copy), 0600, &error)) {
    log().error("Couldn't save the review: {}", pub(error));
  }
}

void NightlyReviewer::publish() { state_.set(stored()); }

void NightlyReviewer::saveAndPublish() {
  // The save is queued on fileQueue_ and the publish on the main queue. The weak alive flag drops
  // the publish if the reviewer is being destroyed.
  fileQueue_.async([this] { save(); });
  MainQueue::shared().async([this, alive = std::weak_ptr<bool>(alive_)] {
    if (auto a = alive.lock(); a && *a) publish();
  });
}

void NightlyReviewer::waitForSaves() {
  // Any save queued before this call has run by the time the empty sync returns.
  fileQueue_.sync([] {});
}

// ---- Schedule ----

void NightlyReviewer::start() {
  // The timer captures this only behind the alive check, so a tick after destruction does nothing.
  timer_ = Timer::repeating(MainQueue::shared(), tickInterval, [this, alive = std::weak_ptr<bool>(alive_)] {
    if (auto a = alive.lock(); a && *a) tick();
  });
}

// Replacing the starter lets tick's decisions be observed without any work being started.
void NightlyReviewer::setWorkStarterForTesting(std::function<void(Work)> starter) {
  workStarter_ = std::move(starter);
}

void NightlyReviewer::tick() {
  const TimePoint now = Clock::shared().now();
  auto& settings = AppSettings::shared();
  // The gates run in order: logging on, model configured, no job running, attempt spacing, then
  // enough idle time.
  if (!settings.sessionLoggingEnabled()) return;
  if (!settings.isLLMConfigured()) return;
  if (busy_) return;
  if (lastAttempt_ && now - *lastAttempt_ < attemptSpacing) return;
  const auto idle = IdleTime::shared()->sinceLastInput();
  if (!idle || *idle < idleAtLeast) return;
  const auto keeperLast = keeperLastRun();
  const bool backlog = keeperBacklog();

  // When both jobs are due the review wins. Distillation then waits for a later tick at least
  // attemptSpacing away.
  if (settings.nightlyReview()) {
    const auto last = stored().lastRun;
    if (!last || now - *last >= repeatAfter) {
      lastAttempt_ = now;
      workStarter_(Work::review);
      return;
    }
  }
  // Distillation is due once per period by the calendar boundary, or sooner when there is a
  // backlog and at least repeatAfter has passed since its last run.
  const bool due = isDue(now, keeperLast) || (backlog && (!keeperLast || now - *keeperLast >= repeatAfter));
  if (!due) return;
  lastAttempt_ = now;
  workStarter_(Work::knowledge);
}

bool NightlyReviewer::isDue(TimePoint now, std::optional<TimePoint> lastRun) {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
  return isDue(now, lastRun, *zone);
}

// Finds the latest boundaryHour wall-clock time at or before now, in the given zone. A run is due
// when the last one came before that time.
bool NightlyReviewer::isDue(TimePoint now, std::optional<TimePoint> lastRun, const icu::TimeZone& zone) {
  if (!lastRun) return true;
  const auto toUDate = [](TimePoint t) {
    return static_cast<UDate>(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
  };
  UErrorCode status = U_ZERO_ERROR;
  icu::GregorianCalendar calendar(zone, status);
  // A calendar error counts as not due rather than due.
  if (U_FAILURE(status)) return false;
  // A boundary that falls in a daylight-saving gap moves to the next valid time. One that falls
  // twice in a night takes the first occurrence.
  calendar.setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
  calendar.setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
  const UDate nowDate = toUDate(now);
  calendar.setTime(nowDate, status);
  calendar.set(UCAL_HOUR_OF_DAY, boundaryHour);
  calendar.set(UCAL_MINUTE, 0);
  calendar.set(UCAL_SECOND, 0);
  calendar.set(UCAL_MILLISECOND, 0);
  UDate boundary = calendar.getTime(status);
  if (U_FAILURE(status)) return false;
  // Before today's boundary, yesterday's boundary applies. For example, at 01:00 with a 03:00
  // boundary, a run at 04:00 yesterday is not due, while one at 02:00 yesterday is.
  if (nowDate < boundary) {
    // The same wall time a day earlier; when that fails, the date itself.
    UErrorCode back = U_ZERO_ERROR;
    calendar.add(UCAL_DATE, -1, back);
    calendar.set(UCAL_HOUR_OF_DAY, boundaryHour);
    calendar.set(UCAL_MINUTE, 0);
    const UDate earlier = calendar.getTime(back);
    if (U_SUCCESS(back)) boundary = earlier;
  }
  return toUDate(*lastRun) < boundary;
}

// ---- Small operations ----

std::vector<std::string> NightlyReviewer::hintTerms(int limit) {
  // The memory terms are copied under the lock so the vocabulary query runs without holding it.
  std::vector<std::string> memoryTerms;
  {
    std::lock_guard lock(stateLock_);
    memoryTerms = stored_.memory.terms;
  }
  const auto vocabulary = VocabularyDB::shared().topTerms(limit);
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  // Deduplication is by lower-cased form, and the first spelling seen is kept.
  const auto take = [&](const std::string& term) {
    if (seen.insert(Text::lowercased(term)).second) out.push_back(term);
  };
  // The order is the top 10 vocabulary terms, then up to 10 memory terms, then the rest of the
  // vocabulary. For example, with 15 vocabulary and 5 memory terms: vocabulary 1–10, memory 1–5,
  // vocabulary 11–15.
  const std::size_t head = std::min<std::size_t>(vocabulary.size(), 10);
  for (std::size_t i = 0; i < head; ++i) take(vocabulary[i]);
  for (std::size_t i = 0; i < std::min<std::size_t>(memoryTerms.size(), 10); ++i) take(memoryTerms[i]);
  for (std::size_t i = head; i < vocabulary.size(); ++i) take(vocabulary[i]);
  return out;
}

void NightlyReviewer::setMemory(const std::string& profile, const std::vector<std::string>& terms) {
  {
    std::lock_guard lock(stateLock_);
    // User edits go through the same limits as the model's memory.
    stored_.memory = NightlyReview::Memory::normalized(profile, terms);
  }
  saveAndPublish();
}

void NightlyReviewer::setStatus(NightlyReview::Suggestion::Status status, const std::string& id) {
  {
    std::lock_guard lock(stateLock_);
    for (auto& s : stored_.suggestions) {
      // Only the first suggestion with that id changes. An unknown id changes nothing but still
      // saves and publishes.
      if (s.id == id) {
        s.status = status;
        break;
      }
    }
  }
  saveAndPublish();
}

void NightlyReviewer::eraseDictationData() {
  {
    std::lock_guard lock(generationLock_);
    // The generation is bumped first, so a run in progress sees a different number at its final
    // write and drops its results.
    ++generation_;
  }
  {
    std::lock_guard lock(stateLock_);
    stored_.runs.clear();
    stored_.memory = {};
    // Term suggestions, lastRun and the report stay; runs, memory and fix suggestions, which quote
    // dictated text, are removed.
    std::erase_if(stored_.suggestions,
                  [](const NightlyReview::Suggestion& s) { return s.kind == NightlyReview::Suggestion::Kind::fix; });
  }
  saveAndPublish();
}

void NightlyReviewer::storeReport(const std::string& report) {
  {
    std::lock_guard lock(stateLock_);
    stored_.report = report;
  }
  saveAndPublish();
}

bool NightlyReviewer::claimRunning() {
  bool expected = false;
  // Only the call that flips busy_ from false to true proceeds. A concurrent review or
  // distillation returns false.
  if (!busy_.compare_exchange_strong(expected, true)) return false;
  running_.set(true);
  return true;
}

NightlyReviewer::WorkScope::WorkScope(NightlyReviewer& reviewer)
    : reviewer_(reviewer), activity_(PowerActivity::shared()->beginActivity(activityReason)) {}

NightlyReviewer::WorkScope::~WorkScope() { reviewer_.endWork(activity_); }

void NightlyReviewer::endWork(PowerActivity::Token activity) {
  PowerActivity::shared()->endActivity(activity);
  busy_ = false;
  running_.set(false);
}

void NightlyReviewer::purgeExpiredHistory() {
  const auto days = AppSettings::shared().sessionRetentionDays();
  const TimePoint now = Clock::shared().now();
  SessionStore::shared().purge(days, now);
  // A retention of 0 days or less skips pruning the recordings. Each day counts as 86,400 seconds.
  if (days > 0) RecordingArchive::prune(now - std::chrono::seconds(days * 86'400));
  KnowledgeHooks::purgeExcludedApps();
}

// ---- Knowledge ----

void NightlyReviewer::distillKnowledge(bool notifyUser) {
  const auto settings = AppSettings::shared().snapshot();
  // Checked before claiming, so a job that would not run never flips busy_.
  if (!settings->sessionLoggingEnabled || !settings->isLLMConfigured()) return;
  if (!claimRunning()) return;
  const WorkScope scope(*this);
  const CancelToken quit = GlobalQueue::currentStopToken();
  if (!ping(settings, quit)) {
    // A quit during the ping leaves the report alone rather than calling the model unreachable.
    if (!quit.stop_requested()) KnowledgeHooks::setReport(unreachableReport);
  } else {
    const auto phone = fetchPhoneJournal(settings);
    const auto summary = distilAfterReview(phone, settings);
    if (notifyUser && summary && !quit.stop_requested()) notify(std::nullopt, summary);
  }
}

std::optional<std::string> NightlyReviewer::distilAfterReview(const std::vector<PhoneJournal::Entry>& phone,
                                                              const AppSettings::Snapshot& settings) {
  if (!settings->sessionLoggingEnabled) return std::nullopt;
  const auto outcome = KnowledgeHooks::distil(phone, settings);
  if (!outcome) return std::nullopt;
  // The summary is in Chinese when the selected language is "zh" or "mixed".
  const bool chinese = settings->selectedLanguage == "zh" || settings->selectedLanguage == "mixed";
  return KnowledgeHooks::lastNightSummary(chinese, *outcome).value_or(std::nullopt);
}

void NightlyReviewer::notify(const std::optional<std::string>& report, const std::optional<std::string>& summary) {
  std::vector<std::string> parts;
  // The report gets a pointer to the settings pane. The report and the summary are joined with a
  // newline, and either may be absent.
  if (report) parts.push_back(*report + L(" \u2014 Settings \u2192 Memory & Knowledge", " \u2014\u2014\u8bbe\u7f6e \u203a \u8bb0\u5fc6\u4e0e\u77e5\u8bc6"));
  if (summary) parts.push_back(*summary);
  std::string body;
  for (const auto& p : parts) body += (body.empty() ? "" : "\n") + p;
  postUserNotification(notificationTitle, body, notificationIdentifier);
}

// ---- The run ----

struct NightlyReviewer::RunValues {
  // Scratch values of one run. decided holds keys the user answered, deletedKeys holds pairs
  // deleted through sync, and dismissedTerms holds written forms the user dismissed. indexByKey
  // maps a term key to its position in found.
  TimePoint now{};
  bool nightly = false;
  std::set<std::string> decided;
  std::set<std::string> deletedKeys;
  std::set<std::string> dismissedTerms;
  NightlyReview::Memory memory;
  std::vector<NightlyReview::Suggestion> found;
  std::unordered_map<std::string, std::size_t> indexByKey;
  std::int64_t learned = 0;
  std::int64_t failedParts = 0;
  std::int64_t removed = 0;
};

namespace {

using Suggestion = NightlyReview::Suggestion;

Suggestion made(Suggestion::Kind kind, std::string heard, std::string written, std::string reason, TimePoint date,
                Suggestion::Status status) {
  // Each made suggestion gets a fresh id from Suggestion's default initialiser.
  Suggestion s;
  s.kind = kind;
  s.heard = std::move(heard);
  s.written = std::move(written);
  s.reason = std::move(reason);
  s.date = date;
  s.status = status;
  return s;
}

std::string termKey(const std::string& heard, const std::string& written) {
  // Only heard and written shape the key, because kind is fixed to term and the other fields are
  // not part of suggestionKey.
  return NightlyReview::suggestionKey(made(Suggestion::Kind::term, heard, written, "", {}, Suggestion::Status::pending));
}

std::optional<std::string> request(const AppSettings::Snapshot& settings, const std::string& prompt,
                                   std::int64_t maxTokens, Duration timeout, const CancelToken& token) {
  const auto body = DictationPrompt::chatBody(settings->llmModel, prompt, maxTokens);
  auto outcome = LLMRefiner().complete(body, settings, timeout, token);
  // Any failure becomes nullopt, which run counts as a failed part.
  if (!outcome.ok()) return std::nullopt;
  return outcome.text();
}

std::string plural(std::int64_t n, const char* one, const char* many) { return n == 1 ? one : many; }

// Where the next review starts after one that read up to `readUpTo`.
TimePoint resumeAfter(TimePoint readUpTo) {
  // The margin puts the next start past the last row read. storedDate makes the stored start
  // compare equal after a reload.
  return NightlyReview::storedDate(readUpTo + std::chrono::duration_cast<TimePoint::duration>(
                                                  NightlyReviewer::lastRowMargin));
}

}  // namespace

bool NightlyReviewer::pairKnown(const std::string& heard, const std::string& written) {
  bool known = false;
  VocabularyDB::shared().withConnection([&](SqliteDatabase* db) {
    // A missing connection or a failed prepare or bind counts as unknown. The term then goes on to
    // be learned or offered.
    if (db == nullptr) return;
    auto st = db->prepare("SELECT 1 FROM corrections WHERE original = ? AND corrected = ? LIMIT 1");
    if (!st || !st->bindText(1, heard) || !st->bindText(2, written)) return;  // counts as absent
    const auto row = st->step();
    known = row && *row;
  });
  return known;
}

void NightlyReviewer::applyAnswer(RunValues& v, const NightlyReview::Answer& answer,
                                  const std::vector<NightlyReview::Entry>& batch) {
  for (const auto& term : answer.terms) {
    const std::string key = termKey(term.heard, term.written);
    const auto verdict = NightlyReview::needsConfirmation(term, batch);
    // A pair the user deleted is recorded once as dismissed, even when its verdict would drop it.
    // This happens before any other check, so it is never learned.
    if (v.deletedKeys.count(key)) {
      // A pair the user deleted is neither learned nor offered again.
      if (!v.indexByKey.count(key)) {
        v.indexByKey[key] = v.found.size();
        v.found.push_back(
            made(Suggestion::Kind::term, term.heard, term.written, term.reason, v.now, Suggestion::Status::dismissed));
      }
      continue;
    }
    // After that, in order: drop on no verdict, skip keys the user already answered, skip pairs
    // already in the vocabulary.
    if (!verdict) continue;
    if (v.decided.count(key)) continue;
    if (pairKnown(term.heard, term.written)) continue;
    bool learnedNow = false;
    // A term is learned only when its verdict is false and the vocabulary accepts it. If learning
    // fails, the term is kept as pending.
    if (!*verdict && VocabularyDB::shared().learn(term.heard, term.written, term.confidence, "review")) {
      ++v.learned;
      learnedNow = true;
    }
    // A term proposed again in a later batch is not duplicated. It can only turn learned.
    if (const auto it = v.indexByKey.find(key); it != v.indexByKey.end()) {
      if (learnedNow) v.found[it->second].status = Suggestion::Status::learned;
    } else {
      v.indexByKey[key] = v.found.size();
      v.found.push_back(made(Suggestion::Kind::term, term.heard, term.written, term.reason, v.now,
                             learnedNow ? Suggestion::Status::learned : Suggestion::Status::pending));
    }
  }
  for (const auto& fix : answer.fixes) {
    if (fix.id < 1 || fix.id > static_cast<std::int64_t>(batch.size())) continue;
    // A fix suggestion must name a real entry, and its sentence must appear verbatim in what that
    // entry sent.
    if (batch[static_cast<std::size_t>(fix.id - 1)].sent.find(fix.sent) == std::string::npos) continue;
    v.found.push_back(made(Suggestion::Kind::fix, fix.sent, fix.fixed, fix.reason, v.now, Suggestion::Status::pending));
  }
  if (answer.memory && !answer.memory->profile.empty()) {
    // The answer's memory replaces the run's only when it has a profile. Terms the user dismissed
    // are then stripped by exact spelling.
    v.memory = *answer.memory;
    std::erase_if(v.memory.terms, [&](const std::string& t) { return v.dismissedTerms.count(t) > 0; });
  }
}

void NightlyReviewer::audit(RunValues& v, const AppSettings::Snapshot& settings, const CancelToken& quit) {
  auto entries = VocabularyDB::shared().allEntries();
  // The list is cut to auditPairLimit before the nightly check, and only nightly runs send the
  // audit.
  if (entries.size() > NightlyReview::auditPairLimit) entries.resize(NightlyReview::auditPairLimit);
  if (!v.nightly || entries.empty()) return;
  std::vector<NightlyReview::Pair> pairs;
  for (const auto& e : entries) pairs.emplace_back(e.original, e.corrected);
  const auto reply = request(settings, NightlyReview::auditPrompt(pairs, v.memory.terms), NightlyReview::auditMaxTokens,
                             auditTimeout, quit);
  if (!reply) return;
  std::vector<VocabPair> doomed;
  std::vector<Suggestion> records;
  // Each removal indexes into pairs, which lines up one to one with entries.
  for (const auto& removal : NightlyReview::removals(*reply, pairs.size())) {
    const auto& entry = entries[removal.index];
    // The user's own pairs stay whatever the model thinks of them.
    if (entry.source == "manual") continue;
    doomed.push_back({entry.original, entry.corrected});
    records.push_back(made(Suggestion::Kind::term, entry.original, entry.corrected,
                           auditReasonPrefix + removal.reason, v.now, Suggestion::Status::dismissed));
  }
  std::vector<VocabPair> deleted;
  if (!doomed.empty() && !VocabularyDB::shared().deletePairs(doomed, &deleted)) {
    log().error("Vocabulary clean-up: deleting {} of {} pairs failed", static_cast<long>(doomed.size() - deleted.size()),
                static_cast<long>(doomed.size()));
  }
  // Only what left the vocabulary is reported and dismissed.
  v.removed = static_cast<std::int64_t>(deleted.size());
  for (std::size_t i = 0; i < doomed.size(); ++i) {
    // A dismissed record is kept only for a pair that really left the vocabulary, matched by its
    // heard and written forms.
    if (std::find(deleted.begin(), deleted.end(), doomed[i]) != deleted.end()) v.found.push_back(std::move(records[i]));
  }
  // Memory terms the model rejects are removed by exact spelling.
  const auto dropped = NightlyReview::droppedTerms(*reply, v.memory.terms);
  std::erase_if(v.memory.terms,
                [&](const std::string& t) { return std::find(dropped.begin(), dropped.end(), t) != dropped.end(); });
  log().info("Vocabulary clean-up: removed {} pairs", static_cast<long>(v.removed));
}

void NightlyReviewer::run(bool manual) {
  const auto settings = AppSettings::shared().snapshot();
  if (!settings->sessionLoggingEnabled) {
    storeReport(historyOffReport);
    return;
  }
  if (!claimRunning()) return;
  const WorkScope scope(*this);
  // Quitting stops the run at its next step (see the end of the batches).
  const CancelToken quit = GlobalQueue::currentStopToken();
  std::int64_t startGeneration = 0;
  {
    std::lock_guard lock(generationLock_);
    startGeneration = generation_;
  }
  RunValues v;
  // Stamped as the file keeps it, so the state compares equal after a reload.
  v.now = NightlyReview::storedDate(Clock::shared().now());
  const auto snapshot = stored();
  // A manual run is always treated as nightly, so it runs the audit and may notify the user.
  v.nightly = manual || isDue(v.now, snapshot.lastRun);

  const auto phone = fetchPhoneJournal(settings);
  // A first review looks back firstLookBack from now.
  const TimePoint since = snapshot.lastRun.value_or(
      NightlyReview::storedDate(v.now - std::chrono::duration_cast<TimePoint::duration>(firstLookBack)));
  const auto gathered = rows(since, phone, snapshot.phoneReviewedUpTo, settings);

  // A run between nightly runs with no rows sends nothing to the model. When the read was cut
  // short, it still moves lastRun past the entries it skipped as unusable.
  if (!v.nightly && gathered.rows.empty()) {
    // Entries passed over as unusable are not read again.
    if (gathered.readUpTo) {
      {
        std::lock_guard stateLock(stateLock_);
        std::lock_guard generationLock(generationLock_);
        // The generation check discards this update if dictation data was erased meanwhile.
        if (generation_ == startGeneration) stored_.lastRun = resumeAfter(*gathered.readUpTo);
      }
      saveAndPublish();
    }
    if (keeperBacklog() && ping(settings, quit)) distilAfterReview(phone, settings);
    return;
  }
  // An unreachable model leaves lastRun in place, so the same dictations are read next time.
  if (!ping(settings, quit)) {
    if (quit.stop_requested()) return;
    storeReport(unreachableReport);
    log().error("Review skipped: LLM unreachable");
    return;
  }
  const auto entries = addSecondTranscriptions(gathered.rows, *engine_, quit);
  log().info("Review start: {} dictations", static_cast<long>(entries.size()));

  v.decided = NightlyReview::decidedKeys(snapshot.suggestions);
  for (const auto& t : VocabularySync::tombstones(Defaults::standard(), v.now)) {
    v.deletedKeys.insert(termKey(t.heard, t.written));
  }
  // Terms removed by the audit carry auditReasonPrefix and are left out. Only the user's own
  // dismissals keep a term out of the memory.
  for (const auto& s : snapshot.suggestions) {
    if (s.kind == Suggestion::Kind::term && s.status == Suggestion::Status::dismissed &&
        !s.reason.starts_with(auditReasonPrefix)) {
      v.dismissedTerms.insert(s.written);
    }
  }
  v.memory = snapshot.memory;

  const auto batches = NightlyReview::batches(entries, NightlyReview::batchBudget);
  for (const auto& batch : batches) {
    if (quit.stop_requested()) break;
    // Fetched again for each batch, so terms learned from earlier batches show up as known.
    const auto known = VocabularyDB::shared().topTerms(static_cast<std::int32_t>(NightlyReview::knownTermLimit));
    const auto reply = request(settings, NightlyReview::prompt(batch, known, v.memory),
                               NightlyReview::dayReviewMaxTokens, batchTimeout, quit);
    // A batch counts as failed when there is no reply or the reply does not parse.
    const auto answer = reply ? NightlyReview::parseAnswer(*reply) : std::nullopt;
    if (!answer) {
      ++v.failedParts;
      continue;
    }
    applyAnswer(v, *answer, batch);
  }
  // Skipped on a quit, and the audit's own request honours the same token.
  if (!quit.stop_requested()) audit(v, settings, quit);
  if (quit.stop_requested()) {
    // What was learned is listed (so it can be undone); the start stays, so
    // the next review reads these dictations again.
    {
      std::lock_guard stateLock(stateLock_);
      std::lock_guard generationLock(generationLock_);
      if (generation_ == startGeneration)
        stored_.suggestions = NightlyReview::mergeSuggestions(stored_.suggestions, v.found, v.now);
    }
    saveAndPublish();
    log().info("Review stopped: quitting");
    return;
  }

  // When every batch fails, only the report changes. lastRun stays, so the next review retries
  // these dictations.
  if (!batches.empty() && v.failedParts == static_cast<std::int64_t>(batches.size())) {
    storeReport(noAnswerReport);
    log().error("Review failed: no batch answered");
    return;
  }

  // Learned and dismissed suggestions are not counted, only pending ones.
  const auto toConfirm = static_cast<std::int64_t>(std::count_if(
      v.found.begin(), v.found.end(), [](const Suggestion& s) { return s.status == Suggestion::Status::pending; }));
  std::string report = NightlyReview::summary(static_cast<std::int64_t>(entries.size()), v.learned, toConfirm);
  if (v.failedParts > 0) {
    report += " \u00b7 " + std::to_string(v.failedParts) + " part" + plural(v.failedParts, "", "s") +
              " the LLM didn't answer";
  }
  if (v.removed > 0) {
    report += " \u00b7 removed " + std::to_string(v.removed) + " wrong vocabular" +
              plural(v.removed, "y entry", "y entries");
  }

  {
    // stateLock_ is taken before generationLock_, the same order as the other writers, so the two
    // locks are never taken in opposite orders.
    std::lock_guard stateLock(stateLock_);
    std::int64_t generationNow = 0;
    {
      std::lock_guard generationLock(generationLock_);
      generationNow = generation_;
    }
    if (generationNow == startGeneration) {
      const auto& rowsRead = gathered.rows;
      // After a cut-short read, the next review resumes after the last row read. Otherwise it
      // starts from this run.
      stored_.lastRun = gathered.readUpTo ? resumeAfter(*gathered.readUpTo) : v.now;
      std::optional<TimePoint> lastPhone;
      std::int64_t fromPhone = 0;
      // Rows are sorted by time, so the last phone row seen is the latest one.
      for (const auto& r : rowsRead) {
        if (!r.fromPhone) continue;
        lastPhone = r.entry.time;
        ++fromPhone;
      }
      if (lastPhone) {
        stored_.phoneReviewedUpTo = NightlyReview::storedDate(*lastPhone);
      } else if (!stored_.phoneReviewedUpTo) {
        stored_.phoneReviewedUpTo = snapshot.lastRun.value_or(since);
      }
      stored_.report = report;
      stored_.suggestions = NightlyReview::mergeSuggestions(stored_.suggestions, v.found, v.now);
      // The model's memory applies only if the user did not edit the memory during the run.
      if (stored_.memory == snapshot.memory) stored_.memory = v.memory;
      // A run record is kept only when something was reviewed or found. It goes first in the list,
      // which is cut to runLimit.
      if (!entries.empty() || !v.found.empty()) {
        NightlyReview::Run record;
        record.date = v.now;
        record.reviewed = static_cast<std::int64_t>(entries.size());
        record.fromPhone = fromPhone;
        record.found = v.found;
        record.memoryBefore = snapshot.memory;
        record.memoryAfter = stored_.memory;
        record.failedParts = v.failedParts;
        stored_.runs.insert(stored_.runs.begin(), std::move(record));
        if (stored_.runs.size() > NightlyReview::State::runLimit) stored_.runs.resize(NightlyReview::State::runLimit);
      }
    }
  }
  saveAndPublish();
  log().info("Review done: {}", pub(report));

  // Distillation follows a nightly run, or any run while there is a backlog. Only a nightly run
  // notifies the user.
  if (v.nightly || keeperBacklog()) {
    const auto summaryLine = distilAfterReview(phone, settings);
    if (v.nightly) {
      if (v.learned > 0 || toConfirm > 0) {
        notify(report, summaryLine);
      } else if (summaryLine) {
        notify(std::nullopt, summaryLine);
      }
    }
  }
}

// ---- Acting on suggestions ----

void NightlyReviewer::accept(const std::string& id) {
  // Reads the published state, which can lag the stored one by a pending main-queue publish.
  const auto published = state_.get();
  const auto it = std::find_if(published.suggestions.begin(), published.suggestions.end(),
                               [&](const Suggestion& s) { return s.id == id; });
  if (it == published.suggestions.end()) return;
  if (it->kind == Suggestion::Kind::fix) {
    // A fix suggestion is copied to the pasteboard and marked accepted. A term is marked accepted
    // only if the vocabulary takes it as a manual pair.
    ReviewHooks::copyToPasteboard(it->written);
    setStatus(Suggestion::Status::accepted, id);
    return;
  }
  if (VocabularyDB::shared().addManual(it->heard, it->written)) setStatus(Suggestion::Status::accepted, id);
}

void NightlyReviewer::undoLearned(const std::string& id) {
  const auto published = state_.get();
  const auto it = std::find_if(published.suggestions.begin(), published.suggestions.end(),
                               [&](const Suggestion& s) { return s.id == id; });
  // Only a learned suggestion can be undone.
  if (it == published.suggestions.end() || it->status != Suggestion::Status::learned) return;
  for (const auto& entry : VocabularyDB::shared().allEntries()) {
    // Only a pair added by the review is removed; a manual pair with the same forms stays.
    if (entry.original == it->heard && entry.corrected == it->written && entry.source == "review") {
      VocabularyDB::shared().deletePairs({{entry.original, entry.corrected}});
      break;
    }
  }
  // The suggestion is marked dismissed even when no matching pair was found.
  setStatus(Suggestion::Status::dismissed, id);
}

}  // namespace sayloom
