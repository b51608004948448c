// The session history section without widgets: the fresh state, the
// retention table (an unlisted value marks nothing and is kept), the purge
// alert in both languages, Add and Remove, a chosen desktop file, a purge
// off the main thread, Delete All's order and its warning on fakes, then
// Delete All over the real stores in a temporary home, and a Recordings
// folder that is a symbolic link.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/RecordingArchive.h"
#include "cleanup/VocabularyDB.h"
#include "history/SessionStore.h"
#include "knowledge/KnowledgeKeeper.h"
#include "platform/store/Files.h"
#include "platform/text/Bytes.h"
#include "review/NightlyReviewer.h"
#include "settings/SessionHistorySectionModel.h"
#include "support/SettingsFixture.h"
#include "support/platform/FakeAppCatalog.h"

namespace sayloom {
namespace {
namespace fs = std::filesystem;
using Model = SessionHistorySectionModel;

// Only one id has an installed name here. The id of a chosen file is its stem, and anything not
// ending in .desktop gives none. For example, org.example.Mail.desktop gives org.example.Mail.
Model::Apps fakeApps() {
  Model::Apps apps;
  apps.installedName = [](const std::string& id) -> std::optional<std::string> {
    if (id == "com.bitwarden.desktop") return "Bitwarden";
    return std::nullopt;
  };
  apps.idForDesktopFile = [](const fs::path& file) -> std::optional<std::string> {
    if (file.extension() != ".desktop") return std::nullopt;
    return file.stem().string();
  };
  return apps;
}

class SessionHistorySectionModelTest : public test::SettingsFixture {
 protected:
  AppSettings& settings = AppSettings::shared();
  // Each fake service appends a word here, so a test can compare the order of calls.
  std::vector<std::string> steps;
  // Set per case to make history or recordings deletion report failure.
  bool historyDeletes = true;
  bool recordingsDelete = true;

  // Fakes whose calls only log a step. purgeHistory logs the days it receives and reports success.
  Model::Services fakes() {
    Model::Services s;
    s.purgeHistory = [this](std::int64_t days, TimePoint) {
      steps.push_back("purge " + std::to_string(days));
      return true;
    };
    s.eraseKnowledge = [this] { steps.push_back("knowledge"); };
    s.eraseReviewData = [this] { steps.push_back("review"); };
    s.deleteHistory = [this] {
      steps.push_back("history");
      return historyDeletes;
    };
    s.deleteRecordings = [this] {
      steps.push_back("recordings");
      return recordingsDelete;
    };
    return s;
  }
  // Declared after settings and the flags it reads, so they exist when it is built.
  Model model{settings, fakeApps(), fakes()};

  // Pumps the main queue until `done` holds.
  template <class Pred>
  void until(Pred done) {
    ASSERT_TRUE(test::eventually([&] {
      main->runUntilIdle();
      return done();
    }));
  }
};

// A fresh install has logging on, retention at index 1 (30 days) and five excluded apps. Only ids
// the lookup knows get a name. rowPrefix is the name followed by a middle dot and a space, or
// empty when there is no name.
TEST_F(SessionHistorySectionModelTest, FreshInstallation) {
  language("en");
  EXPECT_TRUE(model.loggingEnabled());
  EXPECT_EQ(model.selectedRetention(), 1u);
  EXPECT_EQ(Model::retentionOptions()[1].label, "30 days");
  auto rows = model.excludedRows();
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].id, "com.agilebits.onepassword7");
  EXPECT_EQ(rows[2], (Model::ExcludedRow{"com.bitwarden.desktop", "Bitwarden"}));
  EXPECT_EQ(Model::rowPrefix(rows[2]), "Bitwarden \u00B7 ");
  EXPECT_EQ(Model::rowPrefix(rows[0]), "");
  EXPECT_EQ(Model::groupLabel(), (GroupLabel{"Session History", "clock.arrow.circlepath"}));
}

TEST_F(SessionHistorySectionModelTest, RetentionOptionsAndUnlistedValues) {
  // Index to days: 0→7, 1→30, 2→90, 3→365, 4→0. Zero means never, so purge is off. The table ends
  // at index 1 again.
  const std::vector<std::pair<std::size_t, std::int64_t>> table = {{0, 7}, {2, 90}, {3, 365}, {4, 0}, {1, 30}};
  for (const auto& [index, days] : table) {
    model.chooseRetention(index);
    EXPECT_EQ(settings.sessionRetentionDays(), days);
    EXPECT_EQ(model.selectedRetention(), index);
    EXPECT_EQ(model.purgeEnabled(), days != 0) << days;
  }
  // 14 is not an option: no index is selected, the value is kept, purging stays on, and purge
  // passes 14 to the service.
  settings.setSessionRetentionDays(14);
  EXPECT_EQ(model.selectedRetention(), std::nullopt);
  EXPECT_EQ(settings.sessionRetentionDays(), 14);
  EXPECT_TRUE(model.purgeEnabled());
  model.purge();
  // The purge finishes asynchronously, so wait until it is done before reading steps.
  until([&] { return !model.purging(); });
  EXPECT_EQ(steps, std::vector<std::string>{"purge 14"});
}

// The message carries the day count. The 365 case leaves the informative text empty, so that line
// is not checked.
TEST_F(SessionHistorySectionModelTest, PurgeAlertInBothLanguages) {
  struct Case {
    const char* language;
    std::int64_t days;
    Model::Alert alert;
  };
  const std::vector<Case> cases = {
      {"en", 30,
       {"Purge sessions older than 30 days?",
        "This will permanently delete old session history. This cannot be undone.", "Purge"}},
      {"en", 365, {"Purge sessions older than 365 days?", "", "Purge"}},
      {"zh", 90, {"清理 90 天以前的记录？", "旧的记录会永久删去，找不回来。", "清理"}},
  };
  for (const auto& c : cases) {
    language(c.language);
    settings.setSessionRetentionDays(c.days);
    auto alert = model.purgeAlert();
    EXPECT_EQ(alert.message, c.alert.message);
    if (!c.alert.informative.empty()) {
      EXPECT_EQ(alert.informative, c.alert.informative);
    }
    EXPECT_EQ(alert.button, c.alert.button);
  }
}

// add trims surrounding whitespace and clears the field on success. A duplicate, or text that is
// only spaces, leaves the field as typed and adds nothing. Case is not folded, so two new entries
// result. addEnabled is true for any text that is not empty.
TEST_F(SessionHistorySectionModelTest, AddRemoveAndChosenApps) {
  const auto before = settings.sessionBlacklist();
  struct Case {
    std::string typed;
    bool added;
    std::string fieldAfter;
  };
  const std::vector<Case> cases = {
      {"  org.example.Notes\t", true, ""},
      {"org.example.Notes", false, "org.example.Notes"},  // listed already
      {"ORG.example.notes", true, ""},                    // another case is another entry
      {"   ", false, "   "},                              // enables Add, does nothing
  };
  // Taken by value because add rewrites the typed text.
  for (auto c : cases) {
    EXPECT_TRUE(Model::addEnabled(c.typed));
    EXPECT_EQ(model.add(c.typed), c.added) << c.fieldAfter;
    EXPECT_EQ(c.typed, c.fieldAfter);
  }
  EXPECT_FALSE(Model::addEnabled(""));
  auto list = settings.sessionBlacklist();
  ASSERT_EQ(list.size(), before.size() + 2);
  EXPECT_EQ(list[list.size() - 2], "org.example.Notes");
  EXPECT_EQ(list.back(), "ORG.example.notes");

  // The id comes from the file's stem. Adding it again returns false, and a file that is not
  // .desktop is refused.
  EXPECT_TRUE(model.addChosen("/usr/share/applications/org.example.Mail.desktop"));
  EXPECT_FALSE(model.addChosen("/usr/share/applications/org.example.Mail.desktop"));
  EXPECT_FALSE(model.addChosen("/usr/share/applications/readme.txt"));
  EXPECT_EQ(settings.sessionBlacklist().back(), "org.example.Mail");

  // Every entry of exactly that text goes.
  list = settings.sessionBlacklist();
  // A second copy, so removal must take every exact match while leaving the other case alone.
  list.push_back("org.example.Notes");
  settings.setSessionBlacklist(list);
  model.remove("org.example.Notes");
  list = settings.sessionBlacklist();
  EXPECT_EQ(std::count(list.begin(), list.end(), "org.example.Notes"), 0);
  EXPECT_EQ(std::count(list.begin(), list.end(), "ORG.example.notes"), 1);
}

// Apps::installed reads from the AppCatalog put in place here. Names and file-to-id lookups come
// from its installed list, and a path it does not list is refused.
TEST_F(SessionHistorySectionModelTest, NamesAndChosenFilesComeFromTheAppCatalogue) {
  test::Installed<AppCatalog, FakeAppCatalog> catalog;
  catalog->setInstalled({{"com.bitwarden.desktop", "Bitwarden", "/usr/share/applications/bitwarden.desktop"},
                         {"org.gnome.Evolution", "Evolution", "/usr/share/applications/org.gnome.Evolution.desktop"}});
  Model installed{settings, Model::Apps::installed(), fakes()};
  auto rows = installed.excludedRows();
  EXPECT_EQ(rows[2], (Model::ExcludedRow{"com.bitwarden.desktop", "Bitwarden"}));
  EXPECT_EQ(rows[0].name, std::nullopt);
  EXPECT_TRUE(installed.addChosen("/usr/share/applications/org.gnome.Evolution.desktop"));
  EXPECT_EQ(settings.sessionBlacklist().back(), "org.gnome.Evolution");
  EXPECT_FALSE(installed.addChosen("/home/someone/notes.txt"));
}

// The purge service blocks until released. Meanwhile purging is true, the button is off, the main
// queue runs, and the completion has not been called. After release the completion comes through
// the main queue, and the purge ran on another thread.
TEST_F(SessionHistorySectionModelTest, PurgeRunsOffTheMainThreadAndDisablesItsButton) {
  std::mutex lock;
  std::condition_variable released;
  bool release = false;
  std::optional<std::thread::id> purgeThread;
  auto services = fakes();
  services.purgeHistory = [&](std::int64_t, TimePoint) {
    // Holding the lock while storing the thread id; wait releases it until release is set.
    std::unique_lock l(lock);
    purgeThread = std::this_thread::get_id();
    released.wait(l, [&] { return release; });
    return true;
  };
  Model blocking{settings, fakeApps(), services};
  bool ended = false;
  blocking.purge([&] { ended = true; });
  EXPECT_TRUE(blocking.purging());
  EXPECT_FALSE(blocking.purgeEnabled());
  main->runUntilIdle();  // the main queue is free meanwhile
  EXPECT_FALSE(ended);
  {
    // release is changed under the lock so the waiting predicate sees it, then the waiter is
    // woken.
    std::lock_guard l(lock);
    release = true;
  }
  released.notify_all();
  until([&] { return ended; });
  EXPECT_FALSE(blocking.purging());
  EXPECT_TRUE(blocking.purgeEnabled());
  EXPECT_NE(purgeThread, std::this_thread::get_id());
}

// All four steps always run in the same order, even when history or recordings fail. The warning
// names what remains: nothing, one of the two, or both.
TEST_F(SessionHistorySectionModelTest, DeleteAllRunsItsStepsInOrderAndNamesWhatRemains) {
  struct Case {
    bool history, recordings;
    const char* language;
    std::optional<std::string> warning;
  };
  const std::vector<Case> cases = {
      {true, true, "en", std::nullopt},
      {false, true, "en", "Not everything was deleted: the dictation history is still there."},
      {true, false, "zh", "没能全部删去：留下的录音还在。"},
      {false, false, "en",
       "Not everything was deleted: the dictation history and the kept recordings are still there."},
  };
  for (const auto& c : cases) {
    language(c.language);
    historyDeletes = c.history;
    recordingsDelete = c.recordings;
    steps.clear();
    // The outer optional shows that the completion ran; the inner one is the warning.
    std::optional<std::optional<std::string>> result;
    model.deleteAll([&](std::optional<std::string> warning) { result = warning; });
    until([&] { return result.has_value(); });
    EXPECT_EQ(steps, (std::vector<std::string>{"knowledge", "review", "history", "recordings"}));
    EXPECT_EQ(*result, c.warning);
  }
  language("en");
  EXPECT_EQ(Model::deleteAllAlert().button, "Delete Everything");
  EXPECT_EQ(Model::deleteAllAlert().message, "Delete all memory?");
}

// Resets the shared session store and reviewer before and after each test, so each one starts
// fresh and neither carries over.
class DeleteAllRealStoresTest : public SessionHistorySectionModelTest {
 protected:
  DeleteAllRealStoresTest() {
    SessionStore::resetSharedForTesting();
    NightlyReviewer::resetSharedForTesting();
  }
  ~DeleteAllRealStoresTest() override {
    NightlyReviewer::resetSharedForTesting();
    SessionStore::resetSharedForTesting();
  }

  fs::path recordings() const { return home.dataHome() / "Sayloom" / "Recordings"; }

  // Puts data in every store: one dictation entry, one kept recording, a knowledge item, a review
  // file with a run, a fix, a term and a memory, a manual vocabulary entry, and 90-day retention.
  void seed() {
    auto& store = SessionStore::shared();
    ASSERT_TRUE(store.queue().sync([&] {
      return store.logEntry(std::string("org.example.editor"), std::string("Editor"), Clock::shared().now(), "raw",
                            "a private sentence", false, EntryKind::dictation, std::nullopt);
    }));
    ASSERT_TRUE(RecordingArchive::keep({bytesOf("audio"), "m4a", 1.5}, "en"));
    KnowledgeKeeper::shared().edit([](KnowledgeKeeper::State& s) {
      Knowledge::Item item;
      item.id = "i1";
      item.category = s.store.categories.front().id;
      item.title = "Quote for ACME";
      s.store.items.push_back(item);
    });
    // What the review kept: a run, a fix and a term, and a memory.
    NightlyReview::State review;
    NightlyReview::Suggestion fix, term;
    fix.kind = NightlyReview::Suggestion::Kind::fix;
    fix.heard = "a private sentence";
    fix.written = "A private sentence.";
    term.heard = "acme";
    term.written = "ACME";
    review.suggestions = {fix, term};
    review.memory = {"Writes about boats", {"ACME"}};
    NightlyReview::Run run;
    run.date = Clock::shared().now();
    run.found = {fix, term};
    review.runs = {run};
    fs::create_directories(home.home() / ".sayloom");
    std::ofstream(home.home() / ".sayloom" / "review.json") << NightlyReview::encode(review);
    // Reset after writing the file, so the shared reviewer loads it from disk. The assert confirms
    // the run was read.
    NightlyReviewer::resetSharedForTesting();
    ASSERT_EQ(NightlyReviewer::shared().stored().runs.size(), 1u);
    ASSERT_TRUE(VocabularyDB::shared().addManual("acme", "ACME"));
    settings.setSessionRetentionDays(90);
  }

  // A model with its real services. After the completion, it waits for the knowledge and review
  // saves and drains the main queue before anything is read.
  std::optional<std::string> deleteAllAndWait() {
    std::optional<std::optional<std::string>> result;
    Model real{settings, fakeApps()};
    real.deleteAll([&](std::optional<std::string> warning) { result = warning; });
    until([&] { return result.has_value(); });
    KnowledgeKeeper::shared().waitForIdle();
    NightlyReviewer::shared().waitForSaves();
    main->runUntilIdle();
    return *result;
  }
};

// History, sessions, recordings, knowledge (back to its defaults) and review runs and memory are
// emptied. The review's fix goes but its term stays. Vocabulary, retention and logging are
// untouched.
TEST_F(DeleteAllRealStoresTest, EmptiesHistoryRecordingsKnowledgeAndReviewOnly) {
  seed();
  EXPECT_EQ(deleteAllAndWait(), std::nullopt);
  auto& store = SessionStore::shared();
  EXPECT_TRUE(store.queue().sync([&] { return store.recentEntries(std::nullopt, std::nullopt, false, 100); }).empty());
  EXPECT_TRUE(store.queue().sync([&] { return store.sessions(100); }).empty());
  EXPECT_EQ(*Files::read(recordings() / "index.json"), "[]");
  // A single entry is left in the folder, consistent with only the index remaining.
  EXPECT_EQ(std::distance(fs::directory_iterator(recordings()), fs::directory_iterator()), 1);
  const auto knowledge = KnowledgeKeeper::shared().stored();
  EXPECT_EQ(knowledge.store, Knowledge::Store::defaults(KnowledgeKeeper::prefersChinese()));
  const auto review = NightlyReviewer::shared().stored();
  EXPECT_TRUE(review.runs.empty());
  EXPECT_EQ(review.memory, NightlyReview::Memory{});
  ASSERT_EQ(review.suggestions.size(), 1u);  // the term stays, the fix goes
  EXPECT_EQ(review.suggestions[0].heard, "acme");
  // What stays.
  const auto vocabulary = VocabularyDB::shared().allEntries();
  EXPECT_EQ(vocabulary.size(), 1u);
  EXPECT_EQ(settings.sessionRetentionDays(), 90);
  EXPECT_TRUE(settings.sessionLoggingEnabled());
}

// The Recordings path is a link to another folder. Delete All leaves the linked folder's file in
// place and warns that recordings remain.
TEST_F(DeleteAllRealStoresTest, ARecordingsFolderThatIsALinkIsLeftAloneAndReported) {
  language("en");
  const fs::path elsewhere = home.root() / "elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "keep.txt") << "mine";
  fs::create_directories(recordings().parent_path());
  fs::create_directory_symlink(elsewhere, recordings());
  EXPECT_EQ(deleteAllAndWait(), "Not everything was deleted: the kept recordings are still there.");
  EXPECT_EQ(*Files::read(elsewhere / "keep.txt"), "mine");
}

}  // namespace
}  // namespace sayloom
