#pragma once
// A small layer over SQLite for the stores: a connection and its prepared
// statements as move-only owners, values only ever passed as bound
// parameters (text is copied by SQLite), and every failure returned as a
// value with SQLite's code and message.
//
//   auto db = SqliteDatabase::open(path);
//   if (!db) log.error("{}", pub(db.error().message));
//   auto st = db->prepare("SELECT corrected FROM corrections WHERE original = ?");
//   if (st && st->bindText(1, original)) {
//     while (auto row = st->step()) { if (!*row) break; use(st->columnText(0)); }
//   }
//
// A connection is opened in SQLite's serialized mode, so a stray use from a
// second thread cannot corrupt it; stores still guard their own sequences of
// statements. A statement must not outlive its connection.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

struct sqlite3;
struct sqlite3_stmt;

namespace sayloom {

// A failed SQLite call: its result code (SQLITE_ERROR, SQLITE_CONSTRAINT, ...)
// and the message SQLite gave.
struct SqliteError {
  int code = 0;
  std::string message;
};

// A value or the error that prevented it.
template <class T>
class SqliteResult {
 public:
  SqliteResult(T value) : value_(std::move(value)) {}
  SqliteResult(SqliteError error) : value_(std::move(error)) {}

  bool ok() const { return std::holds_alternative<T>(value_); }
  explicit operator bool() const { return ok(); }
  // Only valid when ok() / !ok() respectively.
  T& value() { return std::get<T>(value_); }
  const T& value() const { return std::get<T>(value_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const SqliteError& error() const { return std::get<SqliteError>(value_); }

 private:
  std::variant<T, SqliteError> value_;
};

// Success, or the error of an operation that yields nothing.
template <>
class SqliteResult<void> {
 public:
  SqliteResult() = default;
  SqliteResult(SqliteError error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const SqliteError& error() const { return *error_; }

 private:
  std::optional<SqliteError> error_;
};

using SqliteStatus = SqliteResult<void>;

class SqliteStatement {
 public:
  ~SqliteStatement();
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&& other) noexcept;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  // Parameters count from 1. Text is bound as UTF-8 and copied.
  SqliteStatus bindText(int index, std::string_view text);
  SqliteStatus bindInt(int index, std::int32_t value);
  SqliteStatus bindInt64(int index, std::int64_t value);
  SqliteStatus bindDouble(int index, double value);
  SqliteStatus bindNull(int index);

  // One step: true when a row is ready to read, false when the statement is done.
  SqliteResult<bool> step();
  // Steps until done, ignoring any rows (for writes).
  SqliteStatus run();
  // Back to the start, for another run; bindings are kept.
  SqliteStatus reset();

  // Columns of the current row count from 0.
  int columnCount() const;
  bool isNull(int column) const;
  std::int64_t columnInt64(int column) const;
  double columnDouble(int column) const;
  // The column as UTF-8 text; nullopt when it is NULL.
  std::optional<std::string> columnText(int column) const;

  sqlite3_stmt* handle() const { return statement_; }

 private:
  friend class SqliteDatabase;
  explicit SqliteStatement(sqlite3_stmt* statement) : statement_(statement) {}
  SqliteError lastError(int code) const;

  sqlite3_stmt* statement_ = nullptr;
};

class SqliteDatabase {
 public:
  // Opens `path` for reading and writing, creating it when missing. A new
  // file is made with `createMode` before SQLite touches it, so the database
  // is never readable by others, not even for a moment (SQLite gives its
  // -wal and -shm files the mode of the database file).
  static SqliteResult<SqliteDatabase> open(const std::filesystem::path& path, mode_t createMode = 0600);

  ~SqliteDatabase();
  SqliteDatabase(SqliteDatabase&& other) noexcept;
  SqliteDatabase& operator=(SqliteDatabase&& other) noexcept;
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  // Runs fixed statement text (one or more statements, no parameters) at once.
  // Never build this text from outside values: use prepare() and bind.
  SqliteStatus exec(std::string_view sql);
  // Compiles exactly one statement; text after it other than white space is refused.
  SqliteResult<SqliteStatement> prepare(std::string_view sql);

  // Rows changed by the last completed write.
  std::int64_t changes() const;
  std::int64_t lastInsertRowId() const;
  const std::filesystem::path& path() const { return path_; }
  sqlite3* handle() const { return db_; }

  // Sets `mode` on the database file and on its -wal and -shm files where
  // they exist. False when one of the files present could not be changed.
  static bool restrictPermissions(const std::filesystem::path& path, mode_t mode = 0600);

 private:
  SqliteDatabase(sqlite3* db, std::filesystem::path path) : db_(db), path_(std::move(path)) {}
  SqliteError lastError(int code) const;

  sqlite3* db_ = nullptr;
  std::filesystem::path path_;
};

}  // namespace sayloom
