/*
 * Exercises SessionStore on a file under a temporary home: opening and migrating the schema,
 * recording entries into per-application sessions, the session and entry reads, search, and
 * deletions. A second SQLite connection checks what actually lands in the file. Reads and logEntry
 * run on the store's queue through queue().sync, while record and purge are called directly. The
 * fixture's keep and hide predicates read keepAll and hidden at call time, so a test can change
 * them between calls to change what is recorded and what is shown.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <set>
#include <thread>

#include "support/platform/FakeClock.h"
#include "support/platform/FakeSecureStore.h"
#include "core/AppSettings.h"
#include "history/SessionStore.h"
#include "platform/store/Files.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/store/SecureStore.h"
#include "platform/store/Sqlite.h"
#include "platform/text/Text.h"
#include "support/TempHome.h"
#include "support/TestSupport.h"

namespace sayloom {
namespace {

namespace fs = std::filesystem;
using test::modeOf;
using Strings = std::vector<std::string>;
using OptString = std::optional<std::string>;

// The time the seconds stand for, to the microsecond (as the store reads its
// times back), not the few hundred nanoseconds off that a double product gives.
TimePoint at(double seconds) { return TimePoint(std::chrono::microseconds(std::llround(seconds * 1e6))); }

// Counts "Sayloom.EntryLogged" and notes whether it came on the store's queue.
struct EntryLoggedCounter {
  // Counts every post of the notification, from any sender; offQueue becomes true if any post
  // arrives while not on the store's queue.
  explicit EntryLoggedCounter(SessionStore& store)
      : observer(NotificationCenter::shared().addObserver(SessionStore::entryLoggedNotification, nullptr,
                                                          [this, &store](const auto&) {
                                                            ++count;
                                                            if (!store.queue().isCurrent()) offQueue = true;
                                                          })) {}
  std::atomic<int> count{0};
  std::atomic<bool> offQueue{false};
  NotificationCenter::Observer observer;
};

// A second connection to the file, as another program would see it.
class SideConnection {
 public:
  // The open result is dereferenced without a check, so the path must already be openable.
  explicit SideConnection(const fs::path& path) : db_(std::move(*SqliteDatabase::open(path))) {}

  // Steps until an error or until no row is left, turning NULL into the text "NULL" so that nulls
  // compare as strings.
  Strings column(const std::string& sql) {
    Strings values;
    auto st = db_.prepare(sql);
    EXPECT_TRUE(st.ok()) << sql << ": " << st.error().message;
    if (!st) return values;
    while (true) {
      auto row = st->step();
      if (!row.ok() || !*row) break;
      values.push_back(st->columnText(0).value_or("NULL"));
    }
    return values;
  }
  std::string one(const std::string& sql) {
    auto values = column(sql);
    // "<no row>" marks an empty result so it cannot be mistaken for a real value.
    return values.empty() ? "<no row>" : values.front();
  }
  void exec(const std::string& sql) {
    auto status = db_.exec(sql);
    // The ASSERT ends only this helper on failure, not the calling test.
    ASSERT_TRUE(status.ok()) << sql << ": " << status.error().message;
  }

 private:
  SqliteDatabase db_;
};

class SessionStoreTest : public test::TempHomeTest {
 protected:
  fs::path dir() const { return tempHome.home() / ".sayloom"; }
  fs::path path() const { return dir() / "sessions.db"; }

  std::unique_ptr<SessionStore> open() {
    return std::make_unique<SessionStore>(
        path(), [this](const OptString&) { return keepAll; },
        [this](const OptString& id) { return id && hidden.count(*id) > 0; });
  }

  // Runs `f` on the store's queue, as every caller does.
  template <class F>
  static auto on(SessionStore& store, F f) {
    return store.queue().sync(f);
  }

  // Logs at time t on the queue and expects an id. On failure it records the error and returns an
  // empty string, so the test goes on.
  static std::string log(SessionStore& store, OptString bundleID, double t, const std::string& text,
                         EntryKind kind = EntryKind::dictation, OptString replaces = std::nullopt,
                         OptString appName = std::nullopt, const std::string& raw = "raw") {
    auto id = on(store, [&] { return store.logEntry(bundleID, appName, at(t), raw, text, false, kind, replaces); });
    EXPECT_TRUE(id.has_value()) << text;
    return id.value_or("");
  }

  bool keepAll = true;
  std::set<std::string> hidden;
};

// MARK: opening and schema

TEST_F(SessionStoreTest, EmptyFileGetsTheWholeSchemaPrivatelyAndReopensCleanly) {
  // Directory and file start readable by others (0755 and 0644), so the mode checks below show
  // that opening narrows them to 0700 and 0600.
  ASSERT_TRUE(Files::ensureDirectory(dir(), 0755));
  ::chmod(dir().c_str(), 0755);
  { std::ofstream(path()).flush(); }  // an empty file, as a fresh install may leave
  ::chmod(path().c_str(), 0644);

  auto store = open();
  ASSERT_TRUE(store->isOpen());
  log(*store, "com.example.app", 1000, "hello");

  SideConnection db(path());
  // The search tables are left out by name here and checked separately below.
  EXPECT_EQ(db.column("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'transcript_search%' "
                      "ORDER BY name"),
            (Strings{"sessions", "transcript_entries"}));
  // The search index beside them, kept in step by triggers.
  EXPECT_EQ(db.column("SELECT name FROM sqlite_master WHERE type IN ('table', 'trigger') "
                      "AND name IN ('transcript_search', 'transcript_search_state') OR type = 'trigger' ORDER BY name"),
            (Strings{"transcript_search", "transcript_search_delete", "transcript_search_insert",
                     "transcript_search_state", "transcript_search_update"}));
  EXPECT_EQ(db.column("SELECT name FROM pragma_table_info('transcript_entries')"),
            (Strings{"id", "session_id", "timestamp", "raw_text", "final_text", "was_cancelled", "kind", "replaces"}));
  EXPECT_EQ(db.column("SELECT name FROM pragma_table_info('sessions')"),
            (Strings{"id", "started_at", "ended_at", "app_bundle_id", "app_display_name", "summary", "tags"}));
  // sql IS NOT NULL skips the indexes SQLite makes on its own for primary keys, leaving only the
  // four created ones.
  EXPECT_EQ(db.column("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name"),
            (Strings{"idx_entries_session", "idx_entries_ts", "idx_sessions_app", "idx_sessions_ts"}));
  EXPECT_EQ(db.one("PRAGMA journal_mode"), "wal");

  EXPECT_EQ(modeOf(dir()), 0700u);
  EXPECT_EQ(modeOf(path()), 0600u);
  // The write-ahead log and shared-memory files are kept private too.
  EXPECT_EQ(modeOf(path().string() + "-wal"), 0600u);
  EXPECT_EQ(modeOf(path().string() + "-shm"), 0600u);

  // Closing and reopening an existing file must write no "SQL error" to stderr, which
  // CaptureStderr collects, and the earlier entry must still be there.
  store.reset();
  testing::internal::CaptureStderr();
  store = open();
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_EQ(logged.find("SQL error"), std::string::npos) << logged;
  EXPECT_EQ(on(*store, [&] { return store->recentEntries(std::nullopt, std::nullopt, false, 10); }).size(), 1u);
}

// A file whose entries table has only the first six columns gains kind and replaces on open. The
// old row reads as dictation, its replaces stays NULL, and its appName comes from the session's
// display name.
TEST_F(SessionStoreTest, LegacySixColumnTableGainsKindAndReplaces) {
  ASSERT_TRUE(Files::ensureDirectory(dir()));
  {
    SideConnection legacy(path());
    legacy.exec(
        "CREATE TABLE sessions (id TEXT PRIMARY KEY, started_at REAL NOT NULL, ended_at REAL, app_bundle_id TEXT, "
        "app_display_name TEXT, summary TEXT, tags TEXT);"
        "CREATE TABLE transcript_entries (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, timestamp REAL NOT NULL, "
        "raw_text TEXT NOT NULL, final_text TEXT NOT NULL, was_cancelled INTEGER NOT NULL DEFAULT 0);"
        "INSERT INTO sessions VALUES ('S1', 100, NULL, 'com.old.app', 'Old', NULL, NULL);"
        "INSERT INTO transcript_entries VALUES ('E1', 'S1', 150, 'old raw', 'old final', 0);");
  }
  auto store = open();

  SideConnection db(path());
  EXPECT_EQ(db.column("SELECT name FROM pragma_table_info('transcript_entries')"),
            (Strings{"id", "session_id", "timestamp", "raw_text", "final_text", "was_cancelled", "kind", "replaces"}));
  EXPECT_EQ(db.one("SELECT kind FROM transcript_entries WHERE id = 'E1'"), "dictation");
  EXPECT_EQ(db.one("SELECT replaces FROM transcript_entries WHERE id = 'E1'"), "NULL");

  auto entries = on(*store, [&] { return store->recentEntries(std::nullopt, std::nullopt, false, 10); });
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0], (TranscriptEntry{.id = "E1",
                                         .sessionID = "S1",
                                         .timestamp = at(150),
                                         .rawText = "old raw",
                                         .finalText = "old final",
                                         .appName = "Old",
                                         .appBundleID = "com.old.app",
                                         .kind = EntryKind::dictation}));
}

// The database path lies under a regular file, so opening fails. Every call then returns nothing,
// false or an empty list, and nothing is posted.
TEST_F(SessionStoreTest, FailedOpenIsReportedAndNothingIsPosted) {
  { std::ofstream(tempHome.root() / "plainfile") << "x"; }
  SessionStore store(
      tempHome.root() / "plainfile" / "sessions.db", [](const OptString&) { return true; },
      [](const OptString&) { return false; });
  EntryLoggedCounter posted(store);

  EXPECT_FALSE(store.isOpen());
  EXPECT_EQ(store.record("com.example.app", "App", "raw", "final", false, EntryKind::dictation, std::nullopt),
            std::nullopt);
  EXPECT_EQ(posted.count, 0);
  EXPECT_TRUE(on(store, [&] { return store.sessions(10); }).empty());
  EXPECT_TRUE(on(store, [&] { return store.search({"x"}, std::nullopt, std::nullopt, std::nullopt, {}, 10); }).empty());
  EXPECT_FALSE(on(store, [&] { return store.deleteAll(); }));
  EXPECT_FALSE(on(store, [&] { return store.deleteSession("S"); }));
  EXPECT_FALSE(store.purge(30, at(1e9)));
}

// MARK: recording

TEST_F(SessionStoreTest, SessionIsJoinedUpToSixHundredSecondsOfSilence) {
  struct Case {
    double gap;
    bool joined;
  };
  // Gaps of 599 and 600 s join the session; 601 s starts a new one. In that case the old session
  // is closed at t2 − 600 = t1 + 1 s, and the newer session is listed first. t1 carries a fraction
  // of .25 so that fractional times are checked too.
  for (const Case& c : {Case{599, true}, Case{600, true}, Case{601, false}}) {
    SCOPED_TRACE(c.gap);
    // Each case starts from an empty directory, so sessions from the previous case do not
    // interfere.
    fs::remove_all(dir());
    auto store = open();
    const double t1 = 1'700'000'000.25, t2 = t1 + c.gap;
    log(*store, "com.example.app", t1, "first");
    log(*store, "com.example.app", t2, "second");

    auto sessions = on(*store, [&] { return store->sessions(10); });
    ASSERT_EQ(sessions.size(), c.joined ? 1u : 2u);
    if (c.joined) {
      EXPECT_EQ(sessions[0].entryCount, 2);
      EXPECT_EQ(sessions[0].endedAt, std::nullopt);
    } else {
      EXPECT_EQ(sessions[0].startedAt, at(t2));
      EXPECT_EQ(sessions[0].endedAt, std::nullopt);
      EXPECT_EQ(sessions[1].startedAt, at(t1));
      EXPECT_EQ(sessions[1].endedAt, at(t2 - 600));
    }
  }
}

// The applications take turns, yet each one's two entries share a single session, because the 600
// s rule is applied per application. The entries without an identifier form their own session. The
// list runs newest activity first: 1050, 1040, 1030.
TEST_F(SessionStoreTest, SessionsArePerApplicationAndNoIdentifierIsItsOwnApplication) {
  auto store = open();
  log(*store, "com.a", 1000, "a1", EntryKind::dictation, std::nullopt, "A");
  log(*store, "com.b", 1010, "b1");
  log(*store, std::nullopt, 1020, "n1");
  log(*store, "com.a", 1030, "a2", EntryKind::dictation, std::nullopt, "A renamed");
  log(*store, "com.b", 1040, "b2");
  log(*store, std::nullopt, 1050, "n2");

  auto sessions = on(*store, [&] { return store->sessions(10); });
  ASSERT_EQ(sessions.size(), 3u);
  EXPECT_EQ(sessions[0].appBundleID, std::nullopt);
  EXPECT_EQ(sessions[1].appBundleID, "com.b");
  EXPECT_EQ(sessions[2].appBundleID, "com.a");
  EXPECT_EQ(sessions[2].appDisplayName, "A");  // a session keeps the name it was opened with
  for (const auto& s : sessions) {
    EXPECT_EQ(s.entryCount, 2);
    EXPECT_EQ(s.endedAt, std::nullopt);
  }
}

TEST_F(SessionStoreTest, EntryIsStoredWholeAndAnnouncedOnTheQueue) {
  auto store = open();
  EntryLoggedCounter posted(*store);
  // The second entry replaces the first, so its replaces field must read back as the first entry's
  // id.
  const std::string first = log(*store, "com.a", 1000, "final one", EntryKind::live, std::nullopt, "A", "raw one");
  const std::string second = log(*store, "com.a", 1001, "final two", EntryKind::dictation, first, "A");

  EXPECT_EQ(posted.count, 2);
  EXPECT_FALSE(posted.offQueue);
  // Ids are 36 characters long and all uppercase.
  EXPECT_EQ(first.size(), 36u);
  EXPECT_EQ(first, Text::uppercased(first));

  auto entries = on(*store, [&] { return store->recentEntries(std::nullopt, std::nullopt, true, 10); });
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], (TranscriptEntry{.id = first,
                                         .sessionID = entries[0].sessionID,
                                         .timestamp = at(1000),
                                         .rawText = "raw one",
                                         .finalText = "final one",
                                         .appName = "A",
                                         .appBundleID = "com.a",
                                         .kind = EntryKind::live}));
  EXPECT_EQ(entries[1].replaces, first);
  EXPECT_EQ(entries[1].id, second);
}

TEST_F(SessionStoreTest, RecordAsksKeepsFirstAndWritesNothingWhenRefused) {
  auto store = open();
  EntryLoggedCounter posted(*store);
  keepAll = false;
  EXPECT_EQ(store->record("com.a", "A", "r", "f", false, EntryKind::dictation, std::nullopt), std::nullopt);
  EXPECT_EQ(posted.count, 0);
  EXPECT_EQ(SideConnection(path()).one("SELECT COUNT(*) FROM sessions"), "0");

  keepAll = true;
  test::ScopedFakeClock clock(std::make_shared<FakeClock>(at(1234.5)));
  auto id = store->record("com.a", "A", "r", "f", false, EntryKind::dictation, std::nullopt);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(posted.count, 1);
  auto entries = on(*store, [&] { return store->recentEntries(std::nullopt, std::nullopt, false, 10); });
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].timestamp, at(1234.5));
  EXPECT_EQ(entries[0].appName, "A");
}

// The trigger refuses every entry insert. The 700 s gap would close the old session and open a new
// one, but that work is rolled back with the failed entry: one session, still open, and no post.
TEST_F(SessionStoreTest, FailedWriteRollsBackTheWholeEntryAndPostsNothing) {
  auto store = open();
  const std::string kept = log(*store, "com.a", 1000, "kept");
  SideConnection db(path());
  db.exec("CREATE TRIGGER refuse BEFORE INSERT ON transcript_entries BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  EntryLoggedCounter posted(*store);

  // 700 s later: the old session would be closed and a new one opened.
  auto id = on(*store, [&] {
    return store->logEntry("com.a", "A", at(1700), "r", "f", false, EntryKind::dictation, std::nullopt);
  });
  EXPECT_EQ(id, std::nullopt);
  EXPECT_EQ(posted.count, 0);
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM sessions"), "1");
  EXPECT_EQ(db.one("SELECT ended_at FROM sessions"), "NULL");

  db.exec("DROP TRIGGER refuse;");
  // Once the trigger is gone, the same write closes the old session and opens a new one, leaving
  // exactly one open session.
  EXPECT_NE(
      on(*store,
         [&] { return store->logEntry("com.a", "A", at(1700), "r", "f", false, EntryKind::dictation, std::nullopt); }),
      std::nullopt);
  EXPECT_EQ(posted.count, 1);
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM sessions WHERE ended_at IS NULL"), "1");
}

// MARK: the shared store and the settings

class SharedSessionStoreTest : public test::TempHomeTest {
 protected:
  test::Installed<SecureStore, FakeSecureStore> keys;
  test::ScopedMainQueue main;

  // Both shared singletons are reset before and after, so the shared store opens under this test's
  // home and none of its state leaks into other tests.
  void SetUp() override {
    AppSettings::resetSharedForTesting();
    SessionStore::resetSharedForTesting();
  }
  void TearDown() override {
    SessionStore::resetSharedForTesting();
    AppSettings::resetSharedForTesting();
  }
};

TEST_F(SharedSessionStoreTest, SettingsDecideWhatIsRecordedAndWhatIsShown) {
  SessionStore& store = SessionStore::shared();
  // The shared store lives at .sayloom/sessions.db in the home.
  EXPECT_EQ(store.dbPath(), tempHome.home() / ".sayloom" / "sessions.db");
  EXPECT_TRUE(store.isOpen());
  EntryLoggedCounter posted(store);
  auto& settings = AppSettings::shared();

  const auto wechatMac = std::string("com.tencent.xinWeChat");
  ASSERT_TRUE(store.record(wechatMac, "WeChat", "r", "hello chat", false, EntryKind::dictation, std::nullopt));
  ASSERT_TRUE(store.record(std::nullopt, std::nullopt, "r", "hello none", false, EntryKind::dictation, std::nullopt));
  EXPECT_EQ(posted.count, 2);

  settings.setSessionLoggingEnabled(false);
  // With logging switched off, record refuses and writes nothing.
  EXPECT_FALSE(store.record("com.other", "Other", "r", "off", false, EntryKind::dictation, std::nullopt));
  settings.setSessionLoggingEnabled(true);
  // The phone's identifier of the same application excludes the Mac's one too.
  settings.setSessionBlacklist({"COM.TENCENT.XIN"});
  EXPECT_FALSE(store.record(wechatMac, "WeChat", "r", "excluded", false, EntryKind::dictation, std::nullopt));
  EXPECT_EQ(posted.count, 2);
  // Only the two entries from before logging was switched off and the exclusion took effect are in
  // the file.
  EXPECT_EQ(SideConnection(store.dbPath()).one("SELECT COUNT(*) FROM transcript_entries"), "2");

  // What was stored before the exclusion stays in the file but is not shown.
  auto sessions = store.queue().sync([&] { return store.sessions(10); });
  // The earlier chat entry is still stored but is hidden from the session list, recent entries and
  // search.
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].appBundleID, std::nullopt);
  auto recent = store.queue().sync([&] { return store.recentEntries(std::nullopt, std::nullopt, false, 10); });
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0].finalText, "hello none");
  EXPECT_EQ(store.queue()
                .sync([&] { return store.search({"hello"}, std::nullopt, std::nullopt, std::nullopt, {}, 10); })
                .size(),
            1u);
  const std::string chatSession =
      SideConnection(store.dbPath()).one("SELECT id FROM sessions WHERE app_bundle_id = 'com.tencent.xinWeChat'");
  // entries() for a known session id does not apply the exclusion.
  EXPECT_EQ(store.queue().sync([&] { return store.entries(chatSession); }).size(), 1u);

  settings.setSessionBlacklist({});
  // Clearing the exclusion list brings the chat session back into the list.
  EXPECT_EQ(store.queue().sync([&] { return store.sessions(10); }).size(), 2u);
}

// MARK: reads

TEST_F(SessionStoreTest, SessionListNewestActivityFirstWithTagsAndHidingAfterTheLimit) {
  // Sessions are ordered by their latest entry: com.a at 1500, com.b at 1400, com.c at 1200. The
  // session with no entries is left out even though it started at 9999.
  auto store = open();
  log(*store, "com.a", 1000, "a1");
  log(*store, "com.b", 1400, "b1");
  log(*store, "com.a", 1500, "a2");  // com.a is now the newest activity
  log(*store, "com.c", 1200, "c1");
  SideConnection db(path());
  db.exec("UPDATE sessions SET tags = '[\"x\",\"y\"]', summary = 'sum' WHERE app_bundle_id = 'com.a';");
  db.exec("UPDATE sessions SET tags = 'not json' WHERE app_bundle_id = 'com.b';");
  db.exec("UPDATE sessions SET tags = '[1]' WHERE app_bundle_id = 'com.c';");
  db.exec("INSERT INTO sessions (id, started_at, app_bundle_id) VALUES ('EMPTY', 9999, 'com.d');");

  auto sessions = on(*store, [&] { return store->sessions(10); });
  ASSERT_EQ(sessions.size(), 3u);
  EXPECT_EQ(sessions[0].appBundleID, "com.a");
  EXPECT_EQ(sessions[0].entryCount, 2);
  EXPECT_EQ(sessions[0].tags, (Strings{"x", "y"}));
  EXPECT_EQ(sessions[0].summary, "sum");
  EXPECT_EQ(sessions[1].appBundleID, "com.b");
  // Tags that are not JSON, or a JSON array that holds no strings, read as an empty list.
  EXPECT_TRUE(sessions[1].tags.empty());
  EXPECT_EQ(sessions[2].appBundleID, "com.c");
  EXPECT_TRUE(sessions[2].tags.empty());

  hidden = {"com.a"};
  // Hiding is applied after the limit: sessions(1) takes com.a and then hides it, so it returns
  // nothing rather than com.b.
  EXPECT_TRUE(on(*store, [&] { return store->sessions(1); }).empty());  // hidden after the limit
  EXPECT_EQ(on(*store, [&] { return store->sessions(10); }).size(), 2u);
}

TEST_F(SessionStoreTest, EntriesOfOneSessionOldestFirstWithoutSessionFields) {
  auto store = open();
  // Logged out of order; entries() sorts by time, oldest first.
  log(*store, "com.a", 1010, "second", EntryKind::live);
  log(*store, "com.a", 1000, "first");
  log(*store, "com.b", 1005, "other");
  const std::string sid = SideConnection(path()).one("SELECT id FROM sessions WHERE app_bundle_id = 'com.a'");
  hidden = {"com.a"};  // not applied here

  auto entries = on(*store, [&] { return store->entries(sid); });
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].finalText, "first");
  EXPECT_EQ(entries[1].finalText, "second");
  // entries() reads back the kind as dictation and leaves the app fields empty, even for the entry
  // logged as live.
  EXPECT_EQ(entries[1].kind, EntryKind::dictation);
  EXPECT_EQ(entries[1].appBundleID, std::nullopt);
  EXPECT_EQ(entries[1].appName, std::nullopt);
  // An unknown session id gives an empty list.
  EXPECT_TRUE(on(*store, [&] { return store->entries("missing"); }).empty());
}

TEST_F(SessionStoreTest, RecentEntriesFilterOrderAndLimit) {
  auto store = open();
  log(*store, "com.a", 1000, "d1", EntryKind::dictation, std::nullopt, "App A");
  log(*store, "com.a", 1100, "l1", EntryKind::live, std::nullopt, "App A");
  log(*store, "com.b", 1200, "d2");
  log(*store, "com.a", 1300, "d3");
  SideConnection db(path());
  // An entry whose session row is gone, and one with a kind this version never writes.
  db.exec(
      "INSERT INTO transcript_entries (id, session_id, timestamp, raw_text, final_text, kind) "
      "VALUES ('ORPHAN', 'GONE', 1400, 'r', 'orphan', 'dictation'), "
      "('ODD', 'GONE', 1500, 'r', 'odd', 'something');");

  auto texts = [](const std::vector<TranscriptEntry>& entries) {
    Strings out;
    for (const auto& e : entries) out.push_back(e.finalText);
    return out;
  };
  struct Case {
    std::optional<double> since;
    std::optional<EntryKind> kind;
    bool ascending;
    int limit;
    Strings expected;
  };
  // since is inclusive: 1100 keeps l1. In the last case the newest dictation at or after 1200 is
  // orphan, because 'something' does not match the dictation filter, even though it reads back as
  // dictation.
  const Case cases[] = {
      {std::nullopt, std::nullopt, false, 100, {"odd", "orphan", "d3", "d2", "l1", "d1"}},
      {std::nullopt, std::nullopt, true, 2, {"d1", "l1"}},
      {1100, std::nullopt, true, 100, {"l1", "d2", "d3", "orphan", "odd"}},
      {std::nullopt, EntryKind::live, false, 100, {"l1"}},
      {1200, EntryKind::dictation, false, 1, {"orphan"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.expected));
    std::optional<TimePoint> since;
    if (c.since) since = at(*c.since);
    EXPECT_EQ(texts(on(*store, [&] { return store->recentEntries(since, c.kind, c.ascending, c.limit); })), c.expected);
  }

  auto all = on(*store, [&] { return store->recentEntries(std::nullopt, std::nullopt, true, 100); });
  EXPECT_EQ(all[0].appName, "App A");
  // With no display name the app name falls back to the bundle id. The orphan has neither, since
  // its session row is gone.
  EXPECT_EQ(all[2].appName, "com.b");  // no display name: the bundle id
  EXPECT_EQ(all[4].appName, std::nullopt);
  EXPECT_EQ(all[4].appBundleID, std::nullopt);
  EXPECT_EQ(all[5].kind, EntryKind::dictation);

  hidden = {"com.a"};
  // The limit of 3 takes odd, orphan and d3, and then hiding com.a drops d3.
  EXPECT_EQ(texts(on(*store, [&] { return store->recentEntries(std::nullopt, std::nullopt, false, 3); })),
            (Strings{"odd", "orphan"}));
}

TEST_F(SessionStoreTest, SearchMatchesTermsLiterallyAndAppliesEveryFilter) {
  auto store = open();
  // Every entry's raw text defaults to "raw", which contains "a", so the term "a" matches all of
  // them and those cases test only the filters.
  log(*store, "com.a", 1000, "a 50% discount", EntryKind::dictation, std::nullopt, "Mail App");
  log(*store, "com.a", 1010, "only 500 left", EntryKind::dictation, std::nullopt, "Mail App");
  log(*store, "com.a", 1020, "snake_case name", EntryKind::live, std::nullopt, "Mail App", "heard Alpha");
  log(*store, "com.b", 1030, "snakeXcase and back\\slash", EntryKind::dictation, std::nullopt, "Notes");
  log(*store, "com.b", 1040, "Alpha and beta", EntryKind::live, std::nullopt, "Notes");
  SideConnection(path()).exec(
      "INSERT INTO transcript_entries (id, session_id, timestamp, raw_text, final_text) "
      "VALUES ('ORPHAN', 'GONE', 1050, 'r', 'alpha orphan');");

  struct Case {
    const char* name;
    Strings terms;
    OptString app;
    std::optional<double> since, until;
    std::vector<EntryKind> kinds;
    int limit;
    Strings expected;
  };
  const std::vector<EntryKind> none;
  // Results are newest first. The orphan "alpha orphan" never appears, because a hit needs its
  // session. The app filter matches a bundle id ignoring case, or a whole display name ignoring
  // case, but not part of a name.
  const Case cases[] = {
      {"percent is literal", {"50%"}, {}, {}, {}, none, 100, {"a 50% discount"}},
      {"underscore is literal", {"snake_case"}, {}, {}, {}, none, 100, {"snake_case name"}},
      {"backslash is literal", {"k\\s"}, {}, {}, {}, none, 100, {"snakeXcase and back\\slash"}},
      {"quote is only text", {"'"}, {}, {}, {}, none, 100, {}},
      {"ascii case ignored, raw text counts", {"ALPHA"}, {}, {}, {}, none, 100, {"Alpha and beta", "snake_case name"}},
      {"every term must occur", {"alpha", "beta"}, {}, {}, {}, none, 100, {"Alpha and beta"}},
      {"terms may split over raw and final", {"alpha", "name"}, {}, {}, {}, none, 100, {"snake_case name"}},
      {"app by bundle id", {"a"}, "COM.B", {}, {}, none, 100, {"Alpha and beta", "snakeXcase and back\\slash"}},
      {"app by display name",
       {"a"},
       "mail app",
       {},
       {},
       none,
       100,
       {"snake_case name", "only 500 left", "a 50% discount"}},
      {"part of a name is no match", {"a"}, "Mail", {}, {}, none, 100, {}},
      {"time range inclusive",
       {"a"},
       {},
       1010,
       1030,
       none,
       100,
       {"snakeXcase and back\\slash", "snake_case name", "only 500 left"}},
      {"kinds", {"a"}, {}, {}, {}, {EntryKind::live}, 100, {"Alpha and beta", "snake_case name"}},
      {"both kinds",
       {"and"},
       {},
       {},
       {},
       {EntryKind::dictation, EntryKind::live},
       100,
       {"Alpha and beta", "snakeXcase and back\\slash"}},
      {"limit", {"a"}, {}, {}, {}, none, 2, {"Alpha and beta", "snakeXcase and back\\slash"}},
      {"no terms", {}, {}, {}, {}, none, 100, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<TimePoint> since, until;
    if (c.since) since = at(*c.since);
    if (c.until) until = at(*c.until);
    auto hits = on(*store, [&] { return store->search(c.terms, c.app, since, until, c.kinds, c.limit); });
    Strings texts;
    for (const auto& h : hits) texts.push_back(h.entry.finalText);
    EXPECT_EQ(texts, c.expected);
  }

  // A hit carries its session's fields: the display name, the start time and an entryCount left at
  // 0. The entry itself has no app name.
  auto hits =
      on(*store, [&] { return store->search({"snake_case"}, std::nullopt, std::nullopt, std::nullopt, {}, 5); });
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].entry.kind, EntryKind::live);
  EXPECT_EQ(hits[0].entry.appBundleID, "com.a");
  EXPECT_EQ(hits[0].entry.appName, std::nullopt);
  EXPECT_EQ(hits[0].session.id, hits[0].entry.sessionID);
  EXPECT_EQ(hits[0].session.startedAt, at(1000));
  EXPECT_EQ(hits[0].session.appDisplayName, "Mail App");
  EXPECT_EQ(hits[0].session.entryCount, 0);

  hidden = {"com.b"};
  // Hiding com.b leaves only the alpha hit from com.a.
  EXPECT_EQ(
      on(*store, [&] { return store->search({"alpha"}, std::nullopt, std::nullopt, std::nullopt, {}, 10); }).size(),
      1u);
}

// MARK: deletions

// Bounds agree exactly with the times rows read back as, whatever double the
// row holds: a row's own time as "since" and as "until" finds it, one
// nanosecond past either side does not.
TEST_F(SessionStoreTest, BoundsAtARowsOwnTimeFindItForEveryStoredDouble) {
  auto store = open();
  // Around each base, stored gets the values from four doubles below to four above, plus values
  // half a microsecond or so either side, so rounding to microseconds is tested at its edges.
  const double today = 1'791'882'000.0;
  const double down = -std::numeric_limits<double>::infinity();
  const double up = std::numeric_limits<double>::infinity();
  std::vector<double> stored;
  for (double base : {today + 0.002, today + 1.0, 4'102'444'800.123, 0.002, -0.0005}) {
    double value = base;
    for (int i = 0; i < 4; ++i) value = std::nextafter(value, down);
    for (int i = 0; i < 9; ++i, value = std::nextafter(value, up)) stored.push_back(value);
    for (double offset : {-1e-6, -0.6e-6, -0.5e-6, -0.4e-6, 0.4e-6, 0.5e-6, 0.6e-6}) stored.push_back(base + offset);
  }
  const auto id = log(*store, "com.a", 1000, "moved word");
  SideConnection db(path());
  // One unit of the clock's duration, the smallest step past a bound.
  const TimePoint::duration tick(1);
  for (double value : stored) {
    char number[40];
    // %.17g writes the double so that SQLite reads back exactly the same value.
    std::snprintf(number, sizeof number, "%.17g", value);
    SCOPED_TRACE(number);
    db.exec(std::string("UPDATE transcript_entries SET timestamp = ") + number + " WHERE id = '" + id + "';");
    const auto read = on(*store, [&] { return store->recentEntries(std::nullopt, std::nullopt, false, 1); });
    ASSERT_EQ(read.size(), 1u);
    // The time as the store reads it back becomes both bounds, so search and recentEntries must
    // agree with that reading and not with the raw double.
    const TimePoint t = read[0].timestamp;
    auto count = [&](std::optional<TimePoint> since, std::optional<TimePoint> until) {
      return on(*store, [&] { return store->search({"moved"}, std::nullopt, since, until, {}, 10); }).size();
    };
    EXPECT_EQ(count(t, t), 1u);
    EXPECT_EQ(count(t + tick, std::nullopt), 0u);
    EXPECT_EQ(count(std::nullopt, t - tick), 0u);
    EXPECT_EQ(on(*store, [&] { return store->recentEntries(t, std::nullopt, false, 10); }).size(), 1u);
    EXPECT_EQ(on(*store, [&] { return store->recentEntries(t + tick, std::nullopt, false, 10); }).size(), 0u);
  }
}

TEST_F(SessionStoreTest, PurgeKeepsWhatIsYoungerThanTheCutOffToTheFraction) {
  auto store = open();
  // The cut-off is 30 days before now.
  const double now = 1'700'000'000.5, cutoff = now - 30 * 86400.0;
  log(*store, "com.a", cutoff - 0.25, "too old");
  log(*store, "com.b", cutoff - 100, "old app");
  log(*store, "com.a", cutoff, "exactly at the cut-off");
  log(*store, "com.a", cutoff + 0.25, "young");
  SideConnection db(path());
  db.exec("INSERT INTO sessions (id, started_at, app_bundle_id) VALUES ('EMPTY', 1, 'com.c');");

  // A purge of zero or negative days keeps everything: still 4 entries and 3 sessions.
  for (std::int64_t days : {0, -5}) {
    EXPECT_TRUE(store->purge(days, at(now)));
    EXPECT_EQ(db.one("SELECT COUNT(*) FROM transcript_entries"), "4");
    EXPECT_EQ(db.one("SELECT COUNT(*) FROM sessions"), "3");
  }

  // Thirty days removes the entry 0.25 s older than the cut-off and keeps the one exactly at it.
  // Sessions left with no entries, com.b and the empty one, go as well.
  EXPECT_TRUE(store->purge(30, at(now)));
  EXPECT_EQ(db.column("SELECT final_text FROM transcript_entries ORDER BY timestamp"),
            (Strings{"exactly at the cut-off", "young"}));
  EXPECT_EQ(db.column("SELECT app_bundle_id FROM sessions"), (Strings{"com.a"}));
}

TEST_F(SessionStoreTest, DeleteSessionRemovesOnlyThatSession) {
  auto store = open();
  log(*store, "com.a", 1000, "a");
  log(*store, "com.b", 1000, "b");
  SideConnection db(path());
  const std::string a = db.one("SELECT id FROM sessions WHERE app_bundle_id = 'com.a'");

  // An unknown id counts as success and deletes nothing.
  EXPECT_TRUE(on(*store, [&] { return store->deleteSession("no such id"); }));
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM transcript_entries"), "2");
  EXPECT_TRUE(on(*store, [&] { return store->deleteSession(a); }));
  EXPECT_EQ(db.column("SELECT final_text FROM transcript_entries"), (Strings{"b"}));
  EXPECT_EQ(db.column("SELECT app_bundle_id FROM sessions"), (Strings{"com.b"}));
}

TEST_F(SessionStoreTest, DeleteAllLeavesEmptyTablesAnEmptyLogAndNoTraceOfTheText) {
  auto store = open();
  const std::string secret = "zebra-marker-7Q";
  for (int i = 0; i < 200; ++i) log(*store, "com.a", 1000 + i, secret + " " + std::to_string(i));

  // Afterwards both tables are empty, the write-ahead log is truncated to zero bytes, and the main
  // file no longer holds the secret.
  EXPECT_TRUE(on(*store, [&] { return store->deleteAll(); }));
  {
    SideConnection db(path());
    EXPECT_EQ(db.one("SELECT COUNT(*) FROM transcript_entries"), "0");
    EXPECT_EQ(db.one("SELECT COUNT(*) FROM sessions"), "0");
  }
  EXPECT_EQ(fs::file_size(path().string() + "-wal"), 0u);
  EXPECT_EQ(Files::read(path())->find(secret), std::string::npos);

  // The store goes on working.
  log(*store, "com.a", 5000, "after");
  EXPECT_EQ(on(*store, [&] { return store->sessions(10); }).size(), 1u);
}

TEST_F(SessionStoreTest, DeleteAllBlockedByAnotherReaderIsNoSuccess) {
  auto store = open();
  const std::string secret = "zebra-marker-9K";
  for (int i = 0; i < 50; ++i) log(*store, "com.a", 1000 + i, secret + " " + std::to_string(i));
  {
    // Another program in the middle of a read keeps the old pages in the file.
    SideConnection reader(path());
    reader.exec("BEGIN;");
    EXPECT_EQ(reader.one("SELECT COUNT(*) FROM transcript_entries"), "50");
    // While another connection holds a read transaction, deleteAll returns false. Once that reader
    // commits, the same call succeeds and leaves no trace.
    EXPECT_FALSE(on(*store, [&] { return store->deleteAll(); }));
    reader.exec("COMMIT;");
  }
  EXPECT_TRUE(on(*store, [&] { return store->deleteAll(); }));
  EXPECT_EQ(fs::file_size(path().string() + "-wal"), 0u);
  EXPECT_EQ(Files::read(path())->find(secret), std::string::npos);
}

TEST(EntryKindTest, StoredAndOutsideWordsMapOntoTheEnumeration) {
  // Only the exact stored word "live" maps to live; anything else, including uppercase, a missing
  // value or arbitrary text, reads as dictation.
  EXPECT_EQ(entryKindFromStored("live"), EntryKind::live);
  for (auto raw : {std::optional<std::string_view>("dictation"), std::optional<std::string_view>("LIVE"),
                   std::optional<std::string_view>(), std::optional<std::string_view>("x' OR 1=1 --")}) {
    EXPECT_EQ(entryKindFromStored(raw), EntryKind::dictation);
  }
  EXPECT_EQ(fromString<EntryKind>("live"), EntryKind::live);
  // fromString is strict and returns nullopt for any word it does not know.
  EXPECT_EQ(fromString<EntryKind>("live' OR '1'='1"), std::nullopt);
}

}  // namespace
}  // namespace sayloom
