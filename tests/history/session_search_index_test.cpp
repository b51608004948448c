// The search index only narrows: every search answers exactly what the plain
// statement answers, on a varied history, after deletions, and while an
// older file's index is still being filled.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "history/SessionStore.h"
#include "platform/store/Files.h"
#include "platform/store/Sqlite.h"
#include "support/TempHome.h"

namespace sayloom {
namespace {

namespace fs = std::filesystem;
using OptString = std::optional<std::string>;
using Terms = std::vector<std::string>;

// Goes through a double duration and converts to the clock's own duration, keeping as much of the
// fraction as that duration resolves.
TimePoint at(double seconds) {
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double>(seconds)));
}

// Words the generated history is made of: common and rare, mixed case,
// Chinese of one to four characters, emoji, LIKE's special characters and
// bytes that are not UTF-8.
const std::vector<std::string> words = {
    "meeting", "Meeting", "MEETING", "budget", "report", "the", "a", "ok", "to", "zqxjv", "Quartz",
    "50%", "100%off", "snake_case", "a_b", "back\\slash", "C:\\path", "naïve", "Straße", "ÉCOLE", "école",
    "会议", "语音", "会", "预算会议", "开会", "议", "我们讨论了预算", "日本語", "한국어", "🎉", "👍🏽", "emoji🎉x",
    "\xE4\xBC", "ab\xFF" "cd", "\xC3", "quote\"d", "tab\there", "x", "Zz", "会议室", "语",
};

// Mirrors search's arguments. since and until are seconds that at turns into times, and the
// defaults apply no filter apart from a limit of 500.
struct Query {
  Terms terms = {};
  OptString app = std::nullopt;
  std::optional<double> since = std::nullopt, until = std::nullopt;
  std::vector<EntryKind> kinds = {};
  std::int32_t limit = 500;
};

// About a hundred queries: every word alone, pairs that do and do not meet,
// terms no entry holds, and a few with the other filters.
std::vector<Query> queries() {
  // Every query is later run both with and without the index, so variety here is what gives the
  // comparison its reach.
  std::vector<Query> list;
  for (const auto& w : words) list.push_back({{w}});
  // Single terms beyond the word list, some of them a LIKE or escape character alone, plus raw
  // bytes.
  const Terms absent = {"absentword", "没有的词", "无", "qq", "%%", "_", "\\", "\xF0\x9F", "🦄", "zqxjvw"};
  for (const auto& w : absent) list.push_back({{w}});
  // Pairs such as {"eet", "udg"} are pieces from inside words, so a match must be a substring and
  // not a whole word; a pair like {"会", "议"} can meet inside one longer word.
  const std::vector<Terms> pairs = {
      {"meeting", "budget"}, {"会议", "预算"}, {"会", "议"},       {"meeting", "会议"}, {"50%", "the"},
      {"a", "ok"},           {"zqxjv", "会"},  {"meeting", "无"}, {"语音", "🎉"},     {"snake_case", "a_b"},
      {"MEETING", "report"}, {"tab\there", "x"}, {"会议室", "会议"}, {"ab\xFF", "cd"},   {"eet", "udg"},
  };
  for (const auto& p : pairs) list.push_back({p});
  // Neighbouring words of the list, two at a time.
  for (size_t i = 0; i + 1 < words.size(); i += 2) list.push_back({{words[i], words[i + 1]}});
  // The app filter is given a bundle identifier here and a display name on the next line.
  list.push_back({{"meeting"}, "com.example.app3"});
  list.push_back({{"会议"}, "App 5"});
  // A window from 5000 s to 40000 s, inside the generated history's times.
  list.push_back({{"zqxjv"}, std::nullopt, 5000.0, 40000.0});
  list.push_back({{"语音"}, std::nullopt, std::nullopt, std::nullopt, {EntryKind::live}});
  // Small limits, so the two answers must also agree on order and on where the list is cut.
  list.push_back({{"report"}, std::nullopt, std::nullopt, std::nullopt, {}, 3});
  list.push_back({{"会"}, std::nullopt, std::nullopt, std::nullopt, {}, 10});
  return list;
}

class SearchIndexTest : public test::TempHomeTest {
 protected:
  fs::path path() const { return tempHome.home() / ".sayloom" / "sessions.db"; }

  // The keep predicate accepts everything. The hide predicate hides com.example.app7, so hiding is
  // part of every answer being compared.
  std::unique_ptr<SessionStore> open() {
    return std::make_unique<SessionStore>(
        path(), [](const OptString&) { return true; },
        [](const OptString& id) { return id && *id == "com.example.app7"; });
  }

  // `count` entries of 2 to 12 words in 10 applications, one every 10 s with
  // a pause after each hundred, so that sessions end.
  static void fill(SessionStore& store, int count, std::uint32_t seed, double start = 1000) {
    // A fixed seed gives the same history on every run, so a failure can be reproduced.
    std::mt19937 rng(seed);
    // The whole fill runs as one block on the store's queue.
    store.queue().sync([&] {
      for (int i = 0; i < count; ++i) {
        auto sentence = [&] {
          std::string s;
          // Each sentence has 2 to 12 words.
          const int n = 2 + static_cast<int>(rng() % 11);
          for (int k = 0; k < n; ++k) {
            // Chinese runs without spaces, as it is written.
            const std::string& w = words[rng() % words.size()];
            // After the first word, about one word in three is glued on with no space.
            s += (k == 0 || rng() % 3 == 0 ? "" : " ") + w;
          }
          return s;
        };
        // Applications 0 to 9, each with the bundle id com.example.appN and display name "App N".
        const int app = static_cast<int>(rng() % 10);
        // Entry i sits at start + 10·i s, plus 1000 s for each full hundred before it. For
        // example, entry 250 at the default start is at 1000 + 2500 + 2000 = 5500 s. Every fourth
        // entry is live.
        store.logEntry("com.example.app" + std::to_string(app), "App " + std::to_string(app), at(start + i * 10.0 + (i / 100) * 1000.0),
                       sentence(), sentence(), false, i % 4 == 0 ? EntryKind::live : EntryKind::dictation,
                       std::nullopt);
      }
    });
  }

  static std::vector<SessionStore::SearchHit> run(SessionStore& store, const Query& q, bool indexed) {
    return store.queue().sync([&] {
      // The index is switched for this one search and set back to on inside the same queue block,
      // so no other work sees the switched state.
      store.useSearchIndex(indexed);
      auto hits = store.search(q.terms, q.app, q.since ? std::optional(at(*q.since)) : std::nullopt,
                               q.until ? std::optional(at(*q.until)) : std::nullopt, q.kinds, q.limit);
      store.useSearchIndex(true);
      return hits;
    });
  }

  // Every query answers the same with and without the index; the number of queries that found something.
  static int expectSameAnswers(SessionStore& store, const std::string& when) {
    int found = 0;
    for (const auto& q : queries()) {
      // The scan without the index is the reference answer; the index may only narrow what is
      // scanned, never change the result.
      auto scanned = run(store, q, false);
      auto indexed = run(store, q, true);
      std::string shown;
      for (const auto& t : q.terms) shown += "[" + t + "]";
      EXPECT_EQ(indexed, scanned) << when << ": " << shown;
      // found counts the scanned answers, so an index that finds nothing cannot raise it.
      if (!scanned.empty()) ++found;
    }
    return found;
  }

  static void waitUntilIdle(SessionStore& store) {
    // Polls every 5 ms for at most 2000 rounds, about ten seconds of sleep, then asserts that the
    // background work has finished.
    for (int i = 0; i < 2000 && store.queue().sync([&] { return store.searchIndexBusy(); }); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(store.queue().sync([&] { return store.searchIndexBusy(); }));
  }
};

TEST_F(SearchIndexTest, AnswersMatchThePlainStatementThroughDeletions) {
  auto store = open();
  fill(*store, 3000, 1);
  // Requiring more than 60 queries with hits keeps the equality from being met by answers that are
  // all empty.
  EXPECT_GT(expectSameAnswers(*store, "filled"), 60);

  // A few sessions, then the older third of the history.
  auto sessions = store->queue().sync([&] { return store->sessions(1000); });
  ASSERT_GT(sessions.size(), 10u);
  // Every seventh session, counted from the newest, is deleted.
  for (size_t i = 0; i < sessions.size(); i += 7) {
    EXPECT_TRUE(store->queue().sync([&] { return store->deleteSession(sessions[i].id); }));
  }
  // now is 107400 s, so a one-day purge cuts at 21000 s. Entry i = 1000 falls exactly at 1000 +
  // 10000 + 10000 = 21000 s, so entries 0 to 999, the older third of 3000, go.
  EXPECT_TRUE(store->purge(1, at(1000 + 20000 + 86400)));
  // Deletions may leave index work running in the background, so comparisons wait until it is
  // done.
  waitUntilIdle(*store);
  EXPECT_GT(expectSameAnswers(*store, "after deleteSession and purge"), 40);

  // The index was asked: emptied behind the store's back, searches that use it find nothing.
  {
    auto side = SqliteDatabase::open(path());
    ASSERT_TRUE(side.ok());
    // The FTS5 'delete-all' command empties the index and leaves the entries in place.
    ASSERT_TRUE(side->exec("INSERT INTO transcript_search (transcript_search) VALUES ('delete-all');"));
  }
  for (const Terms& terms : std::vector<Terms>{{"zqxjv"}, {"会议"}, {"语"}, {"meeting", "zqxjv"}}) {
    // The scan still finds each term while the indexed path finds nothing, which proves that
    // searching with the index on really consults it.
    EXPECT_FALSE(run(*store, {terms}, false).empty()) << terms[0];
    EXPECT_TRUE(run(*store, {terms}, true).empty()) << terms[0];
  }

  // After deleteAll both paths answer nothing. A refill with another seed at 90000 s shows the
  // index is used again afterwards.
  EXPECT_TRUE(store->queue().sync([&] { return store->deleteAll(); }));
  EXPECT_EQ(expectSameAnswers(*store, "after deleteAll"), 0);
  fill(*store, 300, 2, 90000);
  EXPECT_GT(expectSameAnswers(*store, "refilled"), 30);
}

TEST_F(SearchIndexTest, DeletedTextLeavesNoTraceInTheFileTheLogOrTheIndex) {
  auto store = open();
  const std::string secret = "Vorqzyx";
  fill(*store, 200, 3);
  for (int i = 0; i < 300; ++i) {
    store->queue().sync([&] {
      // Odd i goes to com.secret and even i to com.other, 150 entries each, all carrying the
      // secret in both texts.
      return store->logEntry(i % 2 ? "com.secret" : "com.other", std::nullopt, at(50000 + i), secret + " 会议记录",
                             "notes " + secret + std::to_string(i), false, EntryKind::dictation, std::nullopt);
    });
  }
  // One application's entries go: the index keeps none of their trigrams once merged.
  auto sessions = store->queue().sync([&] { return store->sessions(1000); });
  // Every session of either application is deleted, which covers all 300 entries holding the
  // secret.
  for (const auto& s : sessions) {
    if (s.appBundleID == "com.secret" || s.appBundleID == "com.other") {
      store->queue().sync([&] { return store->deleteSession(s.id); });
    }
  }
  waitUntilIdle(*store);
  {
    auto side = SqliteDatabase::open(path());
    ASSERT_TRUE(side.ok());
    // In row mode fts5vocab lists each distinct term in the index; the five lowercase three-letter
    // pieces of the secret must all be gone.
    ASSERT_TRUE(side->exec("CREATE VIRTUAL TABLE temp.terms USING fts5vocab(main, transcript_search, row);"));
    int left = -1;
    ASSERT_TRUE(side->query("SELECT COUNT(*) FROM temp.terms WHERE term IN ('vor', 'orq', 'rqz', 'qzy', 'zyx')", {},
                            [&](const SqliteStatement& st) { left = static_cast<int>(st.columnInt64(0)); }));
    EXPECT_EQ(left, 0);
  }

  for (int i = 0; i < 300; ++i) {
    store->queue().sync([&] {
      return store->logEntry("com.secret", std::nullopt, at(60000 + i), secret, secret + " again", false,
                             EntryKind::dictation, std::nullopt);
    });
  }
  ASSERT_TRUE(store->queue().sync([&] { return store->deleteAll(); }));
  // After deleteAll the write-ahead log is empty, so no deleted text remains there.
  EXPECT_EQ(fs::file_size(path().string() + "-wal"), 0u);
  // The main file is read as raw bytes and searched for the secret in both cases and for pieces of
  // it.
  const std::string bytes = Files::read(path()).value_or("");
  ASSERT_FALSE(bytes.empty());
  for (const std::string& piece : {secret, std::string("vorqzyx"), std::string("rqzyx"), std::string("orq")}) {
    EXPECT_EQ(bytes.find(piece), std::string::npos) << piece;
  }
}

TEST_F(SearchIndexTest, AnOlderFileGetsItsIndexWhileSearchesStayRight) {
  // The file is brought to 100 000 entries, so filling the index takes long enough to be watched.
  constexpr int entries = 100'000;
  {
    // An older build's file: the tables without the index.
    auto store = open();
    fill(*store, 2000, 4);
    auto side = SqliteDatabase::open(path());
    ASSERT_TRUE(side.ok());
    // With the triggers and both index tables dropped, the next open sees a file that has no
    // index.
    ASSERT_TRUE(side->exec(
        "DROP TRIGGER transcript_search_insert; DROP TRIGGER transcript_search_update; "
        "DROP TRIGGER transcript_search_delete; DROP TABLE transcript_search; DROP TABLE transcript_search_state;"));
    // Temp table n holds 0 to 97 999. Row n.i then copies the generated entry with rowid 1 + n.i %
    // 2000 at time 30000 + n.i s, giving 98 000 copies on top of the 2000 originals, all in one
    // transaction.
    ASSERT_TRUE(side->exec("BEGIN; CREATE TEMP TABLE n (i INTEGER PRIMARY KEY);"));
    // The numbers are passed as one JSON array parameter and expanded by json_each.
    ASSERT_TRUE(side->run("INSERT INTO n SELECT value FROM json_each(?)", {[] {
                            std::string list = "[";
                            for (int i = 0; i < entries - 2000; ++i) list += (i ? "," : "") + std::to_string(i);
                            return list + "]";
                          }()}));
    // Copies of the generated entries, later in time, so the file has its size.
    ASSERT_TRUE(side->exec(
        "INSERT INTO transcript_entries (id, session_id, timestamp, raw_text, final_text, was_cancelled, kind) "
        "SELECT 'copy-' || n.i, e.session_id, 30000 + n.i, e.raw_text, e.final_text, 0, e.kind "
        "FROM n JOIN transcript_entries e ON e.rowid = 1 + n.i % 2000; COMMIT;"));
  }

  // On this open the store finds no index and starts filling it; searchIndexBusy stays true while
  // that runs.
  auto store = open();
  const std::vector<Query> probes = {{{"zqxjv"}}, {{"会议"}}, {{"meeting", "budget"}}, {{"语"}}, {{"absentword"}}};
  bool sawFilling = false;
  int writes = 0;
  // Each round logs a new entry, then compares one probe both ways, cycling through the probes by
  // the write count.
  while (store->queue().sync([&] { return store->searchIndexBusy(); })) {
    sawFilling = true;
    // Dictations and deletions go on during the fill.
    store->queue().sync([&] {
      store->logEntry("com.example.app1", std::nullopt, at(500000 + writes), "raw", "zqxjv 会议 new " +
                      std::to_string(writes), false, EntryKind::dictation, std::nullopt);
    });
    ++writes;
    const Query& q = probes[static_cast<size_t>(writes) % probes.size()];
    EXPECT_EQ(run(*store, q, true), run(*store, q, false)) << "during the fill: " << q.terms[0];
  }
  // The fill must have been seen at least once; otherwise the loop checked nothing.
  EXPECT_TRUE(sawFilling);
  EXPECT_TRUE(store->queue().sync([&] { return store->searchIndexComplete(); }));
  for (const auto& q : probes) EXPECT_EQ(run(*store, q, true), run(*store, q, false)) << q.terms[0];

  // An older build writing the file keeps the index in step through the triggers.
  {
    auto side = SqliteDatabase::open(path());
    ASSERT_TRUE(side.ok());
    // The insert names only the columns a six-column table has, and the delete removes 50 rows,
    // both through a connection that is not the store.
    ASSERT_TRUE(side->exec(
        "INSERT INTO transcript_entries (id, session_id, timestamp, raw_text, final_text) "
        "SELECT 'side', id, 900000, 'raw', 'written by another build zqxjv' FROM sessions "
        "WHERE app_bundle_id = 'com.example.app1' LIMIT 1;"
        "DELETE FROM transcript_entries WHERE rowid IN (SELECT rowid FROM transcript_entries LIMIT 50);"));
    std::string counts;
    // Evaluates to 1 when the triggers have kept the index's row count equal to the entry table's.
    ASSERT_TRUE(side->query("SELECT (SELECT COUNT(*) FROM transcript_entries) = (SELECT COUNT(*) FROM transcript_search)",
                            {}, [&](const SqliteStatement& st) { counts = st.columnText(0).value_or(""); }));
    EXPECT_EQ(counts, "1");
  }
  // "another build" is one term containing a space, so only the entry the side connection wrote
  // matches.
  auto hits = run(*store, {{"another build"}}, true);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].entry.id, "side");
  for (const auto& q : probes) EXPECT_EQ(run(*store, q, true), run(*store, q, false)) << q.terms[0];
}

}  // namespace
}  // namespace sayloom
