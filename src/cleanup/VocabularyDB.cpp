/*
 * Keeps learned correction pairs in an SQLite table and applies them to transcripts. Opening
 * creates and migrates the table, imports a legacy JSON dictionary once into an empty table, and
 * deletes oversized rows. Every write runs under dbLock_ and then patches a sorted, shared rule
 * list and drops the top-terms cache, or clears all caches when patching is not possible. apply()
 * takes a snapshot of that list, skips rules whose folded original cannot occur, and runs one
 * cached case-insensitive regex per remaining rule, longest original first. Where both locks are
 * taken, dbLock_ is taken before cacheLock_, and nested calls such as learn inside learnEdit lock
 * dbLock_ again on the same thread.
 */
#include "cleanup/VocabularyDB.h"


#include <algorithm>
#include <bitset>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>

#include "cleanup/EditLearning.h"
#include "cleanup/VocabularyMatch.h"
#include "platform/store/Defaults.h"
#include "platform/store/Files.h"
#include "platform/text/IcuString.h"
#include "platform/dispatch/Log.h"
#include "platform/store/Paths.h"
#include "platform/text/Regex.h"
#include "platform/text/Text.h"

namespace sayloom {
namespace fs = std::filesystem;
namespace {

// Built on first use and shared by every call.
const Logger& log() {
  static const Logger logger("VocabDB");
  return logger;
}

// UNIQUE(original, corrected) is the conflict target of both upserts below; learned_at is not
// created here but added by the ALTER in open().
constexpr const char* createSchema =
    "CREATE TABLE IF NOT EXISTS corrections ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "original TEXT NOT NULL, "
    "corrected TEXT NOT NULL, "
    "frequency INTEGER DEFAULT 1, "
    "confidence REAL DEFAULT 1.0, "
    "source TEXT DEFAULT 'manual', "
    "created_at REAL DEFAULT (strftime('%s','now')), "
    "last_used REAL DEFAULT (strftime('%s','now')), "
    "UNIQUE(original, corrected));"
    "CREATE INDEX IF NOT EXISTS idx_original ON corrections(original);"
    "CREATE INDEX IF NOT EXISTS idx_frequency ON corrections(frequency DESC);";

// Parameters in order: original, corrected, confidence, source, confidence again for MAX, and
// whether to stamp learned_at. A new row starts at frequency 1. A repeat adds one, and its source
// is replaced only by 'manual' or 'user', so a row with frequency 3 and source 'usage' learned
// again as 'manual' becomes 4 and 'manual'.
constexpr const char* learnUpsert =
    "INSERT INTO corrections (original, corrected, frequency, confidence, source, last_used, learned_at) "
    "VALUES (?, ?, 1, ?, ?, strftime('%s','now'), strftime('%s','now')) "
    "ON CONFLICT(original, corrected) DO UPDATE SET "
    "frequency = frequency + 1, "
    "confidence = MAX(confidence, ?), "
    "last_used = strftime('%s','now'), "
    "learned_at = CASE WHEN ? THEN strftime('%s','now') ELSE learned_at END, "
    "source = CASE WHEN excluded.source IN ('manual', 'user') THEN excluded.source ELSE source END";

// Parameters: original, corrected, frequency, source, created_at, last_used, learned_at. On
// conflict the larger count and later learned_at win (local 5 against incoming 3 stays 5), a NULL
// learned_at counts as 0, and created_at and last_used stay as they are.
constexpr const char* importUpsert =
    "INSERT INTO corrections (original, corrected, frequency, source, created_at, last_used, learned_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT(original, corrected) DO UPDATE SET "
    "frequency = MAX(frequency, excluded.frequency), "
    "learned_at = MAX(COALESCE(learned_at, 0), excluded.learned_at), "
    "source = CASE WHEN excluded.source IN ('manual', 'user') THEN excluded.source ELSE source END";

// The unique pair means at most one row goes; a pair that is not stored deletes nothing and still
// succeeds.
constexpr const char* deletePair = "DELETE FROM corrections WHERE original = ? AND corrected = ?";

// The row as the database holds it once an upsert is done, for the cache.
constexpr const char* returningRow = " RETURNING id, original, corrected, frequency";

// Imports larger than this reload the cache instead of changing it row by row.
constexpr std::size_t maxRowsCachedInPlace = 256;

// Unix seconds as a time point; values a time point cannot hold are clamped.
TimePoint fromUnixSeconds(double seconds) {
  constexpr double limit = 9.0e9;  // about 285 years either side of 1970
  // NaN and infinities become the epoch itself.
  if (!std::isfinite(seconds)) seconds = 0;
  seconds = std::clamp(seconds, -limit, limit);
  // duration_cast truncates toward zero, dropping sub-tick fractions.
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double>(seconds)));
}

// Keeps fractional seconds, as stored in the REAL columns.
double toUnixSeconds(TimePoint date) { return std::chrono::duration<double>(date.time_since_epoch()).count(); }

// Counts outside 32 bits are pinned to the ends, so 5,000,000,000 is bound as 2,147,483,647.
std::int32_t clampedTo32Bits(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

bool isAscii(std::string_view s) {
  // An empty string counts as ASCII.
  return std::all_of(s.begin(), s.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
}

// Characters of ASCII text: one per byte, CR LF being one.
size_t asciiLength(std::string_view s) {
  size_t length = s.size();
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    // Example: "a\r\nb" is 4 bytes but 3 characters.
    if (s[i] == '\r' && s[i + 1] == '\n') --length;
  }
  return length;
}

// Full Unicode case folding: what "ignoring case" compares.
std::string folded(std::string_view s) {
  // For ASCII only A–Z change, so the folded text keeps its byte length.
  if (isAscii(s)) {
    std::string lower(s);
    for (char& ch : lower) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return lower;
  }
  // Full folding can change the length, as German sharp s folds to "ss".
  icu::UnicodeString u = icustring::toUnicode(s);
  u.foldCase(U_FOLD_CASE_DEFAULT);
  return icustring::toUtf8(u);
}

std::uint32_t gramAt(const std::string& s, size_t i) {
  std::uint32_t gram;
  // Callers keep i + 4 within the string; memcpy reads the 4 bytes without an aligned load, in
  // host byte order.
  std::memcpy(&gram, s.data() + i, sizeof gram);
  return gram;
}

// A quick, conservative test of whether a text can contain an original
// ignoring case: anything that matches ignoring case is a substring of the
// folded text. Spares running thousands of expressions on every dictation.
class FoldedText {
 public:
  explicit FoldedText(std::string_view text) : folded_(folded(text)) {
    // Every 4-byte window of the folded text is recorded; a text shorter than 4 bytes sets no bit.
    for (size_t i = 0; i + sizeof(std::uint32_t) <= folded_.size(); ++i) grams_.set(slot(gramAt(folded_, i)));
  }

  bool mayContain(const std::string& foldedOriginal) const {
    // A clear bit proves the original's first 4 bytes occur nowhere in the text; a set bit may be
    // a collision, so find() decides. Originals under 4 bytes go straight to find().
    if (foldedOriginal.size() >= sizeof(std::uint32_t) && !grams_.test(slot(gramAt(foldedOriginal, 0)))) {
      return false;
    }
    return folded_.find(foldedOriginal) != std::string::npos;
  }

 private:
  // Which 4-byte prefixes occur, hashed into a bitmap (collisions only cost a search).
  static constexpr size_t slots = 1 << 16;
  // The product wraps to 32 bits and its top 16 bits pick one of the 65,536 slots.
  static size_t slot(std::uint32_t gram) { return (gram * 2654435761u) >> 16; }

  std::string folded_;
  std::bitset<slots> grams_;
};

}  // namespace

// The cached form of one row, built once per row and walked by apply() in sorted order.
struct VocabularyDB::Rule {
  std::string original;
  std::string corrected;
  std::string foldedOriginal;
  bool ascii = false;  // matched as whole words
  // The order apply() walks: longest original first, then most used, then oldest.
  std::size_t length = 0;
  std::int64_t frequency = 0;
  std::int64_t id = 0;

  // length counts characters for ASCII originals and grapheme clusters otherwise.
  static Rule from(const StoredRow& row) {
    const bool ascii = isAscii(row.original);
    return Rule{row.original,
                row.corrected,
                folded(row.original),
                ascii,
                ascii ? asciiLength(row.original) : Text::graphemeCount(row.original),
                row.frequency,
                row.id};
  }
  bool operator<(const Rule& other) const {
    // Longer first, so "new york" (8) is replaced before "york" (4) can split it; ids are unique,
    // so no two rows tie.
    if (length != other.length) return length > other.length;
    if (frequency != other.frequency) return frequency > other.frequency;
    return id < other.id;
  }
};

// Columns in the order id, original, corrected, frequency, as both RETURNING and the cache query
// select them; NULL text becomes empty.
VocabularyDB::StoredRow VocabularyDB::storedRow(const SqliteStatement& st) {
  return StoredRow{st.columnInt64(0), st.columnText(1).value_or(""), st.columnText(2).value_or(""),
                   st.columnInt64(3)};
}

// One instance per process, opened at the default path on first call.
VocabularyDB& VocabularyDB::shared() {
  static VocabularyDB instance;
  return instance;
}

VocabularyDB::VocabularyDB(std::optional<fs::path> path) { open(std::move(path)); }

void VocabularyDB::resetSharedForTesting() {
  VocabularyDB& db = shared();
  {
    std::lock_guard lock(db.dbLock_);
    // The connection is dropped under the lock before the caches are cleared, so no rule from the
    // old file outlives it.
    db.db_.reset();
  }
  db.invalidateCaches();
  db.open(std::nullopt);
}

void VocabularyDB::open(std::optional<fs::path> path) {
  std::lock_guard lock(dbLock_);
  const bool isDefault = !path.has_value();
  // With no path the database lives under the home directory.
  dbPath_ = isDefault ? Paths::home() / ".sayloom" / "vocabulary.db" : *path;

  auto opened = SqliteDatabase::openPrivate(dbPath_);
  // db_ stays as it was, unset for both callers, and the other methods then return false, empty or
  // nullopt.
  if (!opened) {
    log().error("Failed to open database at {}: {}", pub(dbPath_.string()), pub(opened.error().message));
    return;
  }
  db_.emplace(std::move(*opened));

  execLogged(createSchema);
  (void)db_->exec("ALTER TABLE corrections ADD COLUMN learned_at REAL;");  // exists after the first start
  // Backfills rows made before learned_at existed, so sync sees their creation time.
  execLogged("UPDATE corrections SET learned_at = created_at WHERE learned_at IS NULL;");
  // Older 'user' rows are folded into 'manual'; the upserts still accept 'user' as an incoming
  // source.
  execLogged("UPDATE corrections SET source = 'manual' WHERE source = 'user';");

  // A database opened at an explicit path never reads the home directory's dictionary.
  if (isDefault) importLegacyDictionary();
  // Runs on every open, under the lock this method holds.
  prune();

  if (Logger::isEnabled(Logger::Level::info)) {
    log().info("Opened at {}, {} entries", pub(dbPath_.string()), countRows().value_or(0));
  }
}

VocabularyDB::~VocabularyDB() = default;

// False both when closed and on error; only the error is logged.
bool VocabularyDB::execLogged(std::string_view sql) {
  if (!db_) return false;
  auto status = db_->exec(sql);
  if (!status) log().error("SQL error: {}", pub(status.error().message));
  return status.ok();
}

std::optional<std::int64_t> VocabularyDB::countRows() {
  std::lock_guard lock(dbLock_);
  if (!db_) return std::nullopt;
  std::optional<std::int64_t> count;
  auto read = db_->query("SELECT COUNT(*) FROM corrections", {},
                         [&](const SqliteStatement& st) { count = st.columnInt64(0); });
  // nullopt when closed or when the query fails.
  return read ? count : std::nullopt;
}

void VocabularyDB::importLegacyDictionary() {
  const fs::path file = Paths::home() / ".sayloom" / "dictionary.json";
  std::error_code ec;
  if (!fs::exists(file, ec)) return;
  // Imports only into an empty table; a failed count counts as empty.
  if (countRows().value_or(0) > 0) return;

  nlohmann::json object;
  try {
    auto text = Files::read(file, &ec);
    if (!text) throw std::runtime_error(ec.message());
    object = nlohmann::json::parse(*text);
  } catch (const std::exception& e) {
    log().error("JSON migration failed: {}", priv(e.what()));
    return;
  }
  if (!object.is_object()) return;
  for (const auto& [key, value] : object.items()) {
    // One non-string value aborts the whole migration before any row is written, leaving the file
    // in place.
    if (!value.is_string()) return;
  }

  bool stored = true;
  for (const auto& [key, value] : object.items()) {
    const std::string corrected = value.get<std::string>();
    // A refused pair is not a failure; a write that did not land is.
    const std::string o = Text::trimmingWhitespace(key);
    const std::string c = Text::trimmingWhitespace(corrected);
    // learn trims and checks plausibility itself; checking again tells a refused pair from a
    // failed write, and only the latter keeps the file for another try.
    if (!learn(key, corrected, 1.0, "manual") && EditLearning::isPlausiblePair(o, c)) stored = false;
  }
  // The count includes refused pairs.
  log().info("Migrated {} entries from JSON", object.size());

  // Imported once: pairs the user deletes later must not come back from it.
  if (stored) {
    fs::path done = file;
    done += ".imported";
    // If the rename fails, the now non-empty table still stops a second import at the next start.
    fs::rename(file, done, ec);
    if (ec) log().error("Could not rename {}: {}", pub(file.string()), pub(ec.message()));
  }
}

void VocabularyDB::prune() {
  const auto before = countRows();
  if (!db_) return;
  // LENGTH counts characters of text: a corrected value over 40, an original over 24, or a
  // corrected value holding a line feed is deleted.
  auto status = db_->exec(
      "DELETE FROM corrections WHERE LENGTH(corrected) > 40 OR LENGTH(original) > 24 "
      "OR corrected LIKE '%' || char(10) || '%';");
  if (!status) log().error("Prune failed: {}", pub(status.error().message));
  const auto after = countRows();
  // Caches are cleared only when the row count actually fell.
  if (before && after && *after < *before) {
    log().info("Pruned {} garbage entries", *before - *after);
    invalidateCaches();
  }
}

// The next apply() or topTerms() reads the table again; compiled regexes are dropped too.
void VocabularyDB::invalidateCaches() {
  std::lock_guard lock(cacheLock_);
  entriesCache_.reset();
  topTermsCache_.reset();
  compiledRegexCache_.clear();
}

// False for an implausible pair, a closed database or a failed upsert.
bool VocabularyDB::learn(std::string_view original, std::string_view corrected, double confidence,
                         std::string_view source) {
  std::lock_guard lock(dbLock_);
  const std::string o = Text::trimmingWhitespace(original);
  const std::string c = Text::trimmingWhitespace(corrected);
  if (!EditLearning::isPlausiblePair(o, c)) return false;
  if (!db_) return false;

  // A use is not a new learning.
  std::vector<StoredRow> written;
  // The last parameter is false for "usage", so a use raises the count without moving learned_at;
  // RETURNING yields the stored row for the cache.
  SqliteStatus ran = db_->query(std::string(learnUpsert) + returningRow,
                                {o, c, confidence, source, confidence, source != "usage"},
                                [&](const SqliteStatement& st) { written.push_back(storedRow(st)); });
  // The cache is patched only after a successful write.
  if (ran) cacheWritten(written);
  if (!ran) {
    log().error("Learn failed: {}", pub(ran.error().message));
    return false;
  }
  log().info("Learned: {} → {} (source={})", priv(o), priv(c), pub(source));
  return true;
}

bool VocabularyDB::learnEdit(std::string_view pasted, std::string_view edited, std::string_view source) {
  std::lock_guard lock(dbLock_);
  const auto taught = EditLearning::pairs(pasted, edited);
  // Nothing to learn counts as success.
  if (taught.empty()) return true;
  if (!db_) return false;

  // If BEGIN fails the pairs are still written, each on its own.
  const bool began = execLogged("BEGIN IMMEDIATE TRANSACTION;");
  bool ok = true;
  // learn is called before && so every pair is tried after a failure.
  for (const auto& p : taught) ok = learn(p.heard, p.meant, 1.0, source) && ok;
  // The rollback undoes rows that learn already patched into the cache, so the caches are cleared.
  if (began && !execLogged("COMMIT;")) {
    (void)db_->exec("ROLLBACK;");
    invalidateCaches();
    ok = false;
  }
  return ok;
}

bool VocabularyDB::addManual(std::string_view original, std::string_view corrected) {
  // learn locks on its own; no lock spans the steps of this method.
  if (!learn(original, corrected, 1.0, "manual")) return false;
  const std::string o = Text::trimmingWhitespace(original);
  const std::string c = Text::trimmingWhitespace(corrected);

  bool ok = true;
  std::vector<VocabPair> others;
  if (auto entries = readEntries()) {
    for (const auto& e : *entries) {
      // nfcEquals compares after Unicode normalisation, so a differently composed form of the same
      // original also counts as the same original.
      if (Text::nfcEquals(e.original, o) && !Text::nfcEquals(e.corrected, c)) {
        others.push_back({e.original, e.corrected});
      }
    }
  } else {
    ok = false;
  }
  // A hand-made pair replaces every other spelling of the same original.
  if (!others.empty()) ok = deletePairs(others) && ok;

  // Sync is scheduled even when deleting the other spellings failed.
  VocabularySyncHooks::installedSyncSoon();
  return ok;
}

bool VocabularyDB::deletePairs(const std::vector<VocabPair>& pairs, std::vector<VocabPair>* deleted) {
  if (deleted) deleted->clear();
  if (pairs.empty()) return true;
  bool ok = true;
  std::vector<VocabPair> gone;
  for (const auto& p : pairs) {
    // The lock is taken per pair and released between pairs.
    std::lock_guard lock(dbLock_);
    if (!db_) {
      ok = false;
      continue;
    }
    SqliteStatus ran = db_->run(deletePair, {p.original, p.corrected});
    if (!ran) {
      log().error("Delete failed: {}", pub(ran.error().message));
      ok = false;
    } else {
      // Each pair leaves the cache right after its own delete.
      cacheDeleted({p});
      gone.push_back(p);
    }
  }

  // Tombstones also for pairs that were not stored: another device may hold them.
  if (!gone.empty()) {
    VocabularySyncHooks::installedRecordTombstones(gone, Defaults::standard(), Clock::shared().now());
    VocabularySyncHooks::installedSyncSoon();
  }
  // Only pairs whose DELETE ran without error are reported.
  if (deleted) *deleted = std::move(gone);
  return ok;
}

std::optional<std::vector<VocabEntry>> VocabularyDB::readEntries() {
  std::lock_guard lock(dbLock_);
  if (!db_) return std::nullopt;
  std::vector<VocabEntry> entries;
  // Most-used pairs first.
  auto read = db_->query("SELECT original, corrected, frequency, source FROM corrections ORDER BY frequency DESC", {},
                         [&](const SqliteStatement& st) {
                           entries.push_back(VocabEntry{st.columnText(0).value_or(""), st.columnText(1).value_or(""),
                                                        st.columnInt64(2), st.columnText(3).value_or("")});
                         });
  if (!read) return std::nullopt;
  return entries;
}

// A failed read and an empty table both give an empty list.
std::vector<VocabEntry> VocabularyDB::allEntries() { return readEntries().value_or(std::vector<VocabEntry>{}); }

std::vector<std::string> VocabularyDB::topTerms(std::int32_t limit) {
  std::lock_guard lock(dbLock_);
  {
    std::lock_guard cache(cacheLock_);
    // One cached answer, keyed on limit; a call with another limit replaces it.
    if (topTermsCache_ && topTermsCache_->first == limit) return topTermsCache_->second;
  }
  if (!db_) return {};
  std::vector<std::string> terms;
  // Counts are summed per corrected value. Trimming can make two groups equal, such as "Foo" and
  // "Foo ", and the later one is skipped, so fewer than limit terms may return.
  auto read = db_->query(
      "SELECT corrected FROM corrections GROUP BY corrected ORDER BY SUM(frequency) DESC LIMIT ?;", {limit},
      [&](const SqliteStatement& st) {
        std::string term = Text::trimmingWhitespaceAndNewlines(st.columnText(0).value_or(""));
        if (term.empty() || std::find(terms.begin(), terms.end(), term) != terms.end()) return;
        terms.push_back(std::move(term));
      });
  if (!read) return {};  // not cached: the next call tries again
  std::lock_guard cache(cacheLock_);
  topTermsCache_.emplace(limit, terms);
  return terms;
}

std::optional<std::vector<VocabularySync::Term>> VocabularyDB::exportForSync() {
  std::lock_guard lock(dbLock_);
  if (!db_) return std::nullopt;
  std::vector<VocabularySync::Term> terms;
  auto read = db_->query(
      "SELECT original, corrected, frequency, COALESCE(learned_at, created_at), source FROM corrections", {},
      [&](const SqliteStatement& st) {
        VocabularySync::Term term;
        term.heard = st.columnText(0).value_or("");
        term.written = st.columnText(1).value_or("");
        term.count = st.columnInt64(2);
        term.updated = fromUnixSeconds(st.columnDouble(3));
        term.source = st.columnText(4);
        terms.push_back(std::move(term));
      });
  if (!read) {
    log().error("Export failed: {}", pub(read.error().message));
    return std::nullopt;
  }
  return terms;
}

bool VocabularyDB::importFromSync(const std::vector<VocabularySync::Term>& terms,
                                  const std::vector<VocabularySync::Term>& deleted) {
  // Every upsert and delete below runs in one transaction.
  std::lock_guard lock(dbLock_);
  if (terms.empty() && deleted.empty()) return true;
  if (!db_) return false;
  if (!execLogged("BEGIN IMMEDIATE TRANSACTION;")) return false;

  std::optional<SqliteError> failure;
  std::vector<StoredRow> written;
  std::vector<VocabPair> removed;
  for (const auto& term : terms) {
    const double updated = toUnixSeconds(term.updated);
    // A term without a source is stored as "sync".
    const std::string source = term.source.value_or("sync");
    SqliteStatus ran =
        db_->query(std::string(importUpsert) + returningRow,
                   {term.heard, term.written, clampedTo32Bits(term.count), source, updated, updated, updated},
                   [&](const SqliteStatement& st) { written.push_back(storedRow(st)); });
    if (!ran) {
      failure = ran.error();
      break;
    }
  }
  // Deletes run after the upserts, so a pair in both lists ends up deleted.
  for (size_t i = 0; !failure && i < deleted.size(); ++i) {
    SqliteStatus ran = db_->run(deletePair, {deleted[i].heard, deleted[i].written});
    if (!ran) failure = ran.error();
    removed.push_back({deleted[i].heard, deleted[i].written});
  }
  if (!failure) {
    if (auto committed = db_->exec("COMMIT;"); !committed) failure = committed.error();
  }
  if (failure) {
    // All or nothing: a half-applied merge would be sent back as the truth.
    // The cache was not touched, so it stays as the database is.
    (void)db_->exec("ROLLBACK;");
    log().error("Sync import failed: {}", pub(failure->message));
    return false;
  }
  // Example: 200 written and 100 removed exceed 256, so the caches are cleared instead of patched.
  if (written.size() + removed.size() > maxRowsCachedInPlace) {
    invalidateCaches();
  } else {
    cacheWritten(written);
    cacheDeleted(removed);
  }
  log().info("Synced: {} added/updated, {} deleted", terms.size(), deleted.size());
  return true;
}

void VocabularyDB::withConnection(const std::function<void(SqliteDatabase*)>& work) {
  std::lock_guard lock(dbLock_);
  // work gets null when the database is closed; the caches are cleared afterwards because work may
  // have changed any row.
  work(db_ ? &*db_ : nullptr);
  invalidateCaches();
}

VocabularyDB::Rules& VocabularyDB::mutableRules() {
  // An apply() under way holds the list: change a copy and leave it its own.
  if (entriesCache_.use_count() > 1) entriesCache_ = std::make_shared<Rules>(*entriesCache_);
  return *entriesCache_;
}

void VocabularyDB::cacheWritten(const std::vector<StoredRow>& rows) {
  std::lock_guard cache(cacheLock_);
  topTermsCache_.reset();
  // With no list built yet there is nothing to patch.
  if (!entriesCache_) return;  // read whole at the next apply()
  Rules& rules = mutableRules();
  for (const auto& row : rows) {
    // Removing by id first lets a row whose frequency changed move to its new sorted place.
    std::erase_if(rules, [&](const Rule& r) { return r.id == row.id; });
    if (row.original.empty()) continue;  // would match everywhere
    Rule rule = Rule::from(row);
    // upper_bound with Rule's ordering keeps the list sorted without a full sort.
    rules.insert(std::upper_bound(rules.begin(), rules.end(), rule), std::move(rule));
  }
}

void VocabularyDB::cacheDeleted(const std::vector<VocabPair>& pairs) {
  std::lock_guard cache(cacheLock_);
  topTermsCache_.reset();
  if (!entriesCache_ || pairs.empty()) return;
  Rules& rules = mutableRules();
  for (const auto& p : pairs) {
    // Deleted pairs are matched by text, since no id is known.
    std::erase_if(rules, [&](const Rule& r) { return r.original == p.original && r.corrected == p.corrected; });
  }
}

std::shared_ptr<const VocabularyDB::Rules> VocabularyDB::cachedEntries() {
  // Writes also hold dbLock_, so none can land between this read and caching its result.
  std::lock_guard lock(dbLock_);
  {
    std::lock_guard cache(cacheLock_);
    if (entriesCache_) return entriesCache_;
  }
  auto rules = std::make_shared<Rules>();
  auto read = db_ ? db_->query("SELECT id, original, corrected, frequency FROM corrections", {},
                               [&](const SqliteStatement& st) {
                                 StoredRow row = storedRow(st);
                                 if (!row.original.empty()) rules->push_back(Rule::from(row));  // would match everywhere
                               })
                  : SqliteStatus(SqliteError{0, "database is not open"});
  // The empty list is not cached, so the next call reads again.
  if (!read) return std::make_shared<const Rules>();  // not cached: a failed read is retried
  std::sort(rules->begin(), rules->end());

  std::lock_guard cache(cacheLock_);
  entriesCache_ = rules;
  return rules;
}

std::shared_ptr<const Regex> VocabularyDB::regexFor(const Rule& rule) {
  {
    std::lock_guard cache(cacheLock_);
    // Keyed by original; rules sharing an original share one regex, and ascii depends only on the
    // original.
    auto found = compiledRegexCache_.find(rule.original);
    if (found != compiledRegexCache_.end()) return found->second;
  }
  std::shared_ptr<const Regex> regex;
  try {
    // ASCII originals use asciiPattern; others are matched literally. Both ignore case.
    regex = rule.ascii ? std::make_shared<const Regex>(VocabularyMatch::asciiPattern(rule.original),
                                                       Regex::caseInsensitive)
                       : std::make_shared<const Regex>(rule.original,
                                                       Regex::caseInsensitive | Regex::ignoreMetacharacters);
  } catch (const RegexError&) {
    // The rule is skipped now and compiled again on the next apply().
    return nullptr;  // skipped, and not cached
  }
  std::lock_guard cache(cacheLock_);
  // If another thread cached this original first, emplace keeps and returns that regex.
  return compiledRegexCache_.emplace(rule.original, std::move(regex)).first->second;
}

VocabularyDB::Applied VocabularyDB::apply(std::string_view transcript) {
  // Starts as the unchanged transcript with no applied pairs.
  Applied result{std::string(transcript), {}};
  const auto rules = cachedEntries();
  if (rules->empty() || transcript.empty()) return result;

  // No lock is held from here on except the short regex-cache look-ups.
  std::optional<FoldedText> index(std::in_place, result.text);
  for (const Rule& rule : *rules) {
    if (!index->mayContain(rule.foldedOriginal)) continue;
    auto regex = regexFor(rule);
    if (!regex || !regex->firstMatch(result.text)) continue;
    // The correction is inserted literally at every match, not read as a replacement template.
    result.text = regex->replacingMatchesLiteral(result.text, rule.corrected);
    result.applied.push_back({rule.original, rule.corrected});
    // Later rules see the corrected text, so the prefilter must reflect it; a stale index could
    // skip a match a correction just created.
    index.emplace(result.text);
  }
  return result;
}

}  // namespace sayloom
