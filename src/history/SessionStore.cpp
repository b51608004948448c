#include "history/SessionStore.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>
#include <vector>

#include "core/AppFamily.h"
#include "core/AppSettings.h"
#include "platform/store/Files.h"
#include "platform/dispatch/Log.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/store/Paths.h"
#include "platform/text/Uuid.h"

namespace sayloom {
namespace fs = std::filesystem;
namespace {

const Logger& log() {
  static const Logger logger("SessionStore");
  return logger;
}

constexpr const char* createSessions =
    "CREATE TABLE IF NOT EXISTS sessions ("
    "id TEXT PRIMARY KEY, "
    "started_at REAL NOT NULL, "
    "ended_at REAL, "
    "app_bundle_id TEXT, "
    "app_display_name TEXT, "
    "summary TEXT, "
    "tags TEXT);";

constexpr const char* createEntries =
    "CREATE TABLE IF NOT EXISTS transcript_entries ("
    "id TEXT PRIMARY KEY, "
    "session_id TEXT NOT NULL, "
    "timestamp REAL NOT NULL, "
    "raw_text TEXT NOT NULL, "
    "final_text TEXT NOT NULL, "
    "was_cancelled INTEGER NOT NULL DEFAULT 0, "
    "kind TEXT NOT NULL DEFAULT 'dictation');";

constexpr const char* createIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_entries_session ON transcript_entries(session_id);",
    "CREATE INDEX IF NOT EXISTS idx_entries_ts ON transcript_entries(timestamp);",
    "CREATE INDEX IF NOT EXISTS idx_sessions_app ON sessions(app_bundle_id);",
    "CREATE INDEX IF NOT EXISTS idx_sessions_ts ON sessions(started_at);",
};

// The open sessions of one application (?1, NULL matching NULL) with their
// last activity: the newest entry, else the start.
constexpr const char* openSessionsOfApp =
    "FROM sessions s LEFT JOIN transcript_entries e ON e.session_id = s.id "
    "WHERE s.ended_at IS NULL AND (s.app_bundle_id IS ?1 OR s.app_bundle_id = ?1) "
    "GROUP BY s.id ";

const std::string sessionLookup = std::string("SELECT s.id ") + openSessionsOfApp +
                                  "HAVING COALESCE(MAX(e.timestamp), s.started_at) >= ?2 "
                                  "ORDER BY MAX(e.timestamp) DESC LIMIT 1;";

const std::string closeStale = std::string(
                                   "UPDATE sessions SET ended_at = ?2 "
                                   "WHERE ended_at IS NULL AND (app_bundle_id IS ?1 OR app_bundle_id = ?1) "
                                   "AND id IN (SELECT s.id ") +
                               openSessionsOfApp + "HAVING COALESCE(MAX(e.timestamp), s.started_at) < ?2);";

constexpr const char* insertSession =
    "INSERT INTO sessions (id, started_at, app_bundle_id, app_display_name) VALUES (?, ?, ?, ?);";

constexpr const char* insertEntry =
    "INSERT INTO transcript_entries "
    "(id, session_id, timestamp, raw_text, final_text, was_cancelled, kind, replaces) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?);";

// Unix seconds as a time point; values a time point cannot hold are clamped.
TimePoint fromUnixSeconds(double seconds) {
  constexpr double limit = 9.0e9;  // about 285 years either side of 1970
  if (!std::isfinite(seconds)) seconds = 0;
  seconds = std::clamp(seconds, -limit, limit);
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double>(seconds)));
}

double toUnixSeconds(TimePoint date) { return std::chrono::duration<double>(date.time_since_epoch()).count(); }

// The first failure of a sequence of SQLite calls, or success.
template <class... Steps>
SqliteStatus firstFailure(Steps&&... steps) {
  SqliteStatus status;
  ((status.ok() ? (void)(status = steps()) : (void)0), ...);
  return status;
}

SqliteStatus bindOptionalText(SqliteStatement& st, int index, const std::optional<std::string>& text) {
  return text ? st.bindText(index, *text) : st.bindNull(index);
}

std::string text(const SqliteStatement& st, int column) { return st.columnText(column).value_or(""); }

TimePoint date(const SqliteStatement& st, int column) { return fromUnixSeconds(st.columnDouble(column)); }

std::optional<TimePoint> optionalDate(const SqliteStatement& st, int column) {
  if (st.isNull(column)) return std::nullopt;
  return date(st, column);
}

// Integer columns are read as 32-bit values.
std::int32_t int32(const SqliteStatement& st, int column) { return static_cast<std::int32_t>(st.columnInt64(column)); }

EntryKind kind(const SqliteStatement& st, int column) {
  auto raw = st.columnText(column);
  return entryKindFromStored(raw ? std::optional<std::string_view>(*raw) : std::nullopt);
}

// Tags are a JSON array of strings; anything else reads as none.
std::vector<std::string> decodeTags(const std::optional<std::string>& raw) {
  if (!raw || raw->empty()) return {};
  auto value = nlohmann::json::parse(*raw, nullptr, false);
  if (!value.is_array()) return {};
  std::vector<std::string> tags;
  for (const auto& tag : value) {
    if (!tag.is_string()) return {};
    tags.push_back(tag.get<std::string>());
  }
  return tags;
}

// Steps through the rows of `st`, stopping at the first step that yields none.
template <class F>
void forEachRow(SqliteStatement& st, F&& f) {
  while (true) {
    auto row = st.step();
    if (!row.ok() || !*row) return;
    f();
  }
}

// A LIKE pattern that finds `term` literally, with '\' as the escape.
std::string containsPattern(std::string_view term) {
  std::string escaped;
  escaped.reserve(term.size() + 2);
  escaped += '%';
  for (char ch : term) {
    if (ch == '\\' || ch == '%' || ch == '_') escaped += '\\';
    escaped += ch;
  }
  escaped += '%';
  return escaped;
}

// What every write answers when the file could not be opened.
bool reportNotOpen() {
  log().error("SQL error: {}", pub("database is not open"));
  return false;
}

// The exclusion list is read afresh on every call, since it may change at any
// time, but its families are worked out again only when it changed: reads of
// the whole history ask once per row.
class ExcludedFamilies {
 public:
  bool contains(const std::optional<std::string>& bundleID) {
    if (!bundleID) return false;
    auto list = AppSettings::shared().sessionBlacklist();
    std::lock_guard lock(mutex_);
    if (!known_ || list != list_) {
      keys_.clear();
      for (const auto& entry : list) keys_.insert(appFamilyKey(entry));
      list_ = std::move(list);
      known_ = true;
    }
    return keys_.count(appFamilyKey(*bundleID)) > 0;
  }

 private:
  std::mutex mutex_;
  bool known_ = false;
  std::vector<std::string> list_;
  std::set<std::string, std::less<>> keys_;
};

std::mutex sharedMutex;
std::unique_ptr<SessionStore> sharedStore;

}  // namespace

SessionStore& SessionStore::shared() {
  std::lock_guard lock(sharedMutex);
  if (!sharedStore) {
    sharedStore = std::make_unique<SessionStore>(
        defaultPath(), [](const std::optional<std::string>& id) { return AppSettings::shared().shouldLog(id); },
        [excluded = std::make_shared<ExcludedFamilies>()](const std::optional<std::string>& id) {
          return excluded->contains(id);
        });
  }
  return *sharedStore;
}

void SessionStore::resetSharedForTesting() {
  std::lock_guard lock(sharedMutex);
  sharedStore.reset();
}

fs::path SessionStore::defaultPath() { return Paths::home() / ".sayloom" / "sessions.db"; }

SessionStore::SessionStore(fs::path path, Predicate keeps, Predicate hides)
    : dbPath_(std::move(path)), keeps_(std::move(keeps)), hides_(std::move(hides)), queue_(queueLabel) {
  const fs::path dir = dbPath_.parent_path();
  if (!dir.empty()) {
    Files::ensureDirectory(dir, 0700);
    ::chmod(dir.c_str(), 0700);  // also when it existed with looser bits
  }

  auto opened = SqliteDatabase::open(dbPath_);
  if (!opened) {
    log().error("Failed to open database at {}", pub(dbPath_.string()));
    return;
  }
  db_.emplace(std::move(*opened));
  SqliteDatabase::restrictPermissions(dbPath_);
  configure();
  createSchema();
  // The -wal and -shm files exist now; older ones may predate the 0600 rule.
  SqliteDatabase::restrictPermissions(dbPath_);
  log().info("Opened at {}", pub(dbPath_.string()));
}

SessionStore::~SessionStore() = default;

bool SessionStore::exec(std::string_view sql) {
  if (!db_) return reportNotOpen();
  auto status = db_->exec(sql);
  if (!status) log().error("SQL error: {}", pub(status.error().message));
  return status.ok();
}

void SessionStore::configure() {
  (void)db_->exec("PRAGMA synchronous=NORMAL;");
  (void)db_->exec("PRAGMA temp_store=MEMORY;");
  if (auto st = db_->prepare("PRAGMA journal_mode=WAL;")) {
    auto row = st->step();
    if (row.ok() && *row) {
      if (auto mode = st->columnText(0)) log().info("journal_mode={}", pub(*mode));
    }
  }
}

void SessionStore::createSchema() {
  exec(createSessions);
  exec(createEntries);
  // Files of earlier versions lack the later columns.
  if (!hasColumn("kind", "transcript_entries")) {
    exec("ALTER TABLE transcript_entries ADD COLUMN kind TEXT NOT NULL DEFAULT 'dictation';");
  }
  if (!hasColumn("replaces", "transcript_entries")) exec("ALTER TABLE transcript_entries ADD COLUMN replaces TEXT;");
  for (const char* sql : createIndexes) exec(sql);
}

bool SessionStore::hasColumn(std::string_view column, std::string_view table) {
  if (!db_) return false;
  auto st = db_->prepare("SELECT name FROM pragma_table_info(?);");
  if (!st || !st->bindText(1, table)) return false;
  bool found = false;
  forEachRow(*st, [&] {
    if (st->columnText(0) == std::optional<std::string>(column)) found = true;
  });
  return found;
}

// MARK: recording

std::optional<std::string> SessionStore::record(const std::optional<std::string>& bundleID,
                                                const std::optional<std::string>& appName, std::string_view rawText,
                                                std::string_view finalText, bool wasCancelled, EntryKind kind,
                                                const std::optional<std::string>& replaces) {
  if (!keeps(bundleID)) return std::nullopt;
  const TimePoint now = Clock::shared().now();
  try {
    return queue_.sync(
        [&] { return logEntry(bundleID, appName, now, rawText, finalText, wasCancelled, kind, replaces); });
  } catch (const std::exception& e) {
    // Called from the queue itself, or while the store shuts down.
    log().error("Entry not recorded: {}", pub(e.what()));
    return std::nullopt;
  }
}

std::optional<std::string> SessionStore::logEntry(const std::optional<std::string>& bundleID,
                                                  const std::optional<std::string>& appName, TimePoint timestamp,
                                                  std::string_view rawText, std::string_view finalText,
                                                  bool wasCancelled, EntryKind kind,
                                                  const std::optional<std::string>& replaces) {
  if (!exec("BEGIN IMMEDIATE TRANSACTION;")) return std::nullopt;
  auto id = logEntryInTransaction(bundleID, appName, toUnixSeconds(timestamp), rawText, finalText, wasCancelled, kind,
                                  replaces);
  if (!id || !exec("COMMIT;")) {
    // Half an entry (a session without its entry, a closed session without
    // its successor) is worse than none.
    (void)db_->exec("ROLLBACK;");
    return std::nullopt;
  }
  NotificationCenter::shared().post(entryLoggedNotification);
  return id;
}

std::optional<std::string> SessionStore::logEntryInTransaction(const std::optional<std::string>& bundleID,
                                                               const std::optional<std::string>& appName, double t,
                                                               std::string_view rawText, std::string_view finalText,
                                                               bool wasCancelled, EntryKind kind,
                                                               const std::optional<std::string>& replaces) {
  auto sessionID = currentSession(bundleID, appName, t);
  if (!sessionID) {
    log().error("SQL error: {}", pub(sessionID.error().message));
    return std::nullopt;
  }
  std::string id = Uuid::generate();
  auto st = db_->prepare(insertEntry);
  SqliteStatus status =
      st ? firstFailure([&] { return st->bindText(1, id); }, [&] { return st->bindText(2, *sessionID); },
                        [&] { return st->bindDouble(3, t); }, [&] { return st->bindText(4, rawText); },
                        [&] { return st->bindText(5, finalText); },
                        [&] { return st->bindInt(6, wasCancelled ? 1 : 0); },
                        [&] { return st->bindText(7, toString(kind)); },
                        [&] { return bindOptionalText(*st, 8, replaces); }, [&] { return st->run(); })
         : SqliteStatus(st.error());
  if (!status) {
    log().error("SQL error: {}", pub(status.error().message));
    return std::nullopt;
  }
  return id;
}

SqliteResult<std::string> SessionStore::currentSession(const std::optional<std::string>& bundleID,
                                                       const std::optional<std::string>& appName, double t) {
  const double cutoff = t - sessionGap;
  auto st = db_->prepare(sessionLookup);
  if (!st) return st.error();
  if (auto bound =
          firstFailure([&] { return bindOptionalText(*st, 1, bundleID); }, [&] { return st->bindDouble(2, cutoff); });
      !bound) {
    return bound.error();
  }
  auto row = st->step();
  if (!row) return row.error();
  if (*row) {
    if (auto id = st->columnText(0)) return *id;
  }
  if (auto closed = closeStaleSessions(bundleID, cutoff); !closed) return closed.error();
  return openSession(bundleID, appName, t);
}

SqliteStatus SessionStore::closeStaleSessions(const std::optional<std::string>& bundleID, double cutoff) {
  auto st = db_->prepare(closeStale);
  if (!st) return st.error();
  return firstFailure([&] { return bindOptionalText(*st, 1, bundleID); }, [&] { return st->bindDouble(2, cutoff); },
                      [&] { return st->run(); });
}

SqliteResult<std::string> SessionStore::openSession(const std::optional<std::string>& bundleID,
                                                    const std::optional<std::string>& appName, double t) {
  std::string sid = Uuid::generate();
  auto st = db_->prepare(insertSession);
  if (!st) return st.error();
  auto status = firstFailure([&] { return st->bindText(1, sid); }, [&] { return st->bindDouble(2, t); },
                             [&] { return bindOptionalText(*st, 3, bundleID); },
                             [&] { return bindOptionalText(*st, 4, appName); }, [&] { return st->run(); });
  if (!status) return status.error();
  return sid;
}

// MARK: reads

std::vector<VSession> SessionStore::sessions(std::int32_t limit) {
  std::vector<VSession> result;
  if (!db_) return result;
  auto st = db_->prepare(
      "SELECT s.id, s.started_at, s.ended_at, s.app_bundle_id, s.app_display_name, "
      "s.summary, s.tags, COUNT(e.id) "
      "FROM sessions s LEFT JOIN transcript_entries e ON e.session_id = s.id "
      "GROUP BY s.id HAVING COUNT(e.id) > 0 "
      "ORDER BY COALESCE(MAX(e.timestamp), s.started_at) DESC LIMIT ?;");
  if (!st || !st->bindInt(1, limit)) return result;
  forEachRow(*st, [&] {
    auto bundleID = st->columnText(3);
    if (hides(bundleID)) return;
    result.push_back(VSession{.id = text(*st, 0),
                              .startedAt = date(*st, 1),
                              .endedAt = optionalDate(*st, 2),
                              .appBundleID = std::move(bundleID),
                              .appDisplayName = st->columnText(4),
                              .summary = st->columnText(5),
                              .tags = decodeTags(st->columnText(6)),
                              .entryCount = int32(*st, 7)});
  });
  return result;
}

std::vector<TranscriptEntry> SessionStore::entries(const std::string& sessionID) {
  std::vector<TranscriptEntry> result;
  if (!db_) return result;
  auto st = db_->prepare(
      "SELECT id, session_id, timestamp, raw_text, final_text, was_cancelled "
      "FROM transcript_entries WHERE session_id = ? ORDER BY timestamp ASC;");
  if (!st || !st->bindText(1, sessionID)) return result;
  forEachRow(*st, [&] {
    result.push_back(TranscriptEntry{.id = text(*st, 0),
                                     .sessionID = text(*st, 1),
                                     .timestamp = date(*st, 2),
                                     .rawText = text(*st, 3),
                                     .finalText = text(*st, 4),
                                     .wasCancelled = int32(*st, 5) != 0});
  });
  return result;
}

std::vector<TranscriptEntry> SessionStore::recentEntries(std::optional<TimePoint> since, std::optional<EntryKind> kind,
                                                         bool ascending, std::int32_t limit) {
  std::vector<TranscriptEntry> result;
  if (!db_) return result;
  std::string sql =
      "SELECT e.id, e.session_id, e.timestamp, e.raw_text, e.final_text, e.was_cancelled, "
      "COALESCE(s.app_display_name, s.app_bundle_id), e.replaces, s.app_bundle_id, e.kind "
      "FROM transcript_entries e LEFT JOIN sessions s ON s.id = e.session_id";
  std::vector<std::string> conditions;
  if (since) conditions.push_back("e.timestamp >= ?");
  // The kind is one of the enumeration's fixed words, never outside text.
  if (kind) conditions.push_back("e.kind = '" + std::string(toString(*kind)) + "'");
  for (size_t i = 0; i < conditions.size(); ++i) sql += (i == 0 ? " WHERE " : " AND ") + conditions[i];
  sql += std::string(" ORDER BY e.timestamp ") + (ascending ? "ASC" : "DESC") + " LIMIT ?;";

  auto st = db_->prepare(sql);
  if (!st) return result;
  int index = 1;
  if (since && !st->bindDouble(index++, toUnixSeconds(*since))) return result;
  if (!st->bindInt(index, limit)) return result;
  forEachRow(*st, [&] {
    auto bundleID = st->columnText(8);
    if (hides(bundleID)) return;
    result.push_back(TranscriptEntry{.id = text(*st, 0),
                                     .sessionID = text(*st, 1),
                                     .timestamp = date(*st, 2),
                                     .rawText = text(*st, 3),
                                     .finalText = text(*st, 4),
                                     .wasCancelled = int32(*st, 5) != 0,
                                     .appName = st->columnText(6),
                                     .replaces = st->columnText(7),
                                     .appBundleID = std::move(bundleID),
                                     .kind = sayloom::kind(*st, 9)});
  });
  return result;
}

std::vector<SessionStore::SearchHit> SessionStore::search(const std::vector<std::string>& terms,
                                                          const std::optional<std::string>& app,
                                                          std::optional<TimePoint> since,
                                                          std::optional<TimePoint> until,
                                                          const std::vector<EntryKind>& kinds, std::int32_t limit) {
  std::vector<SearchHit> result;
  if (!db_ || terms.empty()) return result;

  // A bound value: text, else a number of seconds.
  struct Value {
    std::optional<std::string> text;
    double seconds = 0;
  };
  std::vector<std::string> conditions;
  std::vector<Value> values;
  for (const auto& term : terms) {
    conditions.push_back("(e.final_text LIKE ? ESCAPE '\\' OR e.raw_text LIKE ? ESCAPE '\\')");
    std::string pattern = containsPattern(term);
    values.push_back({pattern});
    values.push_back({std::move(pattern)});
  }
  if (app) {
    conditions.push_back("(s.app_bundle_id = ? COLLATE NOCASE OR s.app_display_name = ? COLLATE NOCASE)");
    values.push_back({*app});
    values.push_back({*app});
  }
  if (since) {
    conditions.push_back("e.timestamp >= ?");
    values.push_back({std::nullopt, toUnixSeconds(*since)});
  }
  if (until) {
    conditions.push_back("e.timestamp <= ?");
    values.push_back({std::nullopt, toUnixSeconds(*until)});
  }
  if (!kinds.empty()) {
    std::string placeholders;
    for (EntryKind k : kinds) {
      placeholders += placeholders.empty() ? "?" : ",?";
      values.push_back({std::string(toString(k))});
    }
    conditions.push_back("e.kind IN (" + placeholders + ")");
  }

  std::string sql =
      "SELECT e.id, e.session_id, e.timestamp, e.raw_text, e.final_text, e.was_cancelled, "
      "s.started_at, s.ended_at, s.app_bundle_id, s.app_display_name, e.kind "
      "FROM transcript_entries e JOIN sessions s ON s.id = e.session_id WHERE ";
  for (size_t i = 0; i < conditions.size(); ++i) sql += (i == 0 ? "" : " AND ") + conditions[i];
  sql += "\nORDER BY e.timestamp DESC LIMIT ?;";

  auto st = db_->prepare(sql);
  if (!st) return result;
  int index = 1;
  for (const auto& value : values) {
    auto bound = value.text ? st->bindText(index, *value.text) : st->bindDouble(index, value.seconds);
    if (!bound) return result;
    ++index;
  }
  if (!st->bindInt(index, limit)) return result;

  forEachRow(*st, [&] {
    auto bundleID = st->columnText(8);
    if (hides(bundleID)) return;
    SearchHit hit;
    hit.entry = TranscriptEntry{.id = text(*st, 0),
                                .sessionID = text(*st, 1),
                                .timestamp = date(*st, 2),
                                .rawText = text(*st, 3),
                                .finalText = text(*st, 4),
                                .wasCancelled = int32(*st, 5) != 0,
                                .appBundleID = bundleID,
                                .kind = sayloom::kind(*st, 10)};
    hit.session = VSession{.id = hit.entry.sessionID,
                           .startedAt = date(*st, 6),
                           .endedAt = optionalDate(*st, 7),
                           .appBundleID = std::move(bundleID),
                           .appDisplayName = st->columnText(9)};
    result.push_back(std::move(hit));
  });
  return result;
}

// MARK: deletions

bool SessionStore::purge(std::int64_t days, TimePoint now) {
  if (days < 1) return true;
  try {
    return queue_.sync([&] {
      if (!db_) return reportNotOpen();
      // Bound as a REAL, so the cut-off compares exactly and no locale can change how it is written.
      const double cutoff = toUnixSeconds(now) - static_cast<double>(days) * 86400.0;
      auto st = db_->prepare("DELETE FROM transcript_entries WHERE timestamp < ?;");
      SqliteStatus status = st ? firstFailure([&] { return st->bindDouble(1, cutoff); }, [&] { return st->run(); })
                               : SqliteStatus(st.error());
      if (!status) log().error("SQL error: {}", pub(status.error().message));
      const bool sessionsPurged =
          exec("DELETE FROM sessions WHERE id NOT IN (SELECT DISTINCT session_id FROM transcript_entries);");
      return status.ok() && sessionsPurged;
    });
  } catch (const std::exception& e) {
    log().error("Purge not run: {}", pub(e.what()));
    return false;
  }
}

bool SessionStore::deleteAll() {
  bool ok = exec("DELETE FROM transcript_entries;");
  ok = exec("DELETE FROM sessions;") && ok;
  ok = checkpoint() && ok;
  ok = exec("VACUUM;") && ok;
  // In WAL mode the vacuumed file is written through the log: move it into
  // the file too, so the old pages are gone from disk and the log is empty.
  ok = checkpoint() && ok;
  return ok;
}

bool SessionStore::checkpoint() {
  if (!db_) return reportNotOpen();
  auto st = db_->prepare("PRAGMA wal_checkpoint(TRUNCATE);");
  if (!st) {
    log().error("SQL error: {}", pub(st.error().message));
    return false;
  }
  auto row = st->step();
  if (!row) {
    log().error("SQL error: {}", pub(row.error().message));
    return false;
  }
  // The pragma succeeds even when a reader of another connection holds the
  // log; its first column says so, and the old pages then stay in the file.
  if (*row && st->columnInt64(0) != 0) {
    log().error("SQL error: {}", pub("checkpoint blocked by another connection"));
    return false;
  }
  return true;
}

bool SessionStore::deleteSession(const std::string& id) {
  if (!db_) return reportNotOpen();
  bool ok = true;
  for (const char* sql :
       {"DELETE FROM transcript_entries WHERE session_id = ?;", "DELETE FROM sessions WHERE id = ?;"}) {
    auto st = db_->prepare(sql);
    SqliteStatus status =
        st ? firstFailure([&] { return st->bindText(1, id); }, [&] { return st->run(); }) : SqliteStatus(st.error());
    if (!status) {
      log().error("SQL error: {}", pub(status.error().message));
      ok = false;
    }
  }
  return ok;
}

}  // namespace sayloom
