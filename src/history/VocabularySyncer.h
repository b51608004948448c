#pragma once
// Keeps this computer's vocabulary and the phone's in step through the shared
// documents, and publishes what the nightly review knows about the user. It
// decides when to sync (a timer while the "vocabularySync" setting is on, a
// debounced request after a hand-made change, an explicit request from the
// settings page), lets only one run go at a time, and carries out a run:
// merge "Vocabulary.json", apply the changes to the vocabulary store, write
// or remove "Profile-Mac.json", pull the knowledge base's shared copy.
//
// Scheduling and the run gate live on the serial queue "sayloom.vocabsync";
// a run goes to the global queue. `lastSync` and `problem` are set on the
// main queue.
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "history/VocabularySync.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Observable.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/Timer.h"
#include "platform/text/Bytes.h"

namespace sayloom {

class Defaults;

class VocabularySyncer {
 public:
  // The vocabulary store as a run uses it.
  struct Vocabulary {
    // None when the stored vocabulary could not be read.
    std::function<std::optional<std::vector<VocabularySync::Term>>()> exportForSync;
    // False when the changes could not be applied (nothing applied then).
    std::function<bool(const std::vector<VocabularySync::Term>& upserts,
                       const std::vector<VocabularySync::Term>& deletions)>
        importFromSync;
  };

  static constexpr Duration firstTick{2.0};
  static constexpr Duration period{600.0};
  static constexpr Duration debounce{5.0};

  // The one syncer of the process, over VocabularyDB::shared() and the
  // standard defaults; made on first use, never destroyed.
  static VocabularySyncer& shared();

  VocabularySyncer(Vocabulary vocabulary, Defaults& defaults);
  // Stops the timers and pending requests and waits for a run under way.
  ~VocabularySyncer();
  VocabularySyncer(const VocabularySyncer&) = delete;
  VocabularySyncer& operator=(const VocabularySyncer&) = delete;

  // Stops the timer and, when the setting is on, starts a new one: a run
  // 2 s from now, then every 600 s.
  void reschedule();
  // When the setting is on, asks for a run 5 s from now, replacing an
  // earlier request that has not run yet.
  void syncSoon();
  // Asks for a run at once, whatever the setting.
  void syncNow();

  // One run, on the calling thread; never fails (problems are reported).
  void run();

  // End of the last successful run; it only moves forward.
  Observable<std::optional<TimePoint>> lastSync;
  // The message of the last finished run that failed; none after a success.
  Observable<std::optional<std::string>> problem;

  // Texts of `problem`.
  static std::string signInText(const std::string& location);
  static std::string unreachableText(const std::string& description);
  static std::string newerVersionText();
  static std::string unreadableText(const std::string& keptAs);
  static std::string importFailedText();
  static std::string exportFailedText();

  // For tests: returns once the queue has handled what was queued before;
  // whether a run is under way.
  void drainQueueForTesting();
  bool isRunningForTesting();

 private:
  void requestRun();  // on queue_
  void finishRun();   // on queue_
  void startRun();    // on queue_
  void report(std::optional<std::string> message);
  // Keeps unreadable bytes of the vocabulary document beside it; the name of
  // the copy (an earlier one when these same bytes were kept before).
  std::optional<std::string> keepUnreadable(const Bytes& bytes);

  Vocabulary vocabulary_;
  Defaults& defaults_;

  std::mutex timerMutex_;  // guards the two timers and their generation
  Timer firstTimer_;
  Timer periodicTimer_;
  std::uint64_t timerGeneration_ = 0;

  // Read and written on queue_ only.
  std::shared_ptr<Clock::Scheduled> soon_;
  bool running_ = false;
  bool again_ = false;
  bool stopping_ = false;

  std::mutex runsMutex_;
  std::condition_variable runsDone_;
  int runsInFlight_ = 0;

  std::mutex keptMutex_;
  std::optional<std::pair<Bytes, std::string>> keptAside_;

  // Last, so it drains first while everything above is still alive.
  SerialQueue queue_{"sayloom.vocabsync"};
};

}  // namespace sayloom
