/*
 * Tests VocabularySyncer, which decides when to sync and runs each sync. A run exports this
 * computer's vocabulary, merges it with the shared document, imports the changes, writes the
 * document and publishes the profile from the nightly review memory. It then triggers a knowledge
 * pull and reports `lastSync` or a `problem`. The fixture swaps in a fake cloud, a fake clock and
 * a manual main queue, and `settle` drains the syncer's queue, waits for its run and delivers
 * published values. The last test uses a real folder-backed cloud with two syncers to show that
 * their vocabularies converge, deletions included.
 */
#include "history/VocabularySyncer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cleanup/VocabularyDB.h"
#include "core/AppSettings.h"
#include "core/NightlyReviewHooks.h"
#include "history/CloudDocuments.h"
#include "history/KnowledgeKeeperHooks.h"
#include "platform/store/Defaults.h"
#include "platform/store/Files.h"
#include "platform/text/Json.h"
#include "platform/store/FolderCloudDatabase.h"
#include "platform/store/SecureStore.h"
#include "support/platform/FakeClock.h"
#include "support/platform/FakeCloudDatabase.h"
#include "support/platform/FakeSecureStore.h"
#include "support/TempHome.h"
#include "support/TestSupport.h"

namespace sayloom {
namespace {

using VocabularySync::Term;

const std::string vocabularyDoc = VocabularySync::documentName;
const std::string profileDoc = SyncedProfile::documentName;

// Sorted so comparisons do not depend on the order the store returns entries in.
std::vector<std::pair<std::string, std::string>> pairsIn(VocabularyDB& db) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& entry : db.allEntries()) pairs.emplace_back(entry.original, entry.corrected);
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

// Shared set-up: settings on a fake keyring, a manual main queue, hooks that
// count, and a syncer over a real vocabulary file.
class SyncerBase : public test::TempHomeTest {
 protected:
  // Resets the shared settings so each test starts from defaults. The memory hook reads the
  // fixture's `memory` at call time, so tests can edit it between runs.
  SyncerBase() {
    AppSettings::resetSharedForTesting();
    NightlyReviewHooks::memory.set([this] { return memory; });
    KnowledgeKeeperHooks::pullFromCloud.set([this] { ++pulls; });
  }
  // Undoes every global the constructor or a test installed, so later tests see no hooks and no
  // cloud.
  ~SyncerBase() override {
    NightlyReviewHooks::memory.reset();
    KnowledgeKeeperHooks::pullFromCloud.reset();
    CloudDatabase::install(nullptr);
    AppSettings::resetSharedForTesting();
  }

  // Adapts a store to the syncer's export and import callbacks. The failure flags make export
  // return nothing or import report false without touching the store. The store is captured by
  // reference and must outlive the syncer.
  VocabularySyncer::Vocabulary vocabularyOf(VocabularyDB& store) {
    return {[&store, this] {
              return failExport ? std::nullopt : store.exportForSync();
            },
            [&store, this](const std::vector<Term>& upserts, const std::vector<Term>& deletions) {
              return !failImport && store.importFromSync(upserts, deletions);
            }};
  }

  test::Installed<SecureStore, FakeSecureStore> keys;
  test::ScopedMainQueue main;
  NightlyReviewHooks::Memory memory{"Writes Rust at work", {"Tokio", "serde"}};
  // Atomic because the syncer's background run reads them while the test thread writes them.
  std::atomic<int> pulls{0};
  std::atomic<bool> failImport{false};
  std::atomic<bool> failExport{false};
};

class VocabularySyncerTest : public SyncerBase {
 protected:
  VocabularySyncerTest() {
    // The cloud is installed before the syncer is built.
    CloudDatabase::install(cloud);
    syncer = std::make_unique<VocabularySyncer>(vocabularyOf(db), Defaults::standard());
  }
  // Destroys the syncer before the database, cloud and clock it uses.
  ~VocabularySyncerTest() override { syncer.reset(); }

  // Counts runs by the fake's account status checks, one per run.
  int runs() const { return cloud->statusCalls(); }
  // Lets queued scheduling work happen, waits for the run it started, and
  // delivers what the run published.
  void settle() {
    // Runs scheduling work that is still queued, which may start a run.
    syncer->drainQueueForTesting();
    ASSERT_TRUE(test::eventually([&] { return !syncer->isRunningForTesting(); }));
    // Delivers the values the run published to the main queue, so `lastSync` and `problem` are
    // current.
    main->runUntilIdle();
  }
  void advance(double seconds) {
    clock->advance(Duration(seconds));
    settle();
  }
  void syncNow() {
    syncer->syncNow();
    settle();
  }
  std::string document(const std::string& name) { return stringOf(cloud->document(name).value_or(Bytes{})); }

  // Starts at the real current time; runs stamp `lastSync` with this clock, so tests compare with
  // `clock->now()`.
  test::ScopedFakeClock clock{std::make_shared<FakeClock>(std::chrono::system_clock::now())};
  std::shared_ptr<FakeCloudDatabase> cloud = std::make_shared<FakeCloudDatabase>();
  VocabularyDB db{tempHome.root() / "vocabulary.db"};
  std::unique_ptr<VocabularySyncer> syncer;
};

// With the setting off, neither `reschedule` nor `syncSoon` leads to a run, even after 1300 s.
// `syncNow` still runs once and records success.
TEST_F(VocabularySyncerTest, WithTheSettingOffOnlyAnExplicitRequestSyncs) {
  AppSettings::shared().setVocabularySync(false);
  syncer->reschedule();
  syncer->syncSoon();
  advance(1300);
  EXPECT_EQ(runs(), 0);

  syncNow();
  EXPECT_EQ(runs(), 1);
  EXPECT_EQ(syncer->lastSync.get(), clock->now());
  EXPECT_EQ(syncer->problem.get(), std::nullopt);
}

// First run 2 s after `reschedule`, then every 600 s: t = 2, then 602. Rescheduling at 602 gives
// 604 and then 1204.
TEST_F(VocabularySyncerTest, TheTimerRunsAfterTwoSecondsThenEveryTenMinutesAndIsReplaced) {
  syncer->reschedule();
  advance(1.9);
  EXPECT_EQ(runs(), 0);
  advance(0.1);
  EXPECT_EQ(runs(), 1);
  advance(599);
  EXPECT_EQ(runs(), 1);
  advance(1);
  EXPECT_EQ(runs(), 2);  // t = 602

  syncer->reschedule();  // replaces both timers instead of adding
  syncer->reschedule();
  advance(2);
  EXPECT_EQ(runs(), 3);  // t = 604
  advance(599);
  EXPECT_EQ(runs(), 3);  // the old timer's 1202 has gone
  advance(1);
  EXPECT_EQ(runs(), 4);

  // Turning the setting off and rescheduling cancels the repeating timer: 3000 s pass with no run.
  AppSettings::shared().setVocabularySync(false);
  syncer->reschedule();
  advance(3000);
  EXPECT_EQ(runs(), 4);
}

// Requests at t = 0, 1 and 2 each restart a 5-second wait, so the single run comes at t = 7.
TEST_F(VocabularySyncerTest, RequestsWithinFiveSecondsMakeOneRunAfterTheLast) {
  for (int i = 0; i < 3; ++i) {
    syncer->syncSoon();
    // The last iteration does not advance, so the third request is at t = 2.
    advance(i < 2 ? 1 : 0);
  }
  advance(4.9);
  EXPECT_EQ(runs(), 0);
  advance(0.1);  // 5 s after the third request
  EXPECT_EQ(runs(), 1);
  // A minute later there is still one run: the requests left no repeating timer behind.
  advance(60);
  EXPECT_EQ(runs(), 1);
}

// The first run is held inside its status check while five more requests arrive. They must
// collapse into exactly one follow-up run, two in total.
TEST_F(VocabularySyncerTest, RequestsDuringARunMakeOneFollowUp) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> calls{0};
  // Only the first call waits on the gate, so the follow-up passes straight through.
  cloud->onStatus([&, gate] {
    if (calls++ == 0) gate.wait();
  });
  syncer->syncNow();
  ASSERT_TRUE(test::eventually([&] { return calls == 1; }));
  for (int i = 0; i < 5; ++i) syncer->syncNow();
  // Lets the five requests reach the syncer while the first run is still held.
  syncer->drainQueueForTesting();
  release.set_value();
  ASSERT_TRUE(test::eventually([&] { return calls == 2 && !syncer->isRunningForTesting(); }));
  settle();
  EXPECT_EQ(runs(), 2);
}

// Locally there are kuber and postgress; remotely there is tokyo, an hour old, and a deletion of
// postgress stamped after the learning. The store ends with kuber and tokyo, and the document
// keeps all three terms, with the tombstone.
TEST_F(VocabularySyncerTest, ARunMergesImportsPublishesTheProfileAndPullsKnowledge) {
  ASSERT_TRUE(db.learn("kuber", "Kubernetes", 1.0, "usage"));
  ASSERT_TRUE(db.learn("postgress", "PostgreSQL", 1.0, "usage"));
  clock->advance(Duration(10));  // the deletion below comes clearly after the learning
  const auto earlier = Json::iso8601String(clock->now() - std::chrono::hours(1));
  cloud->setDocument(vocabularyDoc, bytesOf(R"({"version":1,"terms":[
    {"heard":"tokyo","written":"Tokio","count":4,"updated":")" + earlier + R"(","source":"user"},
    {"heard":"postgress","written":"PostgreSQL","count":0,"updated":")" + Json::iso8601String(clock->now()) + R"(","deleted":true}]})"));

  syncNow();
  EXPECT_EQ(syncer->problem.get(), std::nullopt);
  EXPECT_EQ(syncer->lastSync.get(), clock->now());
  EXPECT_EQ(pairsIn(db), (std::vector<std::pair<std::string, std::string>>{{"kuber", "Kubernetes"}, {"tokyo", "Tokio"}}));
  auto file = VocabularySync::decode(document(vocabularyDoc));
  ASSERT_EQ(file.terms.size(), 3u);
  // Terms are sorted by heard (kuber, postgress, tokyo), so the tombstone is at index 1.
  EXPECT_EQ(file.terms[1].heard, "postgress");
  EXPECT_EQ(file.terms[1].deleted, true);
  // The profile document is compact JSON, unlike the pretty-printed vocabulary.
  EXPECT_EQ(document(profileDoc), R"({"profile":"Writes Rust at work","terms":["Tokio","serde"]})");
  EXPECT_EQ(pulls, 1);

  // Nothing changed: the vocabulary is not rewritten, the profile is.
  const int vocabularyWrites = cloud->writes(vocabularyDoc);
  const int profileWrites = cloud->writes(profileDoc);
  clock->advance(Duration(60));
  // A second run with no changes skips the vocabulary write but still rewrites the profile, stamps
  // `lastSync` and pulls again.
  syncNow();
  EXPECT_EQ(cloud->writes(vocabularyDoc), vocabularyWrites);
  EXPECT_EQ(cloud->writes(profileDoc), profileWrites + 1);
  EXPECT_EQ(syncer->lastSync.get(), clock->now());
  EXPECT_EQ(pulls, 2);
}

// The fake rejects two saves and hands back `other` as the current content. The syncer re-reads
// and re-merges each time, and the third save succeeds. The store and the document both include
// tokyo from that last version.
TEST_F(VocabularySyncerTest, AfterConflictsTheRunKeepsTheMergeOfTheLastAttempt) {
  ASSERT_TRUE(db.learn("kuber", "Kubernetes", 1.0, "usage"));
  const std::string other = R"({"version":1,"terms":[{"heard":"tokyo","written":"Tokio","count":2,"updated":")" +
                            Json::iso8601String(clock->now()) + R"("}]})";
  cloud->injectConflicts(2, bytesOf(other));
  syncNow();
  EXPECT_EQ(syncer->problem.get(), std::nullopt);
  EXPECT_EQ(cloud->saveCalls(vocabularyDoc), 3);
  EXPECT_EQ(pairsIn(db), (std::vector<std::pair<std::string, std::string>>{{"kuber", "Kubernetes"}, {"tokyo", "Tokio"}}));
  EXPECT_EQ(VocabularySync::decode(document(vocabularyDoc)).terms.size(), 2u);
}

// The profile document is removed when the profile is empty, and also when the nightly review is
// off even with a profile. Removing it when it is already gone still counts as success, giving
// three remove calls.
TEST_F(VocabularySyncerTest, NoProfileToShareDeletesTheProfileDocument) {
  cloud->setDocument(profileDoc, bytesOf("{}"));
  memory.profile.clear();
  syncNow();
  EXPECT_EQ(cloud->document(profileDoc), std::nullopt);

  memory.profile = "Writes Rust";
  cloud->setDocument(profileDoc, bytesOf("{}"));
  AppSettings::shared().setNightlyReview(false);
  syncNow();
  EXPECT_EQ(cloud->document(profileDoc), std::nullopt);
  syncNow();  // already gone: still a success
  EXPECT_EQ(syncer->problem.get(), std::nullopt);
  EXPECT_EQ(cloud->removeCalls(profileDoc), 3);
}

// Each failure sets its own problem text. None of them moves `lastSync` past the first good run,
// changes the store or adds a pull.
TEST_F(VocabularySyncerTest, FailuresEndTheRunWithAProblemAndLeaveLastSync) {
  ASSERT_TRUE(db.learn("kuber", "Kubernetes", 1.0, "usage"));
  syncNow();
  const auto lastGood = syncer->lastSync.get();
  ASSERT_TRUE(lastGood);
  const auto before = pairsIn(db);
  clock->advance(Duration(60));

  // Signed out: nothing is read or written.
  cloud->setStatus(CloudDatabase::AccountStatus::noAccount);
  const int vocabularySaves = cloud->saveCalls(vocabularyDoc);
  syncNow();
  EXPECT_EQ(syncer->problem.get(),
            "Make the sync folder writable on this computer (the test cloud) to sync");
  EXPECT_EQ(cloud->saveCalls(vocabularyDoc), vocabularySaves);
  cloud->setStatus(CloudDatabase::AccountStatus::available);

  // The shared vocabulary cannot be written.
  cloud->setDocument(vocabularyDoc, std::nullopt);
  // With the shared document absent, the run must write a fresh one, and that write fails with the
  // injected error, whose message appears in the problem.
  cloud->failNext(vocabularyDoc, CloudError{4, "network down"});
  syncNow();
  EXPECT_EQ(syncer->problem.get(), "The sync folder couldn't be reached (network down) — trying again in 10 minutes");

  // Newer program: the document, the store and the profile stay as they are.
  const Bytes newer = bytesOf(R"({"version":2,"terms":[]})");
  cloud->setDocument(vocabularyDoc, newer);
  const int profileWrites = cloud->writes(profileDoc);
  syncNow();
  EXPECT_EQ(syncer->problem.get(), "The vocabulary in the sync folder comes from a newer Sayloom — update this one");
  EXPECT_EQ(cloud->document(vocabularyDoc), newer);
  // A newer version stops the run before the profile is written.
  EXPECT_EQ(cloud->writes(profileDoc), profileWrites);

  // The import fails: nothing further happens.
  cloud->setDocument(vocabularyDoc, std::nullopt);
  failImport = true;
  syncNow();
  EXPECT_EQ(syncer->problem.get(), VocabularySyncer::importFailedText());
  // A failed import also stops before the profile.
  EXPECT_EQ(cloud->writes(profileDoc), profileWrites);
  failImport = false;

  // This computer's vocabulary cannot be read: the shared one is not merged
  // with an empty list.
  cloud->setDocument(vocabularyDoc, bytesOf(R"({"version":1,"terms":[]})"));
  const int vocabularyWrites = cloud->writes(vocabularyDoc);
  failExport = true;
  syncNow();
  EXPECT_EQ(syncer->problem.get(), VocabularySyncer::exportFailedText());
  // Export fails before any merge, so the valid shared document is not rewritten.
  EXPECT_EQ(cloud->writes(vocabularyDoc), vocabularyWrites);
  EXPECT_EQ(cloud->writes(profileDoc), profileWrites);
  failExport = false;

  EXPECT_EQ(syncer->lastSync.get(), lastGood);
  EXPECT_EQ(pairsIn(db), before);
  EXPECT_EQ(pulls, 1);
}

// The import finishes before the profile write fails, so tokyo is kept. The failure still leaves
// `lastSync` unset and skips the knowledge pull, which comes after the profile.
TEST_F(VocabularySyncerTest, AFailingProfileWriteKeepsTheImportedVocabulary) {
  cloud->setDocument(vocabularyDoc, bytesOf(R"({"version":1,"terms":[{"heard":"tokyo","written":"Tokio","count":4,"updated":")" +
                                            Json::iso8601String(clock->now()) + R"("}]})"));
  cloud->failNext(profileDoc, CloudError{4, "quota exceeded"});
  syncNow();
  EXPECT_EQ(syncer->problem.get(), "The sync folder couldn't be reached (quota exceeded) — trying again in 10 minutes");
  EXPECT_EQ(pairsIn(db), (std::vector<std::pair<std::string, std::string>>{{"tokyo", "Tokio"}}));
  EXPECT_EQ(syncer->lastSync.get(), std::nullopt);
  EXPECT_EQ(pulls, 0);
}

// A document without a version is copied aside, and the problem text names the copy. The original
// stays in place, the store is untouched and `lastSync` stays unset.
TEST_F(VocabularySyncerTest, AnUnreadableSharedVocabularyIsKeptAsideAndNotRewritten) {
  ASSERT_TRUE(db.learn("kuber", "Kubernetes", 1.0, "usage"));
  const Bytes broken = bytesOf(R"({"terms":[{"heard":"tokyo","written":"Tokio","count":4}]})");
  cloud->setDocument(vocabularyDoc, broken);
  syncNow();
  ASSERT_TRUE(syncer->problem.get());
  const std::string problem = *syncer->problem.get();
  const std::string prefix = "Vocabulary.json.unreadable-";
  auto at = problem.find(prefix);
  ASSERT_NE(at, std::string::npos) << problem;
  // The copy's name is the prefix plus 16 characters, cut out of the problem text.
  const std::string keptAs = problem.substr(at, prefix.size() + 16);
  EXPECT_EQ(problem, VocabularySyncer::unreadableText(keptAs));
  EXPECT_EQ(cloud->document(keptAs), broken);
  EXPECT_EQ(cloud->document(vocabularyDoc), broken);
  EXPECT_EQ(syncer->lastSync.get(), std::nullopt);
  EXPECT_EQ(pairsIn(db), (std::vector<std::pair<std::string, std::string>>{{"kuber", "Kubernetes"}}));

  // The same bytes again: no second copy. Other bytes in the same second:
  // a copy of their own.
  syncNow();
  // Identical bytes give the same problem text and the copy is written only once.
  EXPECT_EQ(syncer->problem.get(), problem);
  EXPECT_EQ(cloud->writes(keptAs), 1);
  // Different bytes in the same second get their own copy with "-2" appended to the name.
  cloud->setDocument(vocabularyDoc, bytesOf("garbage"));
  syncNow();
  EXPECT_EQ(syncer->problem.get(), VocabularySyncer::unreadableText(keptAs + "-2"));
  EXPECT_EQ(cloud->document(keptAs + "-2"), bytesOf("garbage"));
  EXPECT_EQ(cloud->document(keptAs), broken);
}

// MARK: two computers sharing one folder

class TwoComputersTest : public SyncerBase {};

// Two syncers share one real folder, chosen through the environment variable. B has its own
// Defaults, so each computer keeps its own tombstones. Each round runs A, then B, then A: A
// publishes, B merges in its own pairs and publishes the union, and A imports that union.
TEST_F(TwoComputersTest, TwoVocabulariesConvergeThroughOneFolderDeletionsIncluded) {
  test::ScopedEnv folder("SAYLOOM_CLOUD_DIR", (tempHome.root() / "Shared").string());
  CloudDatabase::install(std::make_shared<FolderCloudDatabase>());
  // Uses the real tombstone recording and makes `syncSoon` do nothing, so runs happen only when
  // the test calls `run()`.
  VocabularySyncHooks::install({.recordTombstones = &VocabularySync::recordTombstones, .syncSoon = [] {}});

  VocabularyDB dbA(tempHome.root() / "a.db"), dbB(tempHome.root() / "b.db");
  Defaults defaultsB(tempHome.root() / "b-defaults.json");
  VocabularySyncer a(vocabularyOf(dbA), Defaults::standard()), b(vocabularyOf(dbB), defaultsB);

  ASSERT_TRUE(dbA.learn("kuber", "Kubernetes", 1.0, "usage"));
  // Learned twice so the shared count becomes 2, which is checked at the end.
  ASSERT_TRUE(dbA.learn("kuber", "Kubernetes", 1.0, "usage"));
  ASSERT_TRUE(dbB.learn("tokyo", "Tokio", 1.0, "usage"));
  ASSERT_TRUE(dbB.addManual("postgress", "PostgreSQL"));
  a.run();
  b.run();
  a.run();
  const std::vector<std::pair<std::string, std::string>> all{
      {"kuber", "Kubernetes"}, {"postgress", "PostgreSQL"}, {"tokyo", "Tokio"}};
  EXPECT_EQ(pairsIn(dbA), all);
  EXPECT_EQ(pairsIn(dbB), all);

  // A deletes a pair that B made; the deletion reaches B instead of coming back.
  ASSERT_TRUE(dbA.deletePairs({{"postgress", "PostgreSQL"}}));
  // The same three-run round carries A's deletion to B instead of B bringing the pair back.
  a.run();
  b.run();
  a.run();
  const std::vector<std::pair<std::string, std::string>> rest{{"kuber", "Kubernetes"}, {"tokyo", "Tokio"}};
  EXPECT_EQ(pairsIn(dbA), rest);
  EXPECT_EQ(pairsIn(dbB), rest);
  EXPECT_EQ(a.problem.get(), std::nullopt);
  EXPECT_EQ(b.problem.get(), std::nullopt);

  const auto shared = Files::read(tempHome.root() / "Shared" / vocabularyDoc);
  ASSERT_TRUE(shared);
  // Three terms remain: kuber, the postgress tombstone and tokyo. kuber sorts first and carries
  // the count 2.
  auto counts = VocabularySync::decode(*shared).terms;
  ASSERT_EQ(counts.size(), 3u);
  EXPECT_EQ(counts[0].count, 2);
  // Clears the hooks so later tests do not use them.
  VocabularySyncHooks::install({});
}

}  // namespace
}  // namespace sayloom
