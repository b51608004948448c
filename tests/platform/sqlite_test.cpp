#include "platform/store/Sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/TempHome.h"

namespace sayloom {
namespace {

namespace fs = std::filesystem;

using test::modeOf;

class SqliteTest : public test::TempHomeTest {
 protected:
  fs::path dbPath() const { return tempHome.root() / "test.db"; }

  SqliteDatabase openDb() {
    auto db = SqliteDatabase::open(dbPath());
    EXPECT_TRUE(db.ok()) << (db.ok() ? "" : db.error().message);
    return std::move(*db);
  }
};

// Restores the process umask when it goes out of scope.
struct ScopedUmask {
  explicit ScopedUmask(mode_t mask) : old(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old); }
  mode_t old;
};

TEST_F(SqliteTest, NewDatabaseAndItsJournalFilesArePrivate) {
  ScopedUmask umask(022);  // the usual mask would give 0644
  SqliteDatabase db = openDb();
  EXPECT_EQ(modeOf(dbPath()), 0600u);

  ASSERT_TRUE(db.exec("PRAGMA journal_mode=WAL; CREATE TABLE t (x); INSERT INTO t VALUES (1);"));
  for (const char* suffix : {"-wal", "-shm"}) {
    fs::path file = dbPath();
    file += suffix;
    ASSERT_TRUE(fs::exists(file)) << file;
    EXPECT_EQ(modeOf(file), 0600u) << file;
  }
}

TEST_F(SqliteTest, OpenPrivateMakesAPrivateFolderAndLogsAhead) {
  ScopedUmask umask(022);
  const fs::path path = tempHome.root() / "store" / "inner" / "data.db";
  fs::create_directories(path.parent_path().parent_path());
  ::chmod(path.parent_path().parent_path().c_str(), 0755);
  {
    testing::internal::CaptureStderr();
    auto db = SqliteDatabase::openPrivate(path);
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("journal_mode=wal"), std::string::npos) << logged;
    ASSERT_TRUE(db.ok()) << db.error().message;
    ASSERT_TRUE(db->exec("CREATE TABLE t (x); INSERT INTO t VALUES (1);"));
    std::string mode;
    ASSERT_TRUE(db->query("PRAGMA journal_mode;", {}, [&](const SqliteStatement& st) {
      mode = st.columnText(0).value_or("");
    }));
    EXPECT_EQ(mode, "wal");
    EXPECT_EQ(modeOf(path.parent_path()), 0700u);
    for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_EQ(modeOf(path.string() + suffix), 0600u) << suffix;
  }
  // An existing folder with looser bits is tightened.
  ::chmod(path.parent_path().c_str(), 0755);
  ASSERT_TRUE(SqliteDatabase::openPrivate(path).ok());
  EXPECT_EQ(modeOf(path.parent_path()), 0700u);
}

TEST_F(SqliteTest, ARowOfValuesBindsInOrderAndTheRowLoopReportsFailure) {
  SqliteDatabase db = openDb();
  ASSERT_TRUE(db.exec("CREATE TABLE t (a, b, c, d, e, f)"));
  const std::string owned = "owned";
  const std::optional<std::string> none;
  ASSERT_TRUE(db.run("INSERT INTO t VALUES (?, ?, ?, ?, ?, ?)",
                     {owned, std::int64_t{1} << 40, 0.5, none, true, std::string_view("view")}));
  std::vector<std::string> types;
  ASSERT_TRUE(db.query("SELECT typeof(a), typeof(b), typeof(c), typeof(d), e, f FROM t WHERE a = ?", {"owned"},
                       [&](const SqliteStatement& st) {
                         for (int i = 0; i < st.columnCount(); ++i) types.push_back(st.columnText(i).value_or("NULL"));
                       }));
  EXPECT_EQ(types, (std::vector<std::string>{"text", "integer", "real", "null", "1", "view"}));

  // Too many values for the statement, and a step that fails half way.
  EXPECT_FALSE(db.run("INSERT INTO t (a) VALUES (?)", {1, 2}));
  int rows = 0;
  auto failed = db.query("SELECT CASE WHEN value < 3 THEN value ELSE abs(-9223372036854775807 - 1) END "
                         "FROM json_each('[1,2,3]')",
                         {}, [&](const SqliteStatement&) { ++rows; });
  EXPECT_FALSE(failed);
  EXPECT_EQ(rows, 2);
}

TEST_F(SqliteTest, RestrictPermissionsFixesFilesThatExistAndSkipsMissingOnes) {
  for (const char* suffix : {"", "-wal"}) {
    fs::path file = dbPath();
    file += suffix;
    std::ofstream(file) << "x";
    ::chmod(file.c_str(), 0644);
  }
  EXPECT_TRUE(SqliteDatabase::restrictPermissions(dbPath()));
  EXPECT_EQ(modeOf(dbPath()), 0600u);
  EXPECT_EQ(modeOf(fs::path(dbPath().string() + "-wal")), 0600u);
  EXPECT_FALSE(fs::exists(dbPath().string() + "-shm"));
}

TEST_F(SqliteTest, BoundValuesAreStoredExactlyAndNeverParsedAsSql) {
  SqliteDatabase db = openDb();
  ASSERT_TRUE(db.exec("CREATE TABLE t (a TEXT, b INTEGER, c INTEGER, d REAL, e TEXT)"));

  const std::string hostile = "x'); DROP TABLE t; --";
  const std::string withNul("a\0b", 3);
  struct Row {
    std::string text;
    std::int32_t small;
    std::int64_t large;
    double real;
  };
  const Row rows[] = {
      {hostile, -7, 1LL << 40, 0.25},
      {withNul, INT32_MAX, INT64_MIN, -1e300},
      {"", 0, 0, 0.0},  // empty text stays text, not NULL
      {"阿吉尔 $1 \\", INT32_MIN, INT64_MAX, 1700000000.5},
  };

  auto insert = db.prepare("INSERT INTO t VALUES (?, ?, ?, ?, ?)");
  ASSERT_TRUE(insert.ok());
  for (const Row& r : rows) {
    ASSERT_TRUE(insert->bindText(1, r.text));
    ASSERT_TRUE(insert->bindInt(2, r.small));
    ASSERT_TRUE(insert->bindInt64(3, r.large));
    ASSERT_TRUE(insert->bindDouble(4, r.real));
    ASSERT_TRUE(insert->bindNull(5));
    ASSERT_TRUE(insert->run());
    EXPECT_EQ(db.changes(), 1);
    ASSERT_TRUE(insert->reset());
  }
  EXPECT_EQ(db.lastInsertRowId(), 4);

  auto select = db.prepare("SELECT a, b, c, d, e FROM t ORDER BY rowid");
  ASSERT_TRUE(select.ok());
  EXPECT_EQ(select->columnCount(), 5);
  for (const Row& r : rows) {
    auto row = select->step();
    ASSERT_TRUE(row.ok());
    ASSERT_TRUE(*row);
    EXPECT_EQ(select->columnText(0), r.text);
    EXPECT_FALSE(select->isNull(0));
    EXPECT_EQ(select->columnInt64(1), r.small);
    EXPECT_EQ(select->columnInt64(2), r.large);
    EXPECT_EQ(select->columnDouble(3), r.real);
    EXPECT_TRUE(select->isNull(4));
    EXPECT_EQ(select->columnText(4), std::nullopt);
  }
  auto end = select->step();
  ASSERT_TRUE(end.ok());
  EXPECT_FALSE(*end);
}

TEST_F(SqliteTest, FailuresComeBackAsValuesWithSqlitesCodeAndMessage) {
  auto missing = SqliteDatabase::open(tempHome.root() / "no-such-folder" / "x.db");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, SQLITE_CANTOPEN);

  SqliteDatabase db = openDb();
  ASSERT_TRUE(db.exec("CREATE TABLE t (k TEXT UNIQUE)"));

  auto bad = db.prepare("SELEC k FROM t");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code, SQLITE_ERROR);
  EXPECT_NE(bad.error().message.find("syntax error"), std::string::npos) << bad.error().message;

  auto execFailed = db.exec("INSERT INTO nowhere VALUES (1)");
  ASSERT_FALSE(execFailed.ok());
  EXPECT_NE(execFailed.error().message.find("no such table"), std::string::npos) << execFailed.error().message;

  // prepare() compiles one statement only; a second one is refused, not dropped.
  auto two = db.prepare("INSERT INTO t VALUES ('a'); DELETE FROM t");
  ASSERT_FALSE(two.ok());
  EXPECT_EQ(two.error().code, SQLITE_MISUSE);
  EXPECT_FALSE(db.prepare("  ").ok());
  EXPECT_TRUE(db.prepare("SELECT 1;  \n").ok());

  auto insert = db.prepare("INSERT INTO t VALUES (?)");
  ASSERT_TRUE(insert.ok());
  auto outOfRange = insert->bindText(2, "x");
  ASSERT_FALSE(outOfRange.ok());
  EXPECT_EQ(outOfRange.error().code, SQLITE_RANGE);

  ASSERT_TRUE(insert->bindText(1, "same"));
  ASSERT_TRUE(insert->run());
  ASSERT_TRUE(insert->reset());
  auto duplicate = insert->run();
  ASSERT_FALSE(duplicate.ok());
  EXPECT_EQ(duplicate.error().code, SQLITE_CONSTRAINT);
  EXPECT_NE(duplicate.error().message.find("UNIQUE"), std::string::npos) << duplicate.error().message;
}

TEST_F(SqliteTest, MovedOwnersKeepWorkingAndEmptyOnesFailCleanly) {
  SqliteDatabase first = openDb();
  SqliteDatabase db = std::move(first);
  ASSERT_TRUE(db.exec("CREATE TABLE t (x)"));
  EXPECT_FALSE(first.exec("SELECT 1").ok());  // NOLINT(bugprone-use-after-move): moved-from is empty
  EXPECT_EQ(db.path(), dbPath());

  auto prepared = db.prepare("INSERT INTO t VALUES (?)");
  ASSERT_TRUE(prepared.ok());
  SqliteStatement st = std::move(*prepared);
  ASSERT_TRUE(st.bindInt(1, 5));
  EXPECT_TRUE(st.run());
  EXPECT_FALSE(prepared->step().ok());  // NOLINT(bugprone-use-after-move)
}

}  // namespace
}  // namespace sayloom
