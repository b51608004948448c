/*
 * Wraps the SQLite C API in move-only owners. SqliteDatabase opens a connection, and openPrivate
 * makes the folder and files owner-only and switches to WAL. prepare returns a SqliteStatement
 * that binds values, steps through rows and reads columns. Every failure comes back as a
 * SqliteError inside SqliteStatus or SqliteResult instead of an exception. A statement is
 * finalized by its own destructor, and the connection is closed with sqlite3_close_v2, which
 * delays the real close until any remaining statements are finalized.
 */
#include "platform/store/Sqlite.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>

#include "platform/dispatch/Log.h"

namespace sayloom {
namespace fs = std::filesystem;
namespace {

// Calls on an unprepared statement or a closed database report SQLITE_MISUSE with this text
// instead of a message from SQLite.
SqliteError misuse(const char* message) { return SqliteError{SQLITE_MISUSE, message}; }

// Lets prepare accept trailing blanks after one statement, as in "SELECT 1;  \n"; the cast keeps
// std::isspace defined for bytes above 0x7F.
bool onlyWhitespace(const char* begin, const char* end) {
  for (const char* p = begin; p < end; ++p) {
    if (!std::isspace(static_cast<unsigned char>(*p))) return false;
  }
  return true;
}

// SQLite treats these names specially; they are not files to create.
bool isSpecialName(const std::string& name) {
  // An empty name is a temporary database and ":memory:" an in-memory one, while "file:" starts a
  // URI; creating a file of that name would leave a stray file.
  return name.empty() || name == ":memory:" || name.rfind("file:", 0) == 0;
}

// Creates a missing file with `mode`; an existing one is left as it is.
void createPrivately(const fs::path& path, mode_t mode) {
  // O_EXCL leaves an existing file, and its mode, untouched, and O_NOFOLLOW refuses a link as the
  // last component. The mode is still reduced by the umask. A failure is ignored, and
  // sqlite3_open_v2 reports it afterwards.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd >= 0) ::close(fd);
}

}  // namespace

// MARK: statement

SqliteStatement::~SqliteStatement() {
  if (statement_ != nullptr) sqlite3_finalize(statement_);
}

// The moved-from object keeps nullptr, so its destructor finalizes nothing.
SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : statement_(std::exchange(other.statement_, nullptr)) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
  if (this != &other) {
    // The statement held before is finalized first, so it does not leak; self-assignment is
    // skipped so the statement is not finalized while still held.
    if (statement_ != nullptr) sqlite3_finalize(statement_);
    statement_ = std::exchange(other.statement_, nullptr);
  }
  return *this;
}

SqliteError SqliteStatement::lastError(int code) const {
  // The connection's message describes its latest error; without a connection only SQLite's
  // generic text for the code is available.
  sqlite3* db = statement_ != nullptr ? sqlite3_db_handle(statement_) : nullptr;
  std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  return SqliteError{code, std::move(message)};
}

SqliteStatus SqliteStatement::bindText(int index, std::string_view text) {
  if (statement_ == nullptr) return misuse("statement is not prepared");
  // SQLite takes the length as an int, so a longer text would be truncated.
  if (text.size() > static_cast<size_t>(INT_MAX)) return SqliteError{SQLITE_TOOBIG, "text too long"};
  // A non-null pointer even for empty text, so that it binds '' and not NULL.
  const char* data = text.data() != nullptr ? text.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the bytes now, so `text` may be freed right after the bind.
  int rc = sqlite3_bind_text(statement_, index, data, static_cast<int>(text.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) return lastError(rc);
  return {};
}

SqliteStatus SqliteStatement::bindInt(int index, std::int32_t value) {
  if (statement_ == nullptr) return misuse("statement is not prepared");
  int rc = sqlite3_bind_int(statement_, index, value);
  if (rc != SQLITE_OK) return lastError(rc);
  return {};
}

SqliteStatus SqliteStatement::bindInt64(int index, std::int64_t value) {
  if (statement_ == nullptr) return misuse("statement is not prepared");
  int rc = sqlite3_bind_int64(statement_, index, value);
  if (rc != SQLITE_OK) return lastError(rc);
  return {};
}

SqliteStatus SqliteStatement::bindDouble(int index, double value) {
  if (statement_ == nullptr) return misuse("statement is not prepared");
  int rc = sqlite3_bind_double(statement_, index, value);
  if (rc != SQLITE_OK) return lastError(rc);
  return {};
}

SqliteStatus SqliteStatement::bindNull(int index) {
  if (statement_ == nullptr) return misuse("statement is not prepared");
  int rc = sqlite3_bind_null(statement_, index);
  if (rc != SQLITE_OK) return lastError(rc);
  return {};
}

SqliteStatus SqliteStatement::bind(int index, const SqliteValue& value) {
  switch (value.kind()) {
    case SqliteValue::Kind::null:
      return bindNull(index);
    case SqliteValue::Kind::integer:
      return bindInt64(index, value.integer());
    case SqliteValue::Kind::real:
      return bindDouble(index, value.real());
    case SqliteValue::Kind::text:
      return bindText(index, value.text());
  }
  // Reached only when kind() returns a value outside the four enumerators.
  return misuse("unknown value kind");
}

// Values go to consecutive parameter indices, so three values with first 2 fill ?2, ?3 and ?4. The
// loop stops at the first failed bind, and the earlier bindings stay in place.
SqliteStatus SqliteStatement::bindAll(std::span<const SqliteValue> values, int first) {
  int index = first;
  for (const auto& value : values) {
    if (auto bound = bind(index++, value); !bound) return bound;
  }
  return {};
}

// true means a row can be read with the column calls, false means the statement is finished;
// stepping again needs reset().
SqliteResult<bool> SqliteStatement::step() {
  if (statement_ == nullptr) return misuse("statement is not prepared");
  int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return lastError(rc);
}

// Steps until SQLITE_DONE and discards any rows, so it suits statements whose result is not read.
SqliteStatus SqliteStatement::run() {
  for (;;) {
    auto row = step();
    if (!row) return row.error();
    if (!*row) return {};
  }
}

// Bindings survive a reset, so the same statement can run again with only the changed values bound
// anew.
SqliteStatus SqliteStatement::reset() {
  if (statement_ == nullptr) return misuse("statement is not prepared");
  int rc = sqlite3_reset(statement_);
  if (rc != SQLITE_OK) return lastError(rc);
  return {};
}

int SqliteStatement::columnCount() const {
  return statement_ != nullptr ? sqlite3_column_count(statement_) : 0;
}

// An unprepared statement reads as NULL, so columnText gives nullopt for it.
bool SqliteStatement::isNull(int column) const {
  return statement_ == nullptr || sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

// SQLite converts the stored value by its own rules, and a NULL column reads as 0.
std::int64_t SqliteStatement::columnInt64(int column) const {
  return statement_ != nullptr ? sqlite3_column_int64(statement_, column) : 0;
}

double SqliteStatement::columnDouble(int column) const {
  return statement_ != nullptr ? sqlite3_column_double(statement_, column) : 0.0;
}

std::optional<std::string> SqliteStatement::columnText(int column) const {
  if (isNull(column)) return std::nullopt;
  const unsigned char* text = sqlite3_column_text(statement_, column);
  int size = sqlite3_column_bytes(statement_, column);  // after the text call, as SQLite asks
  // A null pointer for a column that is not NULL gives an empty string, not nullopt.
  if (text == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
}

// MARK: database

SqliteResult<SqliteDatabase> SqliteDatabase::open(const fs::path& path, mode_t createMode) {
  // The file is made first with `createMode`, so SQLite does not create it with its default mode.
  if (!isSpecialName(path.string())) createPrivately(path, createMode);
  sqlite3* db = nullptr;
  // FULLMUTEX opens the connection in serialized mode, so one connection may be used from several
  // threads.
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    // SQLite may hand back a handle even on failure; its message is read before the handle is
    // closed, and closing nullptr does nothing.
    SqliteError error{rc, db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)};
    sqlite3_close_v2(db);
    return error;
  }
  return SqliteDatabase(db, path);
}

SqliteResult<SqliteDatabase> SqliteDatabase::openPrivate(const fs::path& path) {
  const fs::path dir = path.parent_path();
  if (!isSpecialName(path.string()) && !dir.empty()) {
    std::error_code ec;
    // Errors from the folder steps are ignored; the open below reports a folder that could not be
    // made.
    fs::create_directories(dir, ec);
    ::chmod(dir.c_str(), 0700);  // also when it existed with looser bits
  }
  auto db = open(path, 0600);
  if (!db) return db;
  restrictPermissions(path);  // a file of an older build may predate the rule
  for (const char* pragma : {"PRAGMA synchronous=NORMAL;", "PRAGMA temp_store=MEMORY;"}) {
    if (auto set = db->exec(pragma); !set) return set.error();
  }
  auto wal = db->prepare("PRAGMA journal_mode=WAL;");
  if (!wal) return wal.error();
  auto row = wal->step();
  if (!row) return row.error();
  if (*row) {
    if (const auto mode = wal->columnText(0)) {
      static const Logger logger("Sqlite");
      logger.info("journal_mode={}", pub(*mode));
    }
  }
  // The -wal and -shm files exist now; older ones may predate the rule too.
  restrictPermissions(path);
  return db;
}

SqliteDatabase::~SqliteDatabase() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

SqliteDatabase::SqliteDatabase(SqliteDatabase&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), path_(std::move(other.path_)) {}

SqliteDatabase& SqliteDatabase::operator=(SqliteDatabase&& other) noexcept {
  if (this != &other) {
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

SqliteError SqliteDatabase::lastError(int code) const {
  return SqliteError{code, db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(code)};
}

SqliteStatus SqliteDatabase::exec(std::string_view sql) {
  if (db_ == nullptr) return misuse("database is not open");
  const std::string text(sql);  // sqlite3_exec wants a terminated string
  char* message = nullptr;
  // Unlike prepare, sqlite3_exec runs every statement in the text. Its message is allocated by
  // SQLite and must be freed with sqlite3_free, which accepts nullptr.
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  SqliteError error{rc, message != nullptr ? message : sqlite3_errstr(rc)};
  sqlite3_free(message);
  return error;
}

SqliteResult<SqliteStatement> SqliteDatabase::prepare(std::string_view sql) {
  if (db_ == nullptr) return misuse("database is not open");
  if (sql.size() > static_cast<size_t>(INT_MAX)) return SqliteError{SQLITE_TOOBIG, "statement too long"};
  sqlite3_stmt* statement = nullptr;
  const char* tail = nullptr;
  // With the length given, `sql` need not be terminated; `tail` points just past the first
  // statement.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, &tail);
  if (rc != SQLITE_OK) return lastError(rc);
  // Owned before the checks below, so their early returns still finalize the statement.
  SqliteStatement owned(statement);
  // SQLite prepares nothing, without an error, for text that is empty or holds only blanks or
  // comments.
  if (statement == nullptr) return misuse("no statement in the text");
  // "SELECT 1; SELECT 2" is refused, while "SELECT 1;  " is accepted.
  if (tail != nullptr && !onlyWhitespace(tail, sql.data() + sql.size())) {
    return misuse("more than one statement in the text");
  }
  return owned;
}

// One statement with its parameters bound from ?1 onward in order, any result rows being
// discarded.
SqliteStatus SqliteDatabase::run(std::string_view sql, std::span<const SqliteValue> values) {
  auto st = prepare(sql);
  if (!st) return st.error();
  if (auto bound = st->bindAll(values); !bound) return bound;
  return st->run();
}

// Rows changed by the latest INSERT, UPDATE or DELETE on this connection; totalChanges counts
// every change since the open.
std::int64_t SqliteDatabase::changes() const { return db_ != nullptr ? sqlite3_changes64(db_) : 0; }

std::int64_t SqliteDatabase::totalChanges() const { return db_ != nullptr ? sqlite3_total_changes64(db_) : 0; }

std::int64_t SqliteDatabase::lastInsertRowId() const {
  return db_ != nullptr ? sqlite3_last_insert_rowid(db_) : 0;
}

bool SqliteDatabase::restrictPermissions(const fs::path& path, mode_t mode) {
  bool ok = true;
  // Each of the database file and its -wal and -shm files gets `mode`. A file that does not exist
  // is no failure, and any other failure makes the result false without stopping the rest.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    fs::path file = path;
    file += suffix;
    if (::chmod(file.c_str(), mode) != 0 && errno != ENOENT) ok = false;
  }
  return ok;
}

}  // namespace sayloom
