#pragma once
// The user's personal vocabulary: pairs of how the recogniser writes a name or
// term and how the user wants it written, with a use count, a confidence, a
// source and timestamps, in the SQLite file ~/.sayloom/vocabulary.db.
//
// Every operation may be called from any thread. `dbLock` (recursive) guards
// the connection and each operation's whole SQL work; `cacheLock` guards the
// caches and is only ever taken after `dbLock` or alone. A write changes the
// cached entries in place, row by row, once it reached the database (a
// failed one leaves them as they were); it clears the other caches. Values
// reach SQL only as bound parameters.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cleanup/VocabEntry.h"
#include "cleanup/VocabularySyncHooks.h"
#include "platform/store/Sqlite.h"

namespace sayloom {

class Regex;

class VocabularyDB {
 public:
  struct Applied {
    std::string text;                // the rewritten transcript
    std::vector<VocabPair> applied;  // the pairs that changed it, in the order applied
  };

  // The one store of the application, opened on first use with the default file.
  static VocabularyDB& shared();
  // Closes the shared store and opens it again under the current home
  // (tests change HOME). Not while others use it.
  static void resetSharedForTesting();

  // Opens `path`, or ~/.sayloom/vocabulary.db (folder 0700, created when
  // missing) when none is given; only the default file imports the legacy
  // ~/.sayloom/dictionary.json. Always gives a usable object: when the file
  // cannot be opened, reads return nothing and writes report failure.
  explicit VocabularyDB(std::optional<std::filesystem::path> path = std::nullopt);
  ~VocabularyDB();
  VocabularyDB(const VocabularyDB&) = delete;
  VocabularyDB& operator=(const VocabularyDB&) = delete;

  // Rewrites a transcript with the stored pairs, longest original first: ASCII
  // originals as whole words ignoring case, others anywhere ignoring case; the
  // corrected form is inserted literally. Writes nothing.
  Applied apply(std::string_view transcript);

  // Stores one pair (both trimmed of spaces and tabs) or counts it again.
  // False when the pair is not plausible or the write did not reach the database.
  bool learn(std::string_view original, std::string_view corrected, double confidence, std::string_view source);
  // Learns the pairs that an edit of pasted text teaches, in one transaction.
  // False when a write failed (an edit that teaches nothing is not a failure).
  bool learnEdit(std::string_view pasted, std::string_view edited, std::string_view source);
  // Stores a pair made by hand and deletes every other spelling stored for the
  // same original (recording their tombstones), then asks for a sync. False
  // when the pair was refused or any of these writes failed.
  bool addManual(std::string_view original, std::string_view corrected);
  // Deletes the pairs exactly as given, then records the tombstones of those
  // deleted (also of pairs that were not stored) and asks for a sync; a pair
  // whose delete failed tells no other device to delete it. `deleted`
  // receives the pairs deleted. An empty list does nothing. False when a
  // delete failed.
  bool deletePairs(const std::vector<VocabPair>& pairs, std::vector<VocabPair>* deleted = nullptr);

  // Every stored pair, highest frequency first.
  std::vector<VocabEntry> allEntries();
  // Up to `limit` distinct corrected forms, most used first (frequencies of
  // rows that share a corrected form are summed).
  std::vector<std::string> topTerms(std::int32_t limit);

  // Every stored pair as a sync term; none when the store could not be read.
  std::optional<std::vector<VocabularySync::Term>> exportForSync();
  // Adds or updates `terms` and deletes `deleted`, in one transaction; counts
  // are clamped to 32 bits and a term without a source is stored as "sync".
  // False (and nothing changed) when a write failed.
  bool importFromSync(const std::vector<VocabularySync::Term>& terms,
                      const std::vector<VocabularySync::Term>& deleted);

  // Runs `work` holding `dbLock`, with the connection (nullptr when the file
  // could not be opened), for the few callers that query the table
  // themselves. The caches are read afresh afterwards, as `work` may write.
  void withConnection(const std::function<void(SqliteDatabase*)>& work);

  const std::filesystem::path& dbPath() const { return dbPath_; }

 private:
  struct Rule;
  using Rules = std::vector<Rule>;
  // One row as the database holds it after a write.
  struct StoredRow {
    std::int64_t id = 0;
    std::string original;
    std::string corrected;
    std::int64_t frequency = 0;
  };

  // Opens `path` (none: the default file under the home) and brings its schema up to date.
  void open(std::optional<std::filesystem::path> path);
  bool execLogged(std::string_view sql);
  std::optional<std::vector<VocabEntry>> readEntries();
  std::optional<std::int64_t> countRows();
  std::shared_ptr<const Rules> cachedEntries();
  std::shared_ptr<const Regex> regexFor(const Rule& rule);
  void invalidateCaches();
  // Bring the cached entries in line with rows written (inserted or
  // replaced) and pairs deleted, without reading the table again.
  void cacheWritten(const std::vector<StoredRow>& rows);
  void cacheDeleted(const std::vector<VocabPair>& pairs);
  Rules& mutableRules();
  // Reads columns id, original, corrected, frequency.
  static StoredRow storedRow(const SqliteStatement& st);
  void importLegacyDictionary();
  void prune();

  std::optional<SqliteDatabase> db_;
  std::filesystem::path dbPath_;
  // The entries in the order apply() walks them, with what it needs of each.
  // Shared with apply() calls under way; copied before a change while one is.
  std::shared_ptr<Rules> entriesCache_;
  std::optional<std::pair<std::int32_t, std::vector<std::string>>> topTermsCache_;
  std::unordered_map<std::string, std::shared_ptr<const Regex>> compiledRegexCache_;
  std::mutex cacheLock_;
  std::recursive_mutex dbLock_;
};

}  // namespace sayloom
