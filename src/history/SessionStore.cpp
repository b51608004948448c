#include "history/SessionStore.h"


#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <map>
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
#include "platform/text/Text.h"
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

// The search index. Each text is indexed with two U+0001 after it, so that
// every character, the last two too, starts a trigram: a term of one or two
// characters is then found through the trigrams that begin with it. The
// index is contentless (it stores no text to read back, only trigrams), so
// the triggers hand it the same values on insert and on delete.
//
// Entries up to `filled` and above `boundary` are indexed; the fill of an
// older file indexes the rest in order while the triggers keep both ends.
#define SAYLOOM_INDEXED(row) "(" row ".rowid <= (SELECT filled FROM transcript_search_state) OR " row \
  ".rowid > (SELECT boundary FROM transcript_search_state))"
#define SAYLOOM_VALUES(row) row ".rowid, " row ".final_text || char(1, 1), " row ".raw_text || char(1, 1)"

constexpr const char* createSearchTables =
    "CREATE VIRTUAL TABLE IF NOT EXISTS transcript_search USING fts5("
    "final_text, raw_text, content='', detail=none, tokenize='trigram case_sensitive 0');"
    "CREATE TABLE IF NOT EXISTS transcript_search_state ("
    "id INTEGER PRIMARY KEY CHECK (id = 1), filled INTEGER NOT NULL, boundary INTEGER NOT NULL);"
    "INSERT OR IGNORE INTO transcript_search_state (id, filled, boundary) "
    "SELECT 1, 0, COALESCE(MAX(rowid), 0) FROM transcript_entries;"
    "CREATE TRIGGER IF NOT EXISTS transcript_search_insert AFTER INSERT ON transcript_entries "
    "WHEN " SAYLOOM_INDEXED("new") " BEGIN "
    "INSERT INTO transcript_search (rowid, final_text, raw_text) VALUES (" SAYLOOM_VALUES("new") "); END;"
    "CREATE TRIGGER IF NOT EXISTS transcript_search_update AFTER UPDATE OF final_text, raw_text "
    "ON transcript_entries BEGIN "
    "INSERT INTO transcript_search (transcript_search, rowid, final_text, raw_text) "
    "SELECT 'delete', " SAYLOOM_VALUES("old") " WHERE " SAYLOOM_INDEXED("old") ";"
    "INSERT INTO transcript_search (rowid, final_text, raw_text) "
    "SELECT " SAYLOOM_VALUES("new") " WHERE " SAYLOOM_INDEXED("new") "; END;";

constexpr const char* createDeleteTrigger =
    "CREATE TRIGGER IF NOT EXISTS transcript_search_delete AFTER DELETE ON transcript_entries "
    "WHEN " SAYLOOM_INDEXED("old") " BEGIN "
    "INSERT INTO transcript_search (transcript_search, rowid, final_text, raw_text) "
    "VALUES ('delete', " SAYLOOM_VALUES("old") "); END;";

constexpr const char* fillChunk =
    "INSERT INTO transcript_search (rowid, final_text, raw_text) "
    "SELECT " SAYLOOM_VALUES("e") " FROM transcript_entries e WHERE e.rowid > ?1 AND e.rowid <= ?2;";

#undef SAYLOOM_INDEXED
#undef SAYLOOM_VALUES

// Rows indexed per step of a fill, and pages rewritten per step of a merge:
// each step is a few milliseconds, so dictations wait no longer than that.
constexpr std::int64_t fillChunkRows = 2000;
constexpr int mergeChunkPages = 64;
// The newest-first scan stops at the limit: with C candidates among N
// entries it reads about limit * N / C rows, each about a fifth of the cost
// of a candidate (read by rowid, then sorted). The index wins while
// 5 * C * C < limit * N.
std::int64_t candidateBudget(std::int64_t entries, std::int32_t limit) {
  const double wanted = limit > 0 ? static_cast<double>(limit) : static_cast<double>(entries);
  const auto budget = static_cast<std::int64_t>(std::sqrt(wanted * static_cast<double>(entries) / 5.0));
  return std::clamp<std::int64_t>(budget, 100, 50'000);
}
// A short term that begins more trigrams than this is too common to narrow.
constexpr int maxShortTermTrigrams = 400;
// Nor one that begins more than an eighth of the candidate budget: the
// index's OR over that many trigrams costs more than the scan it would save
// (a common two-character Chinese word in 10,000 entries begins ~150, while
// a rare one in 1,000,000 may begin a few hundred and still saves the scan).
int shortTermTrigramLimit(std::int64_t budget) {
  return static_cast<int>(std::min<std::int64_t>(maxShortTermTrigrams, budget / 8));
}
// Candidates read before their density is judged.
constexpr std::int64_t candidateSample = 256;

// A string of FTS5 query syntax that stands for `text` itself.
std::string quotedForMatch(std::string_view text) {
  std::string quoted = "\"";
  for (char ch : text) {
    if (ch == '"') quoted += '"';
    quoted += ch;
  }
  quoted += '"';
  return quoted;
}

// Characters that have no case, or ASCII ones (the index folds those as we
// do): for these the index's folded trigrams can be looked up by prefix.
bool foldsPlainly(UChar32 c) {
  if (c < 0x80) return c >= 0x20;
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x3FFFF);
}

// Unix seconds as a time point; values a time point cannot hold are clamped.
// Taken to the nearest microsecond: today's seconds in a double are about
// 240 ns apart, so a time written to the microsecond reads back as it was
// rather than a little under. The reading never goes down as the stored value
// goes up, which is what lets bounds be matched exactly (`firstAtOrAfter`).
TimePoint fromUnixSeconds(double seconds) {
  constexpr double limit = 9.0e9;  // about 285 years either side of 1970
  if (!std::isfinite(seconds)) seconds = 0;
  seconds = std::clamp(seconds, -limit, limit);
  return TimePoint(std::chrono::microseconds(std::llround(seconds * 1e6)));
}

double toUnixSeconds(TimePoint date) { return std::chrono::duration<double>(date.time_since_epoch()).count(); }

// Doubles as integers in the same order, so the ones between two can be halved.
std::int64_t orderKey(double value) {
  const auto bits = std::bit_cast<std::int64_t>(value);
  return bits < 0 ? std::numeric_limits<std::int64_t>::min() - bits : bits;
}

double fromOrderKey(std::int64_t key) {
  return std::bit_cast<double>(key < 0 ? std::numeric_limits<std::int64_t>::min() - key : key);
}

// The smallest stored value that reads back at or after `bound`. Comparing the
// column against it selects exactly the rows whose time, as read and shown,
// is at or after the bound, so a row's own time handed back finds the row.
double firstAtOrAfter(TimePoint bound) {
  const double guess = toUnixSeconds(bound);
  std::int64_t below = orderKey(guess - 1e-3);
  std::int64_t above = orderKey(guess + 1e-3);
  if (fromUnixSeconds(fromOrderKey(below)) >= bound || fromUnixSeconds(fromOrderKey(above)) < bound) {
    return guess;  // beyond the times the store can hold
  }
  while (above - below > 1) {
    const auto middle = below + static_cast<std::int64_t>((static_cast<std::uint64_t>(above) -
                                                           static_cast<std::uint64_t>(below)) / 2);
    (fromUnixSeconds(fromOrderKey(middle)) >= bound ? above : below) = middle;
  }
  return fromOrderKey(above);
}

// The largest stored value that reads back at or before `bound`.
double lastAtOrBefore(TimePoint bound) {
  return std::nextafter(firstAtOrAfter(bound + TimePoint::duration(1)), -std::numeric_limits<double>::infinity());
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
// Never destroyed at exit: work on other threads (the global queue's) may
// still be reading the history then.
std::unique_ptr<SessionStore>& sharedStore = *new std::unique_ptr<SessionStore>;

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

SessionStore::~SessionStore() { closing_ = true; }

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
  createSearchIndex();
}

void SessionStore::createSearchIndex() {
  // One transaction: the triggers never exist without the index and its state.
  if (!exec("BEGIN IMMEDIATE TRANSACTION;")) return;
  if (auto created = db_->exec(createSearchTables); !created || !exec(createDeleteTrigger)) {
    if (!created) log().error("Search index not made: {}", pub(created.error().message));
    (void)db_->exec("ROLLBACK;");
    return;
  }
  if (!exec("COMMIT;")) {
    (void)db_->exec("ROLLBACK;");
    return;
  }
  // Per connection: the index's list of trigrams, for terms shorter than one.
  if (!exec("CREATE VIRTUAL TABLE IF NOT EXISTS temp.transcript_search_terms "
            "USING fts5vocab(main, transcript_search, row);")) {
    return;
  }
  searchIndexReady_ = true;
  readSearchIndexState();
  if (!searchIndexComplete_) fillSearchIndexSoon();
}

void SessionStore::readSearchIndexState() {
  searchIndexComplete_ = false;
  (void)db_->query("SELECT filled >= boundary FROM transcript_search_state WHERE id = 1;", {},
                   [&](const SqliteStatement& st) { searchIndexComplete_ = st.columnInt64(0) != 0; });
}

void SessionStore::fillSearchIndexSoon() {
  if (fillScheduled_) return;
  fillScheduled_ = true;
  log().info("Filling the search index");
  struct Step {
    SessionStore* store;
    void operator()() const {
      if (store->closing_) return;
      if (store->fillSearchIndexChunk()) {
        store->queue_.async(*this);
      } else {
        store->fillScheduled_ = false;
      }
    }
  };
  queue_.async(Step{this});
}

bool SessionStore::fillSearchIndexChunk() {
  if (!db_ || !searchIndexReady_) return false;
  if (!exec("BEGIN IMMEDIATE TRANSACTION;")) return false;
  std::int64_t filled = 0, boundary = 0;
  auto status = db_->query("SELECT filled, boundary FROM transcript_search_state WHERE id = 1;", {},
                           [&](const SqliteStatement& st) {
                             filled = st.columnInt64(0);
                             boundary = st.columnInt64(1);
                           });
  const std::int64_t upTo = std::min(boundary, filled + fillChunkRows);
  if (status && filled < boundary) status = db_->run(fillChunk, {filled, upTo});
  if (status && filled < boundary) {
    status = db_->run("UPDATE transcript_search_state SET filled = ? WHERE id = 1;", {upTo});
  }
  if (status) status = db_->exec("COMMIT;");
  if (!status) {
    (void)db_->exec("ROLLBACK;");
    log().error("SQL error: {}", pub(status.error().message));
    return false;  // tried again at the next open
  }
  searchIndexComplete_ = upTo >= boundary;
  if (searchIndexComplete_) log().info("Search index filled");
  return !searchIndexComplete_;
}

void SessionStore::mergeSearchIndexSoon() {
  if (!searchIndexReady_ || mergeScheduled_) return;
  mergeScheduled_ = true;
  // Deleted entries stay in the index as markers beside their trigrams until
  // its segments are merged into one: merge in small steps, between dictations.
  struct Step {
    SessionStore* store;
    void operator()() const {
      if (store->closing_) return;
      auto& db = *store->db_;
      const std::int64_t before = db.totalChanges();
      auto merged =
          db.run("INSERT INTO transcript_search (transcript_search, rank) VALUES ('merge', ?);", {-mergeChunkPages});
      // A step that found nothing to merge changes fewer than two rows.
      if (merged && db.totalChanges() - before >= 2) {
        store->queue_.async(*this);
        return;
      }
      if (!merged) log().error("SQL error: {}", pub(merged.error().message));
      store->mergeScheduled_ = false;
    }
  };
  queue_.async(Step{this});
}

bool SessionStore::searchIndexMatchesEntries() {
  bool matches = false;
  auto status = db_->query(
      "SELECT (SELECT COUNT(*) FROM transcript_entries) = (SELECT COUNT(*) FROM transcript_search) "
      "AND NOT EXISTS (SELECT 1 FROM transcript_entries WHERE rowid NOT IN (SELECT rowid FROM transcript_search));",
      {}, [&](const SqliteStatement& st) { matches = st.columnInt64(0) != 0; });
  return status && matches;
}

bool SessionStore::rebuildSearchIndex() {
  log().error("Search index out of step with the entries: rebuilding it");
  searchIndexComplete_ = false;
  if (!exec("BEGIN IMMEDIATE TRANSACTION;")) return false;
  auto status = db_->exec(
      "INSERT INTO transcript_search (transcript_search) VALUES ('delete-all');"
      "UPDATE transcript_search_state SET filled = 0, boundary = (SELECT COALESCE(MAX(rowid), 0) "
      "FROM transcript_entries) WHERE id = 1;");
  if (status) status = db_->exec("COMMIT;");
  if (!status) {
    (void)db_->exec("ROLLBACK;");
    log().error("SQL error: {}", pub(status.error().message));
    return false;
  }
  readSearchIndexState();
  if (!searchIndexComplete_) fillSearchIndexSoon();
  return true;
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
  return readRecent(since, kind, ascending, limit).entries;
}

SessionStore::RecentRead SessionStore::readRecent(std::optional<TimePoint> since, std::optional<EntryKind> kind,
                                                  bool ascending, std::int32_t limit) {
  RecentRead read;
  auto& result = read.entries;
  if (!db_) return read;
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
  if (since) values.emplace_back(firstAtOrAfter(*since));
  values.emplace_back(limit);
  // Judged once per application in a read: long histories hold few of them.
  std::map<std::optional<std::string>, bool> hidden;
  (void)db_->query(sql, values, [&](const SqliteStatement& st) {
    ++read.rowsRead;
    read.lastRead = date(st, 2);
    auto bundleID = st.columnText(8);
    auto judged = hidden.find(bundleID);
    if (judged == hidden.end()) judged = hidden.emplace(bundleID, hides(bundleID)).first;
    if (judged->second) return;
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
  return read;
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
    values.emplace_back(firstAtOrAfter(*since));
  }
  if (until) {
    conditions.push_back("e.timestamp <= ?");
    values.emplace_back(lastAtOrBefore(*until));
  }
  if (!kinds.empty()) {
    std::string placeholders;
    for (EntryKind k : kinds) {
      placeholders += placeholders.empty() ? "?" : ",?";
      values.emplace_back(std::string_view(toString(k)));
    }
    conditions.push_back("e.kind IN (" + placeholders + ")");
  }
  // The index only narrows the rows the statement looks at; it decides.
  std::optional<std::string> candidates;
  if (searchIndexUsed_ && searchIndexReady_ && searchIndexComplete_) candidates = searchCandidates(terms, limit);
  if (candidates) {
    conditions.push_back("e.rowid IN (SELECT value FROM json_each(?))");
    values.emplace_back(*candidates);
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

std::optional<std::string> SessionStore::searchCandidates(const std::vector<std::string>& terms,
                                                          std::int32_t limit) {
  std::int64_t entries = 0;
  (void)db_->query("SELECT MAX(rowid) FROM transcript_entries;", {},
                   [&](const SqliteStatement& st) { entries = st.columnInt64(0); });
  const std::int64_t budget = candidateBudget(entries, limit);
  std::string match;
  for (const auto& term : terms) {
    // Terms the index might read otherwise than the statement are left to the statement.
    if (!Text::isValidUtf8(term) || term.find('\0') != std::string::npos || term.find('\1') != std::string::npos) {
      continue;
    }
    std::vector<size_t> starts;
    Text::forEachScalar(term, [&](UChar32, size_t from, size_t) { starts.push_back(from); });
    starts.push_back(term.size());
    std::string clause;
    if (starts.size() > 3) {
      // Trigrams side by side, and the last three characters: fewer lists to intersect.
      const size_t characters = starts.size() - 1;
      for (size_t i = 0; i < characters; i += 3) {
        const size_t first = std::min(i, characters - 3);
        if (!clause.empty()) clause += " AND ";
        clause += quotedForMatch(std::string_view(term).substr(starts[first], starts[first + 3] - starts[first]));
      }
    } else if (auto alternatives = shortTermAlternatives(term, budget)) {
      if (alternatives->empty()) return std::string("[]");  // no entry holds the term
      clause = std::move(*alternatives);
    } else {
      continue;
    }
    match += (match.empty() ? "(" : " AND (") + clause + ")";
  }
  if (match.empty()) return std::nullopt;

  std::string rowids = "[";
  std::int64_t count = 0;
  bool tooMany = false;
  auto status = db_->query(
      "SELECT rowid FROM transcript_search WHERE transcript_search MATCH ?;", {match},
      [&](const SqliteStatement& st) {
        const std::int64_t rowid = st.columnInt64(0);
        if (count++ > 0) rowids += ',';
        rowids += std::to_string(rowid);
        // Candidates come in rowid order: how far the first few reach tells
        // how many there are, without reading them all.
        if (count == candidateSample && rowid > 0 && count * entries / rowid > budget) tooMany = true;
        if (count > budget) tooMany = true;
        return !tooMany;
      });
  if (!status) {
    log().error("SQL error: {}", pub(status.error().message));
    return std::nullopt;
  }
  if (tooMany) return std::nullopt;
  return rowids + "]";
}

std::optional<std::string> SessionStore::shortTermAlternatives(std::string_view term, std::int64_t budget) {
  std::string prefix;
  bool plain = true;
  Text::forEachScalar(term, [&](UChar32 c, size_t from, size_t to) {
    plain = plain && foldsPlainly(c);
    prefix += term.substr(from, to - from);
    if (c >= 'A' && c <= 'Z') prefix.back() = static_cast<char>(c - 'A' + 'a');
  });
  if (!plain) return std::nullopt;
  // Every trigram that begins with the term: above the last scalar UTF-8 can hold.
  const std::string end = prefix + "\xF4\x90";
  std::string alternatives;
  int count = 0;
  std::int64_t entries = 0;
  const int trigramLimit = shortTermTrigramLimit(budget);
  auto status = db_->query("SELECT term, doc FROM temp.transcript_search_terms WHERE term >= ? AND term < ?;",
                           {prefix, end}, [&](const SqliteStatement& st) {
                             if (count++ > 0) alternatives += " OR ";
                             alternatives += quotedForMatch(st.columnText(0).value_or(""));
                             entries += st.columnInt64(1);
                             // A common term: leave it to the scan, which soon finds enough.
                             return count <= trigramLimit && entries <= budget;
                           });
  if (!status || count > trigramLimit || entries > budget) return std::nullopt;
  return alternatives;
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
      mergeSearchIndexSoon();
      return status.ok() && sessionsPurged;
    });
  } catch (const std::exception& e) {
    log().error("Purge not run: {}", pub(e.what()));
    return false;
  }
}

bool SessionStore::deleteAll() {
  if (!db_) return reportNotOpen();
  bool ok = true;
  if (searchIndexReady_) {
    // Deleting row by row through the trigger is slow and leaves trigrams
    // behind: empty the index at once instead, all in one transaction.
    ok = exec("BEGIN IMMEDIATE TRANSACTION;");
    ok = ok && exec("DROP TRIGGER IF EXISTS transcript_search_delete;") &&
         exec("DELETE FROM transcript_entries;") && exec("DELETE FROM sessions;") &&
         exec("INSERT INTO transcript_search (transcript_search) VALUES ('delete-all');") &&
         exec("UPDATE transcript_search_state SET filled = 0, boundary = 0 WHERE id = 1;") &&
         exec(createDeleteTrigger) && exec("COMMIT;");
    if (!ok) (void)db_->exec("ROLLBACK;");
    readSearchIndexState();
  } else {
    ok = exec("DELETE FROM transcript_entries;");
    ok = exec("DELETE FROM sessions;") && ok;
  }
  ok = checkpoint() && ok;
  ok = exec("VACUUM;") && ok;
  // In WAL mode the vacuumed file is written through the log: move it into
  // the file too, so the old pages are gone from disk and the log is empty.
  ok = checkpoint() && ok;
  // VACUUM may renumber the rows of a table without an integer key.
  if (searchIndexReady_ && !searchIndexMatchesEntries()) ok = rebuildSearchIndex() && ok;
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
  mergeSearchIndexSoon();
  return ok;
}

}  // namespace sayloom
