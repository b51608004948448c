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
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/dispatch/Result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace sayloom {

// A failed SQLite call: its result code (SQLITE_ERROR, SQLITE_CONSTRAINT, ...)
// and the message SQLite gave.
struct SqliteError {
  int code = 0;
  std::string message;
};

template <class T>
using SqliteResult = Result<T, SqliteError>;
using SqliteStatus = Result<void, SqliteError>;

// One parameter of a statement: NULL, an integer, a real or text. Text is
// held as a view, so the value must not outlive what it was made from (bind
// in the same expression, or keep the strings alive beside the values).
class SqliteValue {
 public:
  SqliteValue(std::nullptr_t) {}
  SqliteValue(std::nullopt_t) {}
  SqliteValue(bool value) : kind_(Kind::integer), integer_(value ? 1 : 0) {}
  SqliteValue(std::int32_t value) : kind_(Kind::integer), integer_(value) {}
  SqliteValue(std::int64_t value) : kind_(Kind::integer), integer_(value) {}
  SqliteValue(double value) : kind_(Kind::real), real_(value) {}
  SqliteValue(std::string_view text) : kind_(Kind::text), text_(text) {}
  SqliteValue(const std::string& text) : kind_(Kind::text), text_(text) {}
  SqliteValue(const char* text) : kind_(text != nullptr ? Kind::text : Kind::null), text_(text != nullptr ? text : "") {}
  // None binds NULL.
  SqliteValue(const std::optional<std::string>& text) {
    if (text) {
      kind_ = Kind::text;
      text_ = *text;
    }
  }

  enum class Kind { null, integer, real, text };
  Kind kind() const { return kind_; }
  std::int64_t integer() const { return integer_; }
  double real() const { return real_; }
  std::string_view text() const { return text_; }

 private:
  Kind kind_ = Kind::null;
  std::int64_t integer_ = 0;
  double real_ = 0;
  std::string_view text_;
};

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
  SqliteStatus bind(int index, const SqliteValue& value);
  // Binds a whole row of parameters, the first to `first`; stops at the first failure.
  SqliteStatus bindAll(std::span<const SqliteValue> values, int first = 1);
  SqliteStatus bindAll(std::initializer_list<SqliteValue> values, int first = 1) {
    return bindAll(std::span<const SqliteValue>(values.begin(), values.size()), first);
  }

  // One step: true when a row is ready to read, false when the statement is done.
  SqliteResult<bool> step();
  // Steps until done, ignoring any rows (for writes).
  SqliteStatus run();
  // Back to the start, for another run; bindings are kept.
  SqliteStatus reset();

  // Calls `row()` for each row until the statement is done, or until a
  // `row()` that returns bool returns false. The error of a failed step;
  // rows read before it were handed over.
  template <class F>
  SqliteStatus forEachRow(F&& row) {
    for (;;) {
      auto ready = step();
      if (!ready) return ready.error();
      if (!*ready) return {};
      if constexpr (std::is_same_v<decltype(row()), bool>) {
        if (!row()) return {};
      } else {
        row();
      }
    }
  }

  // Columns of the current row count from 0.
  int columnCount() const;
  bool isNull(int column) const;
  std::int64_t columnInt64(int column) const;
  double columnDouble(int column) const;
  // The column as UTF-8 text; nullopt when it is NULL.
  std::optional<std::string> columnText(int column) const;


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
  // How a store opens its file: the folder made (when missing) and kept
  // 0700, the file and its -wal and -shm files 0600, write-ahead logging
  // with normal syncing and temporary data in memory.
  static SqliteResult<SqliteDatabase> openPrivate(const std::filesystem::path& path);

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
  // Prepares `sql`, binds `values` and steps it to the end (for writes).
  SqliteStatus run(std::string_view sql, std::span<const SqliteValue> values);
  SqliteStatus run(std::string_view sql, std::initializer_list<SqliteValue> values) {
    return run(sql, std::span<const SqliteValue>(values.begin(), values.size()));
  }
  // Prepares `sql`, binds `values` and calls `row(statement)` for each row.
  template <class F>
  SqliteStatus query(std::string_view sql, std::span<const SqliteValue> values, F&& row) {
    auto st = prepare(sql);
    if (!st) return st.error();
    if (auto bound = st->bindAll(values); !bound) return bound;
    return st->forEachRow([&] { return row(static_cast<const SqliteStatement&>(*st)); });
  }
  template <class F>
  SqliteStatus query(std::string_view sql, std::initializer_list<SqliteValue> values, F&& row) {
    return query(sql, std::span<const SqliteValue>(values.begin(), values.size()), std::forward<F>(row));
  }

  // Rows changed by the last completed write.
  std::int64_t changes() const;
  std::int64_t lastInsertRowId() const;
  // Rows changed since the connection opened (some commands report their work here).
  std::int64_t totalChanges() const;
  const std::filesystem::path& path() const { return path_; }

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
