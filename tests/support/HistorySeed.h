#pragma once
// Writes history straight into the shared store (its own queue, chosen
// times) for the history window's tests, and sets what only other parts of
// the program write (a session's summary) through a second connection.
// Header only: the support library sits below the history library.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "history/SessionStore.h"
#include "platform/store/Sqlite.h"

namespace sayloom::test {

// A wall time given as seconds since 1970.
inline TimePoint unixTime(double seconds) {
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double>(seconds)));
}

// Logs one entry at `when`; its id. The entry joins the application's open
// session when that saw activity in the last 600 seconds.
inline std::string logAt(TimePoint when, const std::optional<std::string>& bundleID,
                         const std::optional<std::string>& appName, const std::string& finalText,
                         const std::optional<std::string>& rawText = std::nullopt) {
  auto& store = SessionStore::shared();
  auto id = store.queue().sync([&] {
    return store.logEntry(bundleID, appName, when, rawText.value_or(finalText), finalText, false,
                          EntryKind::dictation, std::nullopt);
  });
  EXPECT_TRUE(id) << finalText;
  return id.value_or("");
}

// The id of the session that holds `entryID`.
inline std::string sessionOf(const std::string& entryID) {
  auto db = SqliteDatabase::open(SessionStore::shared().dbPath());
  EXPECT_TRUE(db.ok());
  auto st = db->prepare("SELECT session_id FROM transcript_entries WHERE id = ?1");
  EXPECT_TRUE(st.ok());
  st->bindText(1, entryID);
  auto row = st->step();
  EXPECT_TRUE(row.ok() && *row) << entryID;
  return st->columnText(0).value_or("");
}

inline void setSummary(const std::string& sessionID, const std::optional<std::string>& summary) {
  auto db = SqliteDatabase::open(SessionStore::shared().dbPath());
  ASSERT_TRUE(db.ok());
  auto st = db->prepare("UPDATE sessions SET summary = ?1 WHERE id = ?2");
  ASSERT_TRUE(st.ok());
  if (summary) {
    st->bindText(1, *summary);
  } else {
    st->bindNull(1);
  }
  st->bindText(2, sessionID);
  ASSERT_TRUE(st->run().ok());
}

}  // namespace sayloom::test
