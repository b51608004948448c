#include "history/SessionStore.h"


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
  auto opened = SqliteDatabase::openPrivate(dbPath_);
  if (!opened) {
    log().error("Failed to open database at {}: {}", pub(dbPath_.string()), pub(opened.error().message));
    return;
  }
  db_.emplace(std::move(*opened));
  createSchema();
  log().info("Opened at {}", pub(dbPath_.string()));
}

SessionStore::~SessionStore() = default;

bool SessionStore::exec(std::string_view sql) {
  if (!db_) return reportNotOpen();
  auto status = db_->exec(sql);
  if (!status) log().error("SQL error: {}", pub(status.error().message));
  return status.ok();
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
  bool found = false;
  (void)db_->query("SELECT name FROM pragma_table_info(?);", {table}, [&](const SqliteStatement& st) {
    if (st.columnText(0) == std::optional<std::string>(column)) found = true;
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
  SqliteStatus status = db_->run(insertEntry, {id, *sessionID, t, rawText, finalText, wasCancelled,
                                               std::string_view(toString(kind)), replaces});
  if (!status) {
    log().error("SQL error: {}", pub(status.error().message));
    return std::nullopt;
  }
  return id;
}

SqliteResult<std::string> SessionStore::currentSession(const std::optional<std::string>& bundleID,
                                                       const std::optional<std::string>& appName, double t) {
  const double cutoff = t - sessionGap;
  std::optional<std::string> found;
  auto looked = db_->query(sessionLookup, {bundleID, cutoff},
                           [&](const SqliteStatement& st) { found = found ? found : st.columnText(0); });
  if (!looked) return looked.error();
  if (found) return *found;
  if (auto closed = closeStaleSessions(bundleID, cutoff); !closed) return closed.error();
  return openSession(bundleID, appName, t);
}

SqliteStatus SessionStore::closeStaleSessions(const std::optional<std::string>& bundleID, double cutoff) {
  return db_->run(closeStale, {bundleID, cutoff});
}

SqliteResult<std::string> SessionStore::openSession(const std::optional<std::string>& bundleID,
                                                    const std::optional<std::string>& appName, double t) {
  std::string sid = Uuid::generate();
  if (auto status = db_->run(insertSession, {sid, t, bundleID, appName}); !status) return status.error();
  return sid;
}

// MARK: reads

std::vector<VSession> SessionStore::sessions(std::int32_t limit) {
  std::vector<VSession> result;
  if (!db_) return result;
  (void)db_->query(
      "SELECT s.id, s.started_at, s.ended_at, s.app_bundle_id, s.app_display_name, "
      "s.summary, s.tags, COUNT(e.id) "
      "FROM sessions s LEFT JOIN transcript_entries e ON e.session_id = s.id "
      "GROUP BY s.id HAVING COUNT(e.id) > 0 "
      "ORDER BY COALESCE(MAX(e.timestamp), s.started_at) DESC LIMIT ?;",
      {limit}, [&](const SqliteStatement& st) {
        auto bundleID = st.columnText(3);
        if (hides(bundleID)) return;
        result.push_back(VSession{.id = text(st, 0),
                                  .startedAt = date(st, 1),
                                  .endedAt = optionalDate(st, 2),
                                  .appBundleID = std::move(bundleID),
                                  .appDisplayName = st.columnText(4),
                                  .summary = st.columnText(5),
                                  .tags = decodeTags(st.columnText(6)),
                                  .entryCount = int32(st, 7)});
      });
  return result;
}

std::vector<TranscriptEntry> SessionStore::entries(const std::string& sessionID) {
  std::vector<TranscriptEntry> result;
  if (!db_) return result;
  (void)db_->query(
      "SELECT id, session_id, timestamp, raw_text, final_text, was_cancelled "
      "FROM transcript_entries WHERE session_id = ? ORDER BY timestamp ASC;",
      {sessionID}, [&](const SqliteStatement& st) {
        result.push_back(TranscriptEntry{.id = text(st, 0),
                                         .sessionID = text(st, 1),
                                         .timestamp = date(st, 2),
                                         .rawText = text(st, 3),
                                         .finalText = text(st, 4),
                                         .wasCancelled = int32(st, 5) != 0});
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

  std::vector<SqliteValue> values;
  if (since) values.emplace_back(toUnixSeconds(*since));
  values.emplace_back(limit);
  (void)db_->query(sql, values, [&](const SqliteStatement& st) {
    auto bundleID = st.columnText(8);
    if (hides(bundleID)) return;
    result.push_back(TranscriptEntry{.id = text(st, 0),
                                     .sessionID = text(st, 1),
                                     .timestamp = date(st, 2),
                                     .rawText = text(st, 3),
                                     .finalText = text(st, 4),
                                     .wasCancelled = int32(st, 5) != 0,
                                     .appName = st.columnText(6),
                                     .replaces = st.columnText(7),
                                     .appBundleID = std::move(bundleID),
                                     .kind = sayloom::kind(st, 9)});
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

  // The patterns and kind names live here, beside the values that view them.
  std::vector<std::string> texts;
  texts.reserve(terms.size() + kinds.size());
  std::vector<std::string> conditions;
  std::vector<SqliteValue> values;
  for (const auto& term : terms) {
    conditions.push_back("(e.final_text LIKE ? ESCAPE '\\' OR e.raw_text LIKE ? ESCAPE '\\')");
    const std::string& pattern = texts.emplace_back(containsPattern(term));
    values.emplace_back(pattern);
    values.emplace_back(pattern);
  }
  if (app) {
    conditions.push_back("(s.app_bundle_id = ? COLLATE NOCASE OR s.app_display_name = ? COLLATE NOCASE)");
    values.emplace_back(*app);
    values.emplace_back(*app);
  }
  if (since) {
    conditions.push_back("e.timestamp >= ?");
    values.emplace_back(toUnixSeconds(*since));
  }
  if (until) {
    conditions.push_back("e.timestamp <= ?");
    values.emplace_back(toUnixSeconds(*until));
  }
  if (!kinds.empty()) {
    std::string placeholders;
    for (EntryKind k : kinds) {
      placeholders += placeholders.empty() ? "?" : ",?";
      values.emplace_back(std::string_view(toString(k)));
    }
    conditions.push_back("e.kind IN (" + placeholders + ")");
  }
  values.emplace_back(limit);

  std::string sql =
      "SELECT e.id, e.session_id, e.timestamp, e.raw_text, e.final_text, e.was_cancelled, "
      "s.started_at, s.ended_at, s.app_bundle_id, s.app_display_name, e.kind "
      "FROM transcript_entries e JOIN sessions s ON s.id = e.session_id WHERE ";
  for (size_t i = 0; i < conditions.size(); ++i) sql += (i == 0 ? "" : " AND ") + conditions[i];
  sql += "\nORDER BY e.timestamp DESC LIMIT ?;";

  (void)db_->query(sql, values, [&](const SqliteStatement& st) {
    auto bundleID = st.columnText(8);
    if (hides(bundleID)) return;
    SearchHit hit;
    hit.entry = TranscriptEntry{.id = text(st, 0),
                                .sessionID = text(st, 1),
                                .timestamp = date(st, 2),
                                .rawText = text(st, 3),
                                .finalText = text(st, 4),
                                .wasCancelled = int32(st, 5) != 0,
                                .appBundleID = bundleID,
                                .kind = sayloom::kind(st, 10)};
    hit.session = VSession{.id = hit.entry.sessionID,
                           .startedAt = date(st, 6),
                           .endedAt = optionalDate(st, 7),
                           .appBundleID = std::move(bundleID),
                           .appDisplayName = st.columnText(9)};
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
      SqliteStatus status = db_->run("DELETE FROM transcript_entries WHERE timestamp < ?;", {cutoff});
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
    SqliteStatus status = db_->run(sql, {id});
    if (!status) {
      log().error("SQL error: {}", pub(status.error().message));
      ok = false;
    }
  }
  return ok;
}

}  // namespace sayloom
