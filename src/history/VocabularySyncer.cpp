/*
 * Drives vocabulary sync runs. Timers, debounced requests and direct requests all end in
 * requestRun on the syncer's queue, which keeps at most one run going on the global queue and
 * remembers one follow-up. A run exports the local vocabulary, appends the live tombstones, merges
 * with the shared document through CloudDocuments::update, imports the changes, uploads the
 * profile document and reports the outcome on the main queue. running_, again_, soon_ and
 * stopping_ are touched only on queue_. The timers are guarded by timerMutex_ and a generation
 * number, the run count by runsMutex_, and the kept-aside copy by keptMutex_.
 */
#include "history/VocabularySyncer.h"

#include <ctime>
#include <utility>

#include "cleanup/VocabularyDB.h"
#include "core/AppSettings.h"
#include "core/NightlyReviewHooks.h"
#include "core/TextPicker.h"
#include "history/CloudDocuments.h"
#include "history/KnowledgeKeeperHooks.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/GlobalQueue.h"
#include "platform/dispatch/Log.h"
#include "platform/store/Defaults.h"

namespace sayloom {

namespace {

const Logger& log() {
  static const Logger logger("VocabSync");
  return logger;
}

std::string utcStamp(TimePoint time) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &tm);
  // A compact UTC stamp in whole seconds, with T between date and time and a trailing Z.
  return buffer;
}

}  // namespace

VocabularySyncer& VocabularySyncer::shared() {
  // Never destroyed: its queue and a run may still be busy when the process ends.
  static VocabularySyncer* instance = new VocabularySyncer(
      Vocabulary{
          [] { return VocabularyDB::shared().exportForSync(); },
          [](const std::vector<VocabularySync::Term>& upserts, const std::vector<VocabularySync::Term>& deletions) {
            return VocabularyDB::shared().importFromSync(upserts, deletions);
          },
      },
      Defaults::standard());
  return *instance;
}

VocabularySyncer::VocabularySyncer(Vocabulary vocabulary, Defaults& defaults)
    : vocabulary_(std::move(vocabulary)), defaults_(defaults) {}

VocabularySyncer::~VocabularySyncer() {
  {
    std::lock_guard lock(timerMutex_);
    // Bumping the generation first makes a first-tick firing already queued do nothing.
    ++timerGeneration_;
    firstTimer_.cancel();
    periodicTimer_.cancel();
  }
  // stopping_ is set on queue_, where requestRun and finishRun read it, so no new run can start
  // afterwards.
  queue_.sync([this] {
    stopping_ = true;
    if (soon_) soon_->cancel();
    soon_.reset();
  });
  std::unique_lock lock(runsMutex_);
  // Waits until every run has left run(); each one's finishRun is already posted by then.
  runsDone_.wait(lock, [this] { return runsInFlight_ == 0; });
}

// MARK: texts

std::string VocabularySyncer::signInText(const std::string& location) {
  return "Make the sync folder writable on this computer (" + location + ") to sync";
}

std::string VocabularySyncer::unreachableText(const std::string& description) {
  return "The sync folder couldn't be reached (" + description + ") — trying again in 10 minutes";
}

std::string VocabularySyncer::newerVersionText() {
  return "The vocabulary in the sync folder comes from a newer Sayloom — update this one";
}

std::string VocabularySyncer::unreadableText(const std::string& keptAs) {
  return L("The vocabulary in the sync folder couldn't be read — it was kept as " + keptAs + " and left unchanged",
           "同步文件夹中的词汇无法读取 — 已另存为 " + keptAs + "，原文件未改动");
}

std::string VocabularySyncer::exportFailedText() {
  return L("The vocabulary on this computer couldn't be read — trying again in 10 minutes",
           "这台电脑上的词汇未能读取 — 10 分钟后重试");
}

std::string VocabularySyncer::importFailedText() {
  return L("The synced vocabulary couldn't be saved on this computer — trying again in 10 minutes",
           "同步的词汇未能保存到这台电脑 — 10 分钟后重试");
}

// MARK: scheduling

void VocabularySyncer::reschedule() {
  std::lock_guard lock(timerMutex_);
  // Each call gets a new generation, which retires any first-tick firing from an earlier call.
  const std::uint64_t generation = ++timerGeneration_;
  firstTimer_.cancel();
  periodicTimer_.cancel();
  if (!AppSettings::shared().vocabularySync()) return;
  firstTimer_ = Timer::oneShot(queue_, firstTick, [this, generation] {
    {
      std::lock_guard lock(timerMutex_);
      // A first timer that fired just before being cancelled sees a newer generation and sets up
      // nothing.
      if (generation != timerGeneration_) return;  // replaced while this firing waited
      // The periodic timer starts only after the first tick, so the two never overlap.
      periodicTimer_ = Timer::repeating(queue_, period, [this] { requestRun(); });
    }
    requestRun();
  });
}

void VocabularySyncer::syncSoon() {
  queue_.async([this] {
    // When stopping or when sync is off, nothing is scheduled.
    if (stopping_ || !AppSettings::shared().vocabularySync()) return;
    if (soon_) soon_->cancel();
    // Each call cancels the pending one, so a burst of calls yields a single run one debounce
    // after the last call.
    soon_ = queue_.asyncAfter(debounce, [this] {
      soon_.reset();
      requestRun();
    });
  });
}

void VocabularySyncer::syncNow() {
  queue_.async([this] { requestRun(); });
}

void VocabularySyncer::requestRun() {
  if (stopping_) return;
  if (running_) {
    // Any number of requests during a run collapse into one follow-up run.
    again_ = true;
    return;
  }
  startRun();
}

void VocabularySyncer::finishRun() {
  running_ = false;
  // The follow-up clears again_ before starting, so later requests can set it again.
  if (again_ && !stopping_) {
    again_ = false;
    startRun();
  }
}

void VocabularySyncer::startRun() {
  running_ = true;
  {
    std::lock_guard lock(runsMutex_);
    // Counted before dispatch, so the destructor waits even for a run that has not begun.
    ++runsInFlight_;
  }
  GlobalQueue::shared().async([this] {
    run();
    // finishRun goes back to queue_ because running_ and again_ live there.
    queue_.async([this] { finishRun(); });
    std::lock_guard lock(runsMutex_);
    --runsInFlight_;
    runsDone_.notify_all();
  });
}

void VocabularySyncer::drainQueueForTesting() {
  queue_.sync([] {});
}

bool VocabularySyncer::isRunningForTesting() {
  return queue_.sync([this] { return running_; });
}

// MARK: one run

void VocabularySyncer::run() {
  if (!CloudDocuments::isAvailable()) {
    report(signInText(CloudDatabase::shared()->location()));
    return;
  }

  // An unread vocabulary is not an empty one: merging nothing would look like
  // every term was dropped here.
  auto exported = vocabulary_.exportForSync();
  // A failed export stops the run before the merge, so the shared document is not rewritten.
  if (!exported) {
    report(exportFailedText());
    return;
  }
  std::vector<VocabularySync::Term> local = std::move(*exported);
  // Tombstones come after the local terms, so fold sees local entries first.
  for (auto& tombstone : VocabularySync::tombstones(defaults_, Clock::shared().now()))
    local.push_back(std::move(tombstone));

  // The store may run the transform once per attempt: keep the last outcome.
  VocabularySync::DocumentMerge merged;
  std::optional<Bytes> seen;
  auto updated = CloudDocuments::update(VocabularySync::documentName, [&](const std::optional<Bytes>& current) {
    // The time is read per attempt, so a retried transform merges at its own moment.
    merged = VocabularySync::mergeDocument(local, current, Clock::shared().now());
    // Only the last attempt's bytes are kept, to copy aside if they are unreadable.
    seen = current;
    return merged.bytes;
  });
  if (!updated) {
    report(unreachableText(updated.error().description));
    return;
  }
  using Outcome = VocabularySync::DocumentMerge::Outcome;
  if (merged.outcome == Outcome::newerVersion) {
    report(newerVersionText());
    return;
  }
  if (merged.outcome == Outcome::unreadable) {
    // With no document seen, there is nothing to keep aside and the generic unreachable text is
    // reported.
    auto keptAs = seen ? keepUnreadable(*seen) : std::nullopt;
    report(keptAs ? unreadableText(*keptAs) : unreachableText("the shared vocabulary could not be kept aside"));
    return;
  }

  auto changes = VocabularySync::changes(local, merged.terms);
  // A failed import stops the run: the profile is not uploaded and no success is reported.
  if (!vocabulary_.importFromSync(changes.upserts, changes.deletions)) {
    report(importFailedText());
    return;
  }
  log().info("Synced {} terms (+{} −{})", merged.terms.size(), changes.upserts.size(), changes.deletions.size());

  std::optional<Bytes> profile;
  auto memory = NightlyReviewHooks::memory();
  // The profile is sent only when the nightly review is on and its memory has a non-empty profile;
  // otherwise put receives nullopt.
  if (AppSettings::shared().nightlyReview() && memory && !memory->profile.empty())
    profile = SyncedProfile{memory->profile, memory->terms}.encode();
  if (auto put = CloudDocuments::put(SyncedProfile::documentName, profile); !put) {
    report(unreachableText(put.error().description));
    return;
  }

  KnowledgeKeeperHooks::pullFromCloud();
  report(std::nullopt);
}

std::optional<std::string> VocabularySyncer::keepUnreadable(const Bytes& bytes) {
  std::lock_guard lock(keptMutex_);
  // Every run finds the same bytes until someone mends the file: one copy is enough.
  if (keptAside_ && keptAside_->first == bytes) return keptAside_->second;
  const std::string base = std::string(VocabularySync::documentName) + ".unreadable-" + utcStamp(Clock::shared().now());
  std::string name = base;
  // Tries name, then name-2, name-3 and so on until fetchRecord finds no record. A failed lookup
  // gives up without saving.
  for (int n = 2;; ++n) {  // never over an earlier copy
    auto existing = CloudDocuments::fetchRecord(name);
    if (!existing) {
      log().error("Could not look for {}: {}", pub(name), pub(existing.error().description));
      return std::nullopt;
    }
    if (!*existing) break;
    name = base + "-" + std::to_string(n);
  }
  if (auto saved = CloudDocuments::save(name, bytes); !saved) {
    log().error("Could not keep the unreadable vocabulary as {}: {}", pub(name), pub(saved.error().description));
    return std::nullopt;
  }
  log().error("Kept the unreadable vocabulary as {}", pub(name));
  // Remembered only after a successful save, so a failed save is tried again on the next run.
  keptAside_.emplace(bytes, name);
  return name;
}

void VocabularySyncer::report(std::optional<std::string> message) {
  if (message) log().error("{}", pub(*message));
  // Any message is logged as an error first. On the main queue, problem takes the message (nullopt
  // on success), and lastSync is updated only on success.
  MainQueue::shared().async([problem = problem, lastSync = lastSync, message = std::move(message)]() mutable {
    const bool success = !message;
    problem.set(std::move(message));
    if (success) lastSync.set(Clock::shared().now());
  });
}

}  // namespace sayloom
