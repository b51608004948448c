#pragma once
// The history of dictations: ~/.sayloom/sessions.db (folder 0700; the file
// and its -wal and -shm files 0600), grouped into sessions of one
// application. A new entry joins the open session of its application when
// that session saw activity in the last 600 seconds; otherwise the stale
// open sessions of that application are closed and a new one is opened.
//
// The one connection lives on the serial queue "com.sayloom.sessionstore".
// record() and purge() dispatch onto it by themselves and so must not be
// called from it; every other operation must run on it: callers wrap the
// call in queue().sync(...). Values reach SQL only as bound parameters.
// Reads answer an empty list when they fail; writes report failure (and log
// "SQL error: ...").
//
// Beside the tables, a full-text index of trigrams of each entry's final and
// raw text (kept in step by triggers, so older builds that write the file
// keep it right) narrows search() to a few candidate rows; the search
// statement still decides every answer. A file without the index gets it at
// open and fills it in chunks on the queue; until then search() scans.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/EntryKind.h"
#include "history/TranscriptEntry.h"
#include "history/VSession.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/store/Sqlite.h"

namespace sayloom {

class SessionStore {
 public:
  // Judges a bundle identifier (none when the dictation had none).
  using Predicate = std::function<bool(const std::optional<std::string>& bundleID)>;

  // Posted on NotificationCenter::shared(), on the store's queue, after each
  // entry that reached the file.
  static constexpr const char* entryLoggedNotification = "Sayloom.EntryLogged";
  static constexpr const char* queueLabel = "com.sayloom.sessionstore";
  // Seconds of silence after which an application's session is stale.
  static constexpr double sessionGap = 600.0;

  struct SearchHit {
    VSession session;       // summary none, tags empty, entryCount 0
    TranscriptEntry entry;  // appName and replaces none

    bool operator==(const SearchHit&) const = default;
  };

  // The store of the application at defaultPath(), opened on first use. It
  // keeps what the settings allow to be logged and hides the applications on
  // their exclusion list (matched by family), both judged at each call.
  static SessionStore& shared();
  // Drops the shared store so the next shared() opens afresh (tests change HOME).
  static void resetSharedForTesting();
  // ~/.sayloom/sessions.db
  static std::filesystem::path defaultPath();

  // Opens or creates `path` (its folder is made 0700) and brings the schema
  // up to date. Always gives a usable object: when the file cannot be opened,
  // reads answer nothing and writes report failure.
  // `keeps`: whether a new dictation is recorded at all. `hides`: whether a
  // stored session or entry is left out of sessions(), recentEntries() and search().
  SessionStore(std::filesystem::path path, Predicate keeps, Predicate hides);
  ~SessionStore();
  SessionStore(const SessionStore&) = delete;
  SessionStore& operator=(const SessionStore&) = delete;

  SerialQueue& queue() { return queue_; }
  const std::filesystem::path& dbPath() const { return dbPath_; }
  // Whether the file was opened.
  bool isOpen() const { return db_.has_value(); }
  bool keeps(const std::optional<std::string>& bundleID) const { return keeps_ && keeps_(bundleID); }
  bool hides(const std::optional<std::string>& bundleID) const { return hides_ && hides_(bundleID); }

  // Records one delivered dictation at the current time: asks `keeps` on the
  // caller's thread, then runs logEntry() on the queue and waits. The new
  // entry's id; none when the application is not kept or the write failed.
  // `appName` is the front application's display name. Not from the queue.
  std::optional<std::string> record(const std::optional<std::string>& bundleID,
                                    const std::optional<std::string>& appName, std::string_view rawText,
                                    std::string_view finalText, bool wasCancelled, EntryKind kind,
                                    const std::optional<std::string>& replaces);

  // On the queue. Writes the entry and its session change in one
  // transaction, then posts entryLoggedNotification. The new entry's id, or
  // none (nothing written, nothing posted) when any step failed.
  std::optional<std::string> logEntry(const std::optional<std::string>& bundleID,
                                      const std::optional<std::string>& appName, TimePoint timestamp,
                                      std::string_view rawText, std::string_view finalText, bool wasCancelled,
                                      EntryKind kind, const std::optional<std::string>& replaces);

  // On the queue. Sessions with at least one entry, newest activity first.
  std::vector<VSession> sessions(std::int32_t limit);
  // On the queue. One session's entries, oldest first; appName, replaces and
  // appBundleID are none and kind is dictation. Not filtered by `hides`.
  std::vector<TranscriptEntry> entries(const std::string& sessionID);
  // On the queue. Entries since `since` (inclusive) of one kind, by time.
  std::vector<TranscriptEntry> recentEntries(std::optional<TimePoint> since, std::optional<EntryKind> kind,
                                             bool ascending, std::int32_t limit);
  // The same read, and how far it went: hidden applications are left out
  // after the limit, so fewer entries than the limit do not mean the read
  // reached the end.
  struct RecentRead {
    std::vector<TranscriptEntry> entries;
    std::int32_t rowsRead = 0;          // rows read, hidden ones included
    std::optional<TimePoint> lastRead;  // the time of the last of them
  };
  RecentRead readRecent(std::optional<TimePoint> since, std::optional<EntryKind> kind, bool ascending,
                        std::int32_t limit);
  // On the queue. Entries whose final or raw text contains every term
  // literally (ASCII case ignored), optionally of one application (bundle id
  // or display name, whole and ASCII case ignored), in a time range and of
  // the given kinds (none: any kind); newest first. No terms: nothing.
  std::vector<SearchHit> search(const std::vector<std::string>& terms, const std::optional<std::string>& app,
                                std::optional<TimePoint> since, std::optional<TimePoint> until,
                                const std::vector<EntryKind>& kinds, std::int32_t limit);

  // Deletes the entries older than `days` days before `now`, then every
  // session left without entries; fewer than 1 day deletes nothing. Runs on
  // the queue by itself: not from the queue. False when a deletion failed.
  bool purge(std::int64_t days, TimePoint now);
  // On the queue. Empties both tables and rewrites the file so that deleted
  // text lingers neither in free pages nor in the log (left at 0 bytes).
  // False also when another connection's reader kept the old pages.
  bool deleteAll();
  // On the queue. Deletes one session and its entries; an unknown id changes nothing.
  bool deleteSession(const std::string& id);

  // On the queue. Whether search() may narrow with the index (it does by
  // default); off, it scans as the index never existed. For comparisons.
  void useSearchIndex(bool use) { searchIndexUsed_ = use; }
  // On the queue. Whether the index holds every entry (its fill is done).
  bool searchIndexComplete() const { return searchIndexComplete_; }
  // On the queue. Whether the index still has work queued (its fill, or
  // merging away what deletions left).
  bool searchIndexBusy() const { return fillScheduled_ || mergeScheduled_; }

 private:
  bool exec(std::string_view sql);
  // Moves the log into the file and empties it; false when it could not finish.
  bool checkpoint();
  void createSchema();
  bool hasColumn(std::string_view column, std::string_view table);
  void createSearchIndex();
  void readSearchIndexState();
  void fillSearchIndexSoon();
  bool fillSearchIndexChunk();
  void mergeSearchIndexSoon();
  bool searchIndexMatchesEntries();
  bool rebuildSearchIndex();
  // The rowids of the entries that may hold every term, when the index can
  // tell and they are few; none means scan.
  std::optional<std::string> searchCandidates(const std::vector<std::string>& terms, std::int32_t limit);
  std::optional<std::string> shortTermAlternatives(std::string_view term, std::int64_t budget);
  SqliteResult<std::string> currentSession(const std::optional<std::string>& bundleID,
                                           const std::optional<std::string>& appName, double t);
  SqliteStatus closeStaleSessions(const std::optional<std::string>& bundleID, double cutoff);
  SqliteResult<std::string> openSession(const std::optional<std::string>& bundleID,
                                        const std::optional<std::string>& appName, double t);
  std::optional<std::string> logEntryInTransaction(const std::optional<std::string>& bundleID,
                                                   const std::optional<std::string>& appName, double t,
                                                   std::string_view rawText, std::string_view finalText,
                                                   bool wasCancelled, EntryKind kind,
                                                   const std::optional<std::string>& replaces);

  std::optional<SqliteDatabase> db_;
  std::filesystem::path dbPath_;
  Predicate keeps_;
  Predicate hides_;
  bool searchIndexReady_ = false;     // the index and its triggers exist
  bool searchIndexComplete_ = false;  // and hold every entry
  bool searchIndexUsed_ = true;
  bool fillScheduled_ = false;
  bool mergeScheduled_ = false;
  std::atomic<bool> closing_{false};  // stops background work on the queue
  SerialQueue queue_;  // last: drains before the connection closes
};

}  // namespace sayloom
