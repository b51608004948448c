// The Memory & Knowledge page offscreen: the session history section's
// switch, retention, excluded list and alerts; a purge of 100,000 entries
// that leaves the event loop free; the knowledge tab's list, page, rename
// and item delete; the nightly review section's rows, picker and editors
// that keep unsaved typing; and screenshots of the page in both languages
// (build/screenshots).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "history/SessionStore.h"
#include "knowledge/KnowledgeKeeper.h"
#include "platform/desktop/PermissionProbes.h"
#include "platform/desktop/Workspace.h"
#include "platform/qt/QtMainQueue.h"
#include "platform/store/Files.h"
#include "platform/store/Sqlite.h"
#include "platform/text/Uuid.h"
#include "review/NightlyReviewer.h"
#include "settings/SettingsNavigation.h"
#include "support/KnowledgeSamples.h"
#include "support/OffscreenQt.h"
#include "support/QtPixels.h"
#include "support/QtPump.h"
#include "support/SettingsFixture.h"
#include "support/platform/FakePermissionProbes.h"
#include "support/platform/FakeWorkspace.h"
#include "ui/settings/SettingsRootView.h"
#include "ui/settings/SettingsWindowController.h"
#include "ui/settings/memory/KnowledgeTab.h"
#include "ui/settings/memory/NightlyReviewSection.h"
#include "ui/settings/memory/SessionLoggingSection.h"
#include "ui/settings/memory/UsageSection.h"

namespace sayloom {
namespace {

namespace fs = std::filesystem;
using test::application;
using test::pumpPosted;
using test::glyph;
using test::inkPixels;
using NightlyReview::Suggestion;

template <class Pred>
bool pumpUntil(Pred done) {
  // Each poll handles events for up to 5 ms before checking done. The result is whatever
  // test::eventually returns, true once done holds.
  return test::eventually([&] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
  });
}

std::vector<std::string> texts(const QList<QLabel*>& labels) {
  // Label texts in the order given, for comparing with string vectors.
  std::vector<std::string> out;
  for (auto* l : labels) out.push_back(l->text().toStdString());
  return out;
}

class MemoryPageTest : public ::testing::Test {
 protected:
  // Closes the settings window and drains posted events and pending knowledge work before the
  // shared reviewer, session store and settings are reset, so the next test starts from new shared
  // objects.
  ~MemoryPageTest() override {
    SettingsWindowController::shared().resetForTesting();
    pumpPosted();
    KnowledgeKeeper::shared().waitForIdle();
    NightlyReviewer::resetSharedForTesting();
    SessionStore::resetSharedForTesting();
    AppSettings::resetSharedForTesting();
  }

  static void language(const char* value) {
    // Runs posted events after the change, so whatever the setting posts is applied before the
    // test reads any text.
    Defaults::standard().setString("interfaceLanguage", value);
    pumpPosted();
  }

  SessionHistorySectionModel::Apps apps() {
    SessionHistorySectionModel::Apps a;
    // Only one id has an installed name; every other id has none.
    a.installedName = [](const std::string& id) -> std::optional<std::string> {
      if (id == "com.bitwarden.desktop") return "Bitwarden";
      return std::nullopt;
    };
    // The id is the file name without its extension, so
    // /usr/share/applications/org.example.Mail.desktop becomes org.example.Mail.
    a.idForDesktopFile = [](const fs::path& file) -> std::optional<std::string> { return file.stem().string(); };
    return a;
  }

  // A reviewer state written before the shared reviewer first loads it.
  void writeReview(const NightlyReview::State& state) {
    // The reset comes first, so the next call to NightlyReviewer::shared() reads this file from
    // ~/.sayloom/review.json.
    NightlyReviewer::resetSharedForTesting();
    fs::create_directories(home.home() / ".sayloom");
    std::ofstream(home.home() / ".sayloom" / "review.json") << NightlyReview::encode(state);
  }

  // Made after the home and before the settings are taken.
  struct Fresh {
    // Members are built in declaration order, so these resets run with the temporary home and
    // fakes already installed, and before the settings reference binds AppSettings::shared().
    Fresh() {
      application();
      AppSettings::resetSharedForTesting();
      SettingsNavigation::resetSharedForTesting();
      SessionStore::resetSharedForTesting();
      NightlyReviewer::resetSharedForTesting();
    }
  };

  test::TempHome home;
  test::Installed<SecureStore, FakeSecureStore> keys;
  test::Installed<PermissionProbes, FakePermissionProbes> probes;
  test::Installed<Workspace, FakeWorkspace> workspace;
  Fresh fresh;
  test::Installed<MainQueue, QtMainQueue> queue;
  // Bound after Fresh reset the shared settings, so it refers to the new instance.
  AppSettings& settings = AppSettings::shared();
};

TEST_F(MemoryPageTest, SessionHistorySection) {
  language("en");
  std::vector<std::string> asked;
  bool answer = false;
  SessionLoggingSection section(settings, apps(), SessionHistorySectionModel::Services{});
  // Records each alert's message and returns answer, which stays false, so every confirmation in
  // this test is cancelled.
  section.confirm = [&](const SessionLoggingSection::Alert& a) {
    asked.push_back(a.message);
    return answer;
  };
  std::vector<std::string> warnings;
  section.warn = [&](const std::string& w) { warnings.push_back(w); };
  section.resize(700, 600);
  section.show();
  pumpPosted();

  // Defaults: memory on, 30 days retention and five excluded ids. Add stays disabled while the
  // field is empty.
  EXPECT_TRUE(section.memorySwitch()->isChecked());
  EXPECT_EQ(section.retention()->currentText(), "30 days");
  auto ids = texts(section.excludedList()->findChildren<QLabel*>("excludedID"));
  EXPECT_EQ(ids.size(), 5u);
  EXPECT_EQ(ids[0], "com.agilebits.onepassword7");
  EXPECT_FALSE(section.addButton()->isEnabled());

  // Forever disables Purge Now; a cancelled purge asks and does nothing.
  section.retention()->setCurrentIndex(4);
  // setCurrentIndex does not emit activated, the signal for a user's pick that the section reacts
  // to, so it is emitted by hand. Index 4 is Forever, stored as 0 days.
  emit section.retention()->activated(4);
  pumpPosted();
  EXPECT_EQ(settings.sessionRetentionDays(), 0);
  EXPECT_FALSE(section.purgeButton()->isEnabled());
  settings.setSessionRetentionDays(14);  // unlisted: nothing marked, nothing rewritten
  pumpPosted();
  EXPECT_EQ(section.retention()->currentIndex(), -1);
  EXPECT_EQ(settings.sessionRetentionDays(), 14);
  // The cancelled purge's question names the current 14 days, and no purge runs.
  section.purgeButton()->click();
  EXPECT_EQ(asked, std::vector<std::string>{"Purge sessions older than 14 days?"});

  // The surrounding spaces are trimmed when the id is added, and the field is cleared afterwards.
  section.addField()->setText("  org.example.Notes ");
  EXPECT_TRUE(section.addButton()->isEnabled());
  section.addButton()->click();
  pumpPosted();
  EXPECT_EQ(section.addField()->text(), "");
  EXPECT_EQ(settings.sessionBlacklist().back(), "org.example.Notes");
  EXPECT_EQ(section.excludedList()->findChildren<QLabel*>("excludedID").size(), 6);
  // Removing one entry brings the list back to its five ids.
  auto removes = section.excludedList()->findChildren<QToolButton*>("removeExcluded");
  removes.back()->click();
  pumpPosted();
  EXPECT_EQ(settings.sessionBlacklist().size(), 5u);

  // Stands in for the file picker. The id comes from apps().idForDesktopFile.
  section.chooseDesktopFile = [] { return std::optional<fs::path>("/usr/share/applications/org.example.Mail.desktop"); };
  section.chooseAppButton()->click();
  pumpPosted();
  EXPECT_EQ(settings.sessionBlacklist().back(), "org.example.Mail");

  // Off: the retention row and the list go; both buttons stay.
  section.memorySwitch()->click();
  // Turning memory off hides the retention row and the excluded list; the sessions and delete
  // buttons stay usable.
  pumpPosted();
  EXPECT_FALSE(settings.sessionLoggingEnabled());
  EXPECT_FALSE(section.retentionRow()->isVisible());
  EXPECT_FALSE(section.excludedList()->isVisible());
  EXPECT_TRUE(section.openSessionsButton()->isVisible());
  EXPECT_TRUE(section.deleteAllButton()->isEnabled());
  // Delete all asks first. Cancelled, it leaves the retention at 14 and raises no warning.
  section.deleteAllButton()->click();
  EXPECT_EQ(asked.back(), "Delete all memory?");
  EXPECT_EQ(settings.sessionRetentionDays(), 14);
  EXPECT_TRUE(warnings.empty());
}

TEST_F(MemoryPageTest, UsageLoadsOnceAndItsFootnoteFollowsTheRetention) {
  language("zh");
  auto& store = SessionStore::shared();
  // Writes one dictation entry on the store's own queue. The sync call returns only after the
  // entry is written.
  auto log = [&](const char* text) {
    store.queue().sync([&] {
      return store.logEntry(std::string("org.example.editor"), std::string("Editor"), Clock::shared().now(), text,
                            text, false, EntryKind::dictation, std::nullopt);
    });
  };
  log("你好世界");
  UsageSection section(settings, store);
  // The load is asynchronous, so no rows exist right after construction.
  EXPECT_TRUE(section.shownRows().empty());  // only the footnote until the load ends
  ASSERT_TRUE(pumpUntil([&] { return section.loaded(); }));
  const auto rows = section.shownRows();
  ASSERT_EQ(rows.size(), 3u);
  // "4 字" counts the four characters of the one logged sentence. The first of the three rows is
  // today.
  EXPECT_EQ(rows[0], (std::vector<QString>{"今天", "1 次开口", "4 字", "省下约 0 min"}));
  EXPECT_TRUE(section.footnote()->text().startsWith("Counted from History (last 30 days)."));
  // A new entry and a retention change after loading update only the footnote; the rows stay as
  // first loaded.
  log("再来一句");
  settings.setSessionRetentionDays(0);
  pumpPosted();
  EXPECT_TRUE(section.footnote()->text().startsWith("Counted from History (kept forever)."));
  EXPECT_EQ(section.shownRows(), rows);
}

TEST_F(MemoryPageTest, PurgeOf100000EntriesLeavesTheEventLoopFree) {
  // 100,000 entries older than the retention, written through a second connection.
  auto& store = SessionStore::shared();
  {
    // Opens a second connection to the store's file. One transaction lets all 100,000 inserts
    // commit together.
    auto db = SqliteDatabase::open(store.dbPath());
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(db->exec("BEGIN;").ok());
    auto session = db->prepare("INSERT INTO sessions (id, started_at, ended_at, app_bundle_id, app_display_name) "
                               "VALUES (?, ?, ?, ?, ?);");
    auto entry = db->prepare(
        "INSERT INTO transcript_entries (id, session_id, timestamp, raw_text, final_text, was_cancelled, kind) "
        "VALUES (?, ?, ?, ?, ?, 0, 'dictation');");
    // Entries are 10 s apart. A new session starts every 20 entries, giving 5000 sessions, each
    // ending 200 s after it starts, which covers its entries at t to t + 190.
    double t = 1.6e9;
    std::string sid;
    for (int i = 0; i < 100000; ++i) {
      t += 10;
      if (i % 20 == 0) {
        sid = Uuid::generate();
        (void)session->reset();
        (void)session->bindAll({sid, t, t + 200, std::string("org.example.editor"), std::string("Editor")});
        ASSERT_TRUE(session->run().ok());
      }
      (void)entry->reset();
      (void)entry->bindAll({Uuid::generate(), sid, t, std::string("raw words here"), std::string("final words here")});
      ASSERT_TRUE(entry->run().ok());
    }
    ASSERT_TRUE(db->exec("COMMIT;").ok());
  }
  // No services are passed, and every confirmation is answered yes.
  SessionLoggingSection section(settings, apps());
  section.confirm = [](const SessionLoggingSection::Alert&) { return true; };
  section.show();
  pumpPosted();
  // The store's thread is held shut while the purge is asked for: a page
  // that ran the purge itself, or waited for it, cannot return from the
  // click nor turn its event loop until the gate opens. Only a guard opens
  // it early, after a time no working page needs, so a fault fails the test
  // instead of hanging it. Timing the loop's gaps instead flaked: on a busy
  // virtual machine the host takes the processor for hundreds of
  // milliseconds, which the thread's own statistics count as running.
  std::mutex gateLock;
  // Signals every change of gateOpen to both the store's blocked task and the guard thread.
  std::condition_variable gateChanged;
  bool gateOpen = false, openedByGuard = false;
  // Only the first opening sets openedByGuard; later calls leave it as it was.
  auto openGate = [&](bool byGuard) {
    std::lock_guard lock(gateLock);
    if (!gateOpen) openedByGuard = byGuard;
    gateOpen = true;
    gateChanged.notify_all();
  };
  // Occupies the store's queue until the gate opens, so a purge queued after this cannot start.
  store.queue().async([&] {
    std::unique_lock lock(gateLock);
    gateChanged.wait(lock, [&] { return gateOpen; });
  });
  // Waits up to 20 s. If the gate is still shut, it opens it itself and marks that. The lock is
  // released first because openGate takes the same mutex.
  std::thread guard([&] {
    std::unique_lock lock(gateLock);
    if (!gateChanged.wait_for(lock, std::chrono::seconds(20), [&] { return gateOpen; })) {
      lock.unlock();
      openGate(true);
    }
  });
  // The click must return while the store is blocked; the button stays disabled while the purge is
  // pending.
  section.purgeButton()->click();
  EXPECT_FALSE(section.purgeButton()->isEnabled());
  int turns = 0;
  // The timer fires every 2 ms, so five timeouts show the loop kept turning during the purge.
  QTimer beat;
  QObject::connect(&beat, &QTimer::timeout, [&] { ++turns; });
  beat.start(2);
  const bool loopTurned = test::pumpUntil([&] { return turns >= 5; }, std::chrono::seconds(10));
  {
    std::lock_guard lock(gateLock);
    // A gate opened by the guard means something on this thread waited for the store.
    EXPECT_FALSE(openedByGuard) << "the click waited for the store";
  }
  EXPECT_TRUE(loopTurned) << "the event loop stood still while the purge waited";
  // Still disabled because the blocked store cannot have run the purge yet.
  EXPECT_FALSE(section.purgeButton()->isEnabled()) << "the purge ended before it could run";
  // Opens the gate normally. The guard then sees gateOpen, returns and can be joined.
  openGate(false);
  guard.join();
  // How long the purge takes is the benchmarks' business; a loaded machine
  // may take a while.
  ASSERT_TRUE(test::pumpUntil([&] { return section.purgeButton()->isEnabled(); }, std::chrono::seconds(120)));
  beat.stop();
  // Asks for up to 10 recent entries; none may remain once the purge is done.
  const auto left = store.queue().sync([&] { return store.recentEntries(std::nullopt, std::nullopt, false, 10); });
  EXPECT_TRUE(left.empty());
}

class MemoryKnowledgeTest : public MemoryPageTest {
 protected:
  MemoryKnowledgeTest() {
    // Two categories, with both sample items in the first one.
    KnowledgeKeeper::shared().edit([](KnowledgeKeeper::State& s) {
      s.store.categories = {{"sales", "Sales", ""}, {"clients", "Clients", ""}};
      s.store.items = {test::sampleItem("s1", "sales", test::utc("2025-03-01T08:00:00Z")),
                       test::sampleItem("s2", "sales", test::utc("2025-03-03T08:00:00Z"))};
    });
    settle();
  }
  static void settle() {
    // Waits for the keeper's background work, then handles what it posted to the main thread.
    KnowledgeKeeper::shared().waitForIdle();
    pumpPosted();
  }
};

TEST_F(MemoryKnowledgeTest, ListPageRenameAndDelete) {
  language("en");
  KnowledgeTab tab(KnowledgeKeeper::shared(), NightlyReviewer::shared(), settings);
  std::vector<std::filesystem::path> opened;
  tab.openFolder = [&](const fs::path& folder) { opened.push_back(folder); };
  tab.resize(700, 500);
  tab.show();
  settle();
  // With no model set in the fresh settings, distil cannot be started.
  EXPECT_FALSE(tab.distilButton()->isEnabled());  // no model configured
  EXPECT_FALSE(tab.spinner()->isVisible());
  auto rows = tab.body()->findChildren<QToolButton*>("categoryRow");
  ASSERT_EQ(rows.size(), 2);
  // The counts are 2 and 0 because both items belong to the sales category.
  EXPECT_EQ(texts(tab.body()->findChildren<QLabel*>("categoryCount")), (std::vector<std::string>{"2", "0"}));
  tab.showFolderButton()->click();
  // Show Folder hands ~/.sayloom/Knowledge to openFolder instead of opening it.
  EXPECT_EQ(opened, std::vector<fs::path>{home.home() / ".sayloom" / "Knowledge"});

  // Opening the first category lists its two items and builds an edit menu of three actions.
  rows[0]->click();
  pumpPosted();
  ASSERT_TRUE(tab.editMenu());
  EXPECT_EQ(tab.body()->findChildren<QWidget*>("knowledgeItem").size(), 2);
  auto actions = tab.editMenu()->actions();
  ASSERT_EQ(actions.size(), 3);
  EXPECT_EQ(actions[0]->text(), "Rename\u2026");
  auto submenus = tab.editMenu()->findChildren<QMenu*>();
  ASSERT_EQ(submenus.size(), 1);
  EXPECT_EQ(submenus[0]->actions().size(), 1);  // the other category
  actions[0]->trigger();
  pumpPosted();
  ASSERT_TRUE(tab.nameField());
  EXPECT_EQ(tab.nameField()->text(), "Sales");
  // Return commits the rename: the name is trimmed to "Deals" and the field goes away.
  tab.nameField()->setText("  Deals ");
  emit tab.nameField()->returnPressed();
  settle();
  EXPECT_FALSE(tab.nameField());
  auto names = tab.body()->findChildren<QLabel*>("categoryName");
  ASSERT_EQ(names.size(), 1);
  EXPECT_EQ(names[0]->text(), "Deals");

  // Deleting the first item leaves one item in the category.
  tab.body()->findChildren<QToolButton*>("deleteItem").front()->click();
  settle();
  EXPECT_EQ(tab.body()->findChildren<QWidget*>("knowledgeItem").size(), 1);
}

TEST_F(MemoryPageTest, NightlyReviewSectionKeepsUnsavedTyping) {
  language("en");
  // The section watches these two observables. The reviewer callbacks below record calls, and
  // setMemory writes the normalized memory back to the state like a reviewer would.
  Observable<NightlyReview::State> state{NightlyReview::State{}};
  Observable<bool> running{false};
  NightlyReview::State s;
  s.memory = {"Sails on weekends", {"Alice"}};
  Suggestion term;
  term.id = "T";
  term.heard = "teh";
  term.written = "the";
  s.suggestions = {term};
  NightlyReview::Run run;
  run.date = test::utc("2025-03-03T03:10:00Z");
  run.reviewed = 4;
  s.runs = {run};
  state.set(s);
  std::vector<std::string> calls;
  NightlyReviewSectionModel::Reviewer reviewer;
  reviewer.accept = [&](const std::string& id) { calls.push_back("accept " + id); };
  reviewer.setStatus = [&](Suggestion::Status, const std::string& id) { calls.push_back("dismiss " + id); };
  reviewer.setMemory = [&](const std::string& profile, const std::vector<std::string>& terms) {
    auto now = state.get();
    now.memory = NightlyReview::Memory::normalized(profile, terms);
    state.set(now);
  };
  pumpPosted();
  NightlyReviewSection section(settings, state, running, reviewer);
  section.resize(700, 700);
  section.show();
  pumpPosted();
  EXPECT_EQ(section.profileEditor()->toPlainText(), "Sails on weekends");
  EXPECT_EQ(section.termsField()->text(), "Alice");
  // "Sails on weekends" is 17 characters, against a limit of 600.
  EXPECT_EQ(section.counter()->text(), "17/600");
  auto pending = section.lists()->findChildren<QWidget*>("pendingRow");
  ASSERT_EQ(pending.size(), 1);
  // The first button accepts the pending suggestion and the second dismisses it.
  pending[0]->findChild<QToolButton*>("firstButton")->click();
  pending[0]->findChild<QToolButton*>("secondButton")->click();
  EXPECT_EQ(calls, (std::vector<std::string>{"accept T", "dismiss T"}));
  ASSERT_TRUE(section.runPicker());
  EXPECT_EQ(section.runPicker()->count(), 1);
  EXPECT_EQ(section.runPicker()->currentIndex(), 0);

  // While a run is going, Run Now is disabled and the spinner shows.
  running.set(true);
  pumpPosted();
  EXPECT_FALSE(section.runNowButton()->isEnabled());
  EXPECT_TRUE(section.spinner()->isVisible());
  running.set(false);

  // Typing, then a change from the nightly run: the typing stays.
  section.profileEditor()->setPlainText("Typed but not saved");
  auto changed = state.get();
  changed.memory = {"From the nightly run", {"Bob"}};
  state.set(changed);
  pumpPosted();
  EXPECT_EQ(section.profileEditor()->toPlainText(), "Typed but not saved");
  EXPECT_EQ(section.termsField()->text(), "Alice");
  // Save stores it and the editors follow the memory again.
  section.termsField()->setText("Bob\uFF0C bob, Carol");
  // setText does not emit textEdited, the signal for a user's edit, so it is emitted by hand to
  // mark the field as edited.
  emit section.termsField()->textEdited(section.termsField()->text());
  section.saveButton()->click();
  pumpPosted();
  EXPECT_EQ(state.get().memory.terms, (std::vector<std::string>{"Bob", "Carol"}));
  EXPECT_EQ(section.termsField()->text(), "Bob, Carol");
  // Once saved, an outside change to the profile reaches the editor again.
  changed = state.get();
  changed.memory.profile = "Newer";
  state.set(changed);
  pumpPosted();
  EXPECT_EQ(section.profileEditor()->toPlainText(), "Newer");
}

TEST_F(MemoryPageTest, Screenshots) {
  // Usage, excluded apps, categories (one of Chinese items), a pending term and fix, a run.
  auto& store = SessionStore::shared();
  // Three entries, one in Chinese, give the usage section some data.
  for (const char* text : {"Schedule the design review for Thursday", "把报价单发给王总", "Ship it"}) {
    store.queue().sync([&] {
      return store.logEntry(std::string("org.example.editor"), std::string("Editor"), Clock::shared().now(), text,
                            text, false, EntryKind::dictation, std::nullopt);
    });
  }
  KnowledgeKeeper::shared().edit([](KnowledgeKeeper::State& s) {
    s.store.categories = {{"sales", "报价", ""}, {"clients", "Clients", ""}, {"ideas", "Ideas", ""}};
    auto item = test::sampleItem("z1", "sales", test::utc("2025-03-03T08:00:00Z"));
    item.title = "王总的报价";
    item.takeaway = "报价单周四前发出，含运费。";
    item.notes = {"他更看重交期"};
    s.store.items = {item, test::sampleItem("c1", "clients", test::utc("2025-03-02T08:00:00Z"))};
  });
  // The keeper finishes storing before the window first reads it.
  KnowledgeKeeper::shared().waitForIdle();
  NightlyReview::State review;
  Suggestion term;
  term.heard = "cube control";
  term.written = "kubectl";
  term.reason = "a command-line tool";
  Suggestion fix;
  fix.kind = Suggestion::Kind::fix;
  fix.heard = "send the deck to bob";
  fix.written = "Send the deck to Bob.";
  review.suggestions = {term, fix};
  review.memory = {"Sales lead; writes in English and Chinese.", {"kubectl", "王总"}};
  NightlyReview::Run run;
  run.date = test::utc("2025-03-03T03:10:00Z");
  run.reviewed = 12;
  run.fromPhone = 3;
  run.found = {term, fix};
  run.memoryAfter = review.memory;
  review.runs = {run};
  // Written before the window opens, so the shared reviewer loads this state.
  writeReview(review);

  fs::path dir = SAYLOOM_SCREENSHOT_DIR;
  fs::create_directories(dir);
  auto& controller = SettingsWindowController::shared();
  for (const char* lang : {"en", "zh"}) {
    SCOPED_TRACE(lang);
    language(lang);
    // Each language opens the memory page anew and waits until its usage section has loaded.
    controller.show(SettingsPage::memory);
    pumpPosted();
    ASSERT_TRUE(pumpUntil([&] {
      auto usage = controller.window()->findChildren<UsageSection*>();
      return !usage.empty() && usage[0]->loaded();
    }));
    pumpPosted();
    // A fixed window size keeps the screenshots comparable.
    ASSERT_EQ(controller.window()->size(), QSize(920, 640));
    auto* scroll = controller.window()->findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    for (int part = 0; part < 3; ++part) {
      // Scrolls to the top, middle and bottom: 0, maximum / 2 and maximum.
      scroll->verticalScrollBar()->setValue(part * scroll->verticalScrollBar()->maximum() / 2);
      pumpPosted();
      QImage shot = controller.window()->grab().toImage();
      fs::path file = dir / ("settings-memory-" + std::to_string(part + 1) + "-" + lang + ".png");
      ASSERT_TRUE(shot.save(QString::fromStdString(file.string())));
      // Takes the pixel at (5, height - 5) as the background colour. More than one hundredth of
      // the shot's pixels must differ from it.
      EXPECT_GT(inkPixels(shot, shot.pixel(5, shot.height() - 5)), shot.width() * shot.height() / 100)
          << "the window looks blank";
    }
    // The category of Chinese items.
    auto tabs = controller.window()->findChildren<KnowledgeTab*>();
    ASSERT_EQ(tabs.size(), 1);
    // The first category holds the one item with the Chinese title.
    tabs[0]->body()->findChildren<QToolButton*>("categoryRow").front()->click();
    pumpPosted();
    scroll->ensureWidgetVisible(tabs[0]);
    pumpPosted();
    QImage page = controller.window()->grab().toImage();
    ASSERT_TRUE(page.save(QString::fromStdString((dir / ("settings-memory-category-" + std::string(lang) + ".png")).string())));
    auto items = tabs[0]->body()->findChildren<QWidget*>("knowledgeItem");
    ASSERT_EQ(items.size(), 1);
    QImage item = items[0]->grab().toImage();
    EXPECT_GT(inkPixels(item, item.pixel(item.width() - 1, 0)), 100);
    QFont font = items[0]->findChildren<QLabel*>().front()->font();
    // Draws single characters in the item's own font. 报 must leave ink on white and must differ
    // from 价, since boxes drawn for missing glyphs would look the same.
    QImage bao = glyph(QStringLiteral("报"), font);
    EXPECT_GT(inkPixels(bao, qRgb(255, 255, 255)), 20);
    EXPECT_NE(bao, glyph(QStringLiteral("价"), font)) << "Chinese characters render as boxes";
    // Closes the window so the next language builds the page from the start.
    controller.resetForTesting();
    pumpPosted();
  }
}

}  // namespace
}  // namespace sayloom
