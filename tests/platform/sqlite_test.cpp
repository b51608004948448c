#include "platform/store/Sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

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
