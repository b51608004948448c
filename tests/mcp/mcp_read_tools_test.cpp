// The read-only tools against real stores in a temporary home: transcripts,
// meetings, knowledge, recordings, vocabulary and the nightly review.
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <limits>

#include "McpToolsFixture.h"
#include "platform/store/Sqlite.h"
#include "platform/text/Text.h"
#include "support/platform/FakeClock.h"

namespace sayloom::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Fixed base time; every row below is placed at an offset from it.
const TimePoint kT0 = utc("2026-10-13T09:00:00Z");

// Collects one string field from each row, in answer order, so orderings can be compared as plain
// lists.
std::vector<std::string> texts(const json& rows, const char* key = "text") {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row[key]);
  return out;
}

// ---- get_transcripts ----

TEST_F(McpToolsTest, TranscriptsNewestFirstWithTheirLimitSinceAndRowShape) {
  // Twenty-five entries one minute apart, alternating between dictation and live. Next comes an
  // edited pair: the first keeps its raw heard text, and the second names the first as the row it
  // replaces. By default the listing gives the 20 newest, newest first.
  for (int i = 0; i < 25; ++i) {
    log(kT0 + std::chrono::minutes(i), "entry " + std::to_string(i), i % 2 ? EntryKind::live : EntryKind::dictation);
  }
  auto original = log(kT0 + 30min, "first try", EntryKind::dictation, std::nullopt, "furst try");
  log(kT0 + 31min, "second try", EntryKind::dictation, "Editor", std::nullopt, false, original);

  auto rows = callJson("get_transcripts");
  ASSERT_EQ(rows.size(), 20u);
  EXPECT_EQ(rows[0]["text"], "second try");
  EXPECT_EQ(rows[0]["replaces"], original);
  EXPECT_EQ(rows[0]["time"], "2026-10-13T09:31:00.000Z");
  // A missing app is shown as an empty string. The row is compared whole, so any extra key would
  // fail the check.
  EXPECT_EQ(rows[1], json({{"app", ""}, {"heard", "furst try"}, {"id", original}, {"text", "first try"},
                           {"time", "2026-10-13T09:30:00.000Z"}}));  // no "replaces" key at all
  EXPECT_EQ(rows[2]["text"], "entry 24");
  // Keys come out sorted.
  auto text = call("get_transcripts", {{"limit", 1}}).text;
  EXPECT_LT(text.find("\"app\""), text.find("\"heard\""));
  EXPECT_LT(text.find("\"replaces\""), text.find("\"text\""));

  struct Case {
    json arguments;
    std::size_t rows;
    std::string last;
  };
  // since keeps rows at or after the given instant, and a +08:00 offset names the same instant as
  // Z eight hours earlier. Newest first, the 27 rows run second try, first try, entry 24 … entry
  // 0, so 20 rows end at entry 7. limit 0 and -5 clamp to one row, a large limit returns every
  // row, and 20.5 or "20" fall back to the default of 20.
  const std::vector<Case> cases = {
      {{{"since", "2026-10-13T09:24:00Z"}}, 3, "entry 24"},  // an entry exactly at since is in
      {{{"since", "2026-10-13T09:24:00.001Z"}}, 2, "first try"},
      {{{"since", "2026-10-13T17:24:00+08:00"}}, 3, "entry 24"},
      {{{"since", 12345}}, 20, "entry 7"},  // not a string: ignored
      {{{"limit", 0}}, 1, "second try"},
      {{{"limit", -5}}, 1, "second try"},
      {{{"limit", 1000}}, 27, "entry 0"},
      {{{"limit", 20.5}}, 20, "entry 7"},
      {{{"limit", "20"}}, 20, "entry 7"},
      {{{"limit", 3.0}}, 3, "entry 24"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    auto got = callJson("get_transcripts", c.arguments);
    ASSERT_EQ(got.size(), c.rows);
    EXPECT_EQ(got.back()["text"], c.last);
  }
  // A row's own time handed back as "since" finds the row again.
  log(kT0 + 40min + std::chrono::microseconds(250600), "late in its millisecond", EntryKind::dictation);
  const auto newest = callJson("get_transcripts", {{"limit", 1}});
  ASSERT_EQ(newest.size(), 1u);
  EXPECT_EQ(newest[0]["time"], "2026-10-13T09:40:00.250Z");
  const auto again = callJson("get_transcripts", {{"since", newest[0]["time"]}});
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0]["text"], "late in its millisecond");
  // A string that fails to parse is an error with this exact text; it is not ignored the way a
  // non-string value is.
  for (const char* bad : {"2026-10-13", "yesterday"}) {
    EXPECT_EQ(call("get_transcripts", {{"since", bad}}),
              (ToolResult{"'since' must be an ISO 8601 time like 2026-10-13T09:00:00Z", true}));
  }
}

// Times are stored as seconds in a double. Whatever double a row holds, its
// shown time handed back as "since" finds it again, and a time logged on a
// millisecond is shown on that millisecond.
TEST_F(McpToolsTest, TranscriptsSinceARowsShownTimeFindItForEveryStoredDouble) {
  // today + 0.002 is rounded to the nearest double, which can land slightly under the intended
  // millisecond.
  const double today = std::chrono::duration<double>(kT0.time_since_epoch()).count();  // doubles ~240 ns apart
  const double later = 4102444800.0;                                                     // 2100: ~480 ns apart
  const double below = -std::numeric_limits<double>::infinity();
  const double above = std::numeric_limits<double>::infinity();
  struct Case {
    double stored;
    const char* shown;  // nullptr: only the round trip is checked
  };
  // The double nearest a millisecond, and its one or two neighbours below, must still show that
  // millisecond. Together with the other cases this pins that stored seconds behave as if rounded
  // to the microsecond and then cut to the millisecond: 0.4 µs under .002 still shows .002, 0.9 µs
  // under shows .001, .0029996 shows .003 but .0029994 shows .002, and 0.6 µs under a whole second
  // shows .999. Near the far-future value the doubles are coarser, so only the round trip is
  // checked there. -0.0005 shows the last millisecond before the epoch.
  const std::vector<Case> cases = {
      {today + 0.002, "2026-10-13T09:00:00.002Z"},
      {std::nextafter(today + 0.002, below), "2026-10-13T09:00:00.002Z"},
      {std::nextafter(std::nextafter(today + 0.002, below), below), "2026-10-13T09:00:00.002Z"},
      {std::nextafter(today + 0.002, above), "2026-10-13T09:00:00.002Z"},
      {today + 0.002 - 0.4e-6, "2026-10-13T09:00:00.002Z"},
      {today + 0.002 - 0.9e-6, "2026-10-13T09:00:00.001Z"},
      {today + 0.002 - 1e-6, "2026-10-13T09:00:00.001Z"},
      {today + 0.0029994, "2026-10-13T09:00:00.002Z"},
      {today + 0.0029996, "2026-10-13T09:00:00.003Z"},
      {today + 0.999, "2026-10-13T09:00:00.999Z"},
      {std::nextafter(today + 1.0, below), "2026-10-13T09:00:01.000Z"},
      {today + 1.0 - 0.6e-6, "2026-10-13T09:00:00.999Z"},
      {today + 1.0, "2026-10-13T09:00:01.000Z"},
      {later + 0.123, "2100-01-01T00:00:00.123Z"},
      {std::nextafter(later + 0.123, below), nullptr},
      {later + 0.1234996, nullptr},
      {later + 0.1229994, nullptr},
      {0.002, "1970-01-01T00:00:00.002Z"},
      {std::nextafter(0.002, below), "1970-01-01T00:00:00.002Z"},
      {0.0019994, "1970-01-01T00:00:00.001Z"},
      {-0.0005, "1969-12-31T23:59:59.999Z"},
  };
  // One entry is logged, and for each case its timestamp column is overwritten directly in the
  // database before the tool reads it.
  auto& store = SessionStore::shared();
  const std::string id = log(kT0, "moved");
  auto db = SqliteDatabase::open(store.dbPath());
  ASSERT_TRUE(db.ok());
  for (const auto& c : cases) {
    // Seventeen significant digits name the double exactly in a failure trace.
    SCOPED_TRACE(testing::Message() << std::setprecision(17) << c.stored);
    // The write runs through the store's queue with sync, so it finishes in order with the store's
    // own database work before the tool is called.
    ASSERT_TRUE(store.queue().sync([&] {
      return db->run("UPDATE transcript_entries SET timestamp = ? WHERE id = ?;", {c.stored, id}).ok();
    }));
    const auto rows = callJson("get_transcripts", {{"limit", 1}});
    ASSERT_EQ(rows.size(), 1u);
    const std::string shown = rows[0]["time"];
    if (c.shown) {
      EXPECT_EQ(shown, c.shown);
    }
    // Fed back as since, the shown time must still match this one row, while the time one
    // millisecond later must match none. since is thus compared at the same resolution the row is
    // shown with.
    const auto again = callJson("get_transcripts", {{"since", shown}});
    ASSERT_EQ(again.size(), 1u) << shown;
    EXPECT_EQ(again[0]["id"], id);
    // One millisecond on, the row is left out.
    const auto after = MCPTools::formatDate(*MCPTools::parseDate(shown) + 1ms);
    EXPECT_EQ(callJson("get_transcripts", {{"since", after}}), json::array()) << after;
  }
}

// ---- Meetings ----

TEST_F(McpToolsTest, MeetingsAreListedReadExactlyAndSearchedByLine) {
  // With no notes the list is empty; notes come back newest first, and modified is the library
  // entry's own time, formatted like every other time.
  EXPECT_EQ(callJson("list_meetings"), json::array());
  meeting("2026-10-12 1400 Pricing.md", "# Pricing\nWe agreed the Budget is fixed.\nnothing else\n");
  meeting("2026-10-13 0900 Standup.md", "# Standup\nbudget review on friday\nAnna: budget ok\n");
  auto newest = meeting("2026-10-14 1000 Retro.md", "# Retro\nno money talk\n");

  auto all = callJson("list_meetings");
  EXPECT_EQ(texts(all, "name"),
            (std::vector<std::string>{"2026-10-14 1000 Retro.md", "2026-10-13 0900 Standup.md",
                                      "2026-10-12 1400 Pricing.md"}));
  const auto modified = MeetingLibrary::entries().front().modified;
  EXPECT_EQ(all[0]["modified"], MCPTools::formatDate(modified));
  // limit 0 clamps to a single note.
  EXPECT_EQ(callJson("list_meetings", {{"limit", 0}}).size(), 1u);

  EXPECT_EQ(call("read_meeting", {{"name", "2026-10-14 1000 Retro.md"}}),
            (ToolResult{"# Retro\nno money talk\n", false}));
  // read_meeting needs the exact file name. A different case, a missing extension, a non-string
  // name or a path with a directory part all get this same refusal.
  const ToolResult noNote{"No meeting note by that name \u2014 see list_meetings", true};
  for (const json& arguments : {json::object(), json{{"name", "2026-10-14 1000 retro.md"}},
                                json{{"name", "2026-10-14 1000 Retro"}}, json{{"name", 7}},
                                json{{"name", "../meetings/2026-10-14 1000 Retro.md"}}}) {
    EXPECT_EQ(call("read_meeting", arguments), noNote) << arguments.dump();
  }

  // A query that is missing, not a string, or only spaces or a tab is refused.
  for (const json& arguments : {json::object(), json{{"query", "   "}}, json{{"query", "\t"}}, json{{"query", 5}}}) {
    EXPECT_EQ(call("search_meetings", arguments), (ToolResult{"Give a query", true})) << arguments.dump();
  }
  // The query is trimmed and matched regardless of case. Each note with a hit gives one row with
  // every matching line in file order, newest note first; the Retro note has no hit and is left
  // out.
  auto found = callJson("search_meetings", {{"query", "  BUDGET "}});
  EXPECT_EQ(found, callJson("search_meetings", {{"query", "budget"}}));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], json({{"lines", {"budget review on friday", "Anna: budget ok"}},
                            {"name", "2026-10-13 0900 Standup.md"}}));
  EXPECT_EQ(found[1]["lines"], json({"We agreed the Budget is fixed."}));
  // A lone newline is not refused the way spaces or a tab are; it simply matches no line.
  EXPECT_EQ(callJson("search_meetings", {{"query", "\n"}}), json::array());
  (void)newest;
}

// ---- Knowledge ----

class KnowledgeToolsTest : public McpToolsTest {
 protected:
  // Adds seven items one hour apart to the first category and one to the second. The commit is
  // made against the current generation and must report success.
  void fill() {
    ASSERT_TRUE(keeper->commit(keeper->generation(), [](KnowledgeKeeper::State& state) {
      auto& store = state.store;
      for (int i = 0; i < 7; ++i) {
        auto item = sampleItem("sales-" + std::to_string(i), store.categories[0].id, kT0 + std::chrono::hours(i));
        store.items.push_back(item);
      }
      store.items.push_back(sampleItem("lone", store.categories[1].id, kT0));
    }));
  }
};

// With a fresh keeper in English, the overview lists all seven stored categories in store order,
// each with its item count and at most five titles, newest first. An empty category shows zero
// items and an empty list.
TEST_F(KnowledgeToolsTest, OverviewCountsItemsAndShowsTheFiveNewestTitles) {
  AppSettings::shared().setSelectedLanguage("en");
  keeper = std::make_unique<KnowledgeKeeper>();
  fill();
  auto overview = callJson("list_knowledge");
  EXPECT_EQ(overview["report"], "Nothing distilled yet");
  ASSERT_EQ(overview["categories"].size(), 7u);
  const auto& sales = overview["categories"][0];
  const auto first = keeper->stored().store.categories[0];
  EXPECT_EQ(sales["id"], first.id);
  EXPECT_EQ(sales["name"], first.name);
  EXPECT_EQ(sales["about"], first.about);
  EXPECT_EQ(sales["items"], 7);
  EXPECT_EQ(sales["recent"], json({"Title sales-6", "Title sales-5", "Title sales-4", "Title sales-3",
                                   "Title sales-2"}));
  EXPECT_EQ(overview["categories"][1]["items"], 1);
  EXPECT_EQ(overview["categories"][2]["items"], 0);
  EXPECT_EQ(overview["categories"][2]["recent"], json::array());

  keeper->setReport("Filed 3 items.");
  EXPECT_EQ(callJson("list_knowledge")["report"], "Filed 3 items.");  // the locked copy, no main-queue hop
}

// An item id wins over a category when both are given. For zh and mixed the item or page is
// rendered with markdown(true), for en with markdown(false). When the id matches nothing, the
// category is found by id or by name in another case.
TEST_F(KnowledgeToolsTest, ReadingPicksTheItemThenTheCategoryWithLabelsOfTheLanguage) {
  fill();
  const auto store = keeper->stored().store;
  const auto& sales = store.categories[0];
  const auto item = *std::find_if(store.items.begin(), store.items.end(), [](auto& i) { return i.id == "lone"; });
  struct Case {
    std::string language;
    json arguments;
    std::string expected;
  };
  const std::string upperName = Text::uppercased(sales.name);
  const std::vector<Case> cases = {
      {"mixed", {{"id", "lone"}, {"category", sales.id}}, item.markdown(true)},
      {"zh", {{"id", "lone"}}, item.markdown(true)},
      {"en", {{"id", "lone"}}, item.markdown(false)},
      {"en", {{"id", "nope"}, {"category", upperName}}, sales.markdownPage(store.items, false)},
      {"mixed", {{"category", sales.id}}, sales.markdownPage(store.items, true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language + " " + c.arguments.dump());
    AppSettings::shared().setSelectedLanguage(c.language);
    EXPECT_EQ(call("read_knowledge", c.arguments), (ToolResult{c.expected, false}));
  }
  EXPECT_NE(item.markdown(true), item.markdown(false));
  // Refused when neither an item id nor a category matches, or when the category is not a string.
  const ToolResult refused{"Give a category (id or name) or an item id \u2014 see list_knowledge", true};
  for (const json& arguments : {json::object(), json{{"id", "nope"}}, json{{"id", "nope"}, {"category", "nothing"}},
                                json{{"category", 3}}}) {
    EXPECT_EQ(call("read_knowledge", arguments), refused) << arguments.dump();
  }
}

// ---- Recordings ----

TEST_F(McpToolsTest, RecordingsRoundTheirLengthAndOnlyRecentOnesAreFound) {
  // A fake clock puts the first recording eight days before the other two. Only the two recent
  // ones are listed, and the old one cannot be transcribed either.
  ScopedFakeClock clock{std::make_shared<FakeClock>(kT0)};
  auto old = RecordingArchive::keep({Bytes(100, 1), "wav", 1.0}, "en");
  ASSERT_TRUE(old);
  clock->advance(Duration(8 * 86400.0));
  auto halves = RecordingArchive::keep({Bytes(100, 1), "wav", 2.5}, "en");
  auto under = RecordingArchive::keep({Bytes(100, 1), "wav", 2.4}, "en");
  ASSERT_TRUE(halves && under);
  RecordingArchive::setText("it was said", under->id);

  auto rows = callJson("list_recordings");
  ASSERT_EQ(rows.size(), 2u);
  std::map<std::string, json> byID;
  for (const auto& row : rows) byID[row["id"]] = row;
  // Seconds round half up, so 2.5 becomes 3 and 2.4 becomes 2. A recording without text has a null
  // transcript.
  EXPECT_EQ(byID[halves->id], json({{"id", halves->id}, {"seconds", 3}, {"time", MCPTools::formatDate(halves->date)},
                                    {"transcript", nullptr}}));
  EXPECT_EQ(byID[under->id]["seconds"], 2);
  EXPECT_EQ(byID[under->id]["transcript"], "it was said");

  const ToolResult noSuch{"No such recording \u2014 see list_recordings", true};
  // The id must match a recent recording exactly. An old, non-string, malformed or unknown id, or
  // one with a trailing space, gets the same refusal.
  for (const json& arguments : {json::object(), json{{"id", old->id}}, json{{"id", 42}}, json{{"id", "not-a-uuid"}},
                                json{{"id", "00000000-0000-0000-0000-000000000000"}},
                                json{{"id", halves->id + " "}}}) {
    EXPECT_EQ(call("transcribe_recording", arguments), noSuch) << arguments.dump();
  }
}

// ---- transcribe_file: everything refused before any audio is sent ----

TEST_F(McpToolsTest, FilesAreCheckedByTheirResolvedNameAndWhatTheDescriptorSees) {
  // Builds one path for each case the checks must refuse: a directory with an audio extension, a
  // symlink with an audio name that points at a text file, a named pipe, an empty file, and a file
  // one byte past 25,000,000 bytes.
  const auto dir = tempHome.root() / "files";
  fs::create_directories(dir / "folder.wav");
  std::ofstream(dir / "clip.txt") << "not audio";
  fs::create_symlink(dir / "clip.txt", dir / "clip.mp3");
  ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
  std::ofstream(dir / "empty.m4a");
  fs::resize_file(dir / "empty.m4a", 0);
  std::ofstream(dir / "big.ogg");
  fs::resize_file(dir / "big.ogg", 25'000'001);

  const std::string notAudio =
      "Not an audio file (aac, aif, aiff, caf, flac, m4a, mp3, mp4, mpeg, mpga, oga, ogg, opus, wav, webm)";
  // The checks run in order: an absolute path given as a string, then an audio extension, then an
  // existing non-empty regular file, then the size limit. A non-audio name is refused even when
  // the file does not exist. A missing .MP3 passes the extension check, so case does not matter
  // there. A path with an embedded NUL byte is treated as missing.
  const std::vector<std::pair<json, std::string>> cases = {
      {json::object(), "Give an absolute path"},
      {{{"path", "recordings/a.m4a"}}, "Give an absolute path"},
      {{{"path", ""}}, "Give an absolute path"},
      {{{"path", 5}}, "Give an absolute path"},
      {{{"path", "/tmp/notes.txt"}}, notAudio},
      {{{"path", (dir / "noextension").string()}}, notAudio},
      {{{"path", (dir / "clip.mp3").string()}}, notAudio},  // the link's target is what counts
      {{{"path", (dir / "missing.MP3").string()}}, "No audio file at that path"},
      {{{"path", (dir / "folder.wav").string()}}, "No audio file at that path"},
      {{{"path", (dir / "pipe.wav").string()}}, "No audio file at that path"},
      {{{"path", (dir / "empty.m4a").string()}}, "No audio file at that path"},
      {{{"path", std::string("/tmp/a\0b.wav", 12)}}, "No audio file at that path"},
      {{{"path", (dir / "big.ogg").string()}}, "The file is over 25 MB"},
  };
  for (const auto& [arguments, text] : cases) {
    EXPECT_EQ(call("transcribe_file", arguments), (ToolResult{text, true})) << arguments.dump();
  }
}

// ---- Vocabulary ----

TEST_F(McpToolsTest, VocabularyListsTheThreeHundredMostFrequentAndTeachesTrimmedPairs) {
  // The fixture's vocabulary is replaced by a database built here: 1000 corrections, each with a
  // frequency equal to its index, inserted in one transaction.
  vocabulary.reset();
  const auto path = tempHome.root() / "full.db";
  {
    auto db = SqliteDatabase::open(path);
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(db->exec("CREATE TABLE corrections (id INTEGER PRIMARY KEY AUTOINCREMENT, original TEXT NOT NULL, "
                         "corrected TEXT NOT NULL, frequency INTEGER DEFAULT 1, confidence REAL DEFAULT 1.0, "
                         "source TEXT DEFAULT 'manual', created_at REAL DEFAULT (strftime('%s','now')), "
                         "last_used REAL DEFAULT (strftime('%s','now')), UNIQUE(original, corrected));"
                         "BEGIN;")
                    .ok());
    for (int i = 0; i < 1000; ++i) {
      auto st = db->prepare("INSERT INTO corrections (original, corrected, frequency) VALUES (?1, ?2, ?3)");
      ASSERT_TRUE(st.ok());
      st->bindText(1, "heard" + std::to_string(i));
      st->bindText(2, "Written" + std::to_string(i));
      st->bindInt(3, i);
      ASSERT_TRUE(st->run().ok());
    }
    ASSERT_TRUE(db->exec("COMMIT;").ok());
  }
  vocabulary = std::make_unique<VocabularyDB>(path);
  auto rows = callJson("get_vocabulary");
  // Only the 300 most frequent come back, most frequent first, so the counts run from 999 down to
  // 700.
  ASSERT_EQ(rows.size(), 300u);
  EXPECT_EQ(rows[0], json({{"count", 999}, {"heard", "heard999"}, {"written", "Written999"}}));
  EXPECT_EQ(rows[299]["count"], 700);

  // add_vocabulary is gated like the other control tools.
  EXPECT_EQ(call("add_vocabulary", {{"heard", "kubernetes"}, {"written", "Kubernetes"}}),
            (ToolResult{MCPTools::notAllowedText(), true}));
  AppSettings::shared().setMcpAllowControl(true);
  // The stored pair is trimmed, as the entries check shows, while the answer echoes both strings
  // exactly as they were given.
  EXPECT_EQ(call("add_vocabulary", {{"heard", "  cooper netties "}, {"written", " Kubernetes  "}}),
            (ToolResult{"Learned:   cooper netties  \u2192  Kubernetes  ", false}));
  auto entries = vocabulary->allEntries();
  EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                          [](auto& e) { return e.original == "cooper netties" && e.corrected == "Kubernetes"; }));
  const ToolResult unusable{
      "Not a usable pair: 'heard' needs 2\u201324 characters (4+ for English), 'written' a short single line", true};
  // Refused when heard is too short, written is missing, heard is not a string, or written spans
  // two lines.
  for (const json& arguments : {json{{"heard", "k"}, {"written", "Kay"}}, json{{"heard", "kubectl"}},
                                json{{"heard", 5}, {"written", "Five"}}, json{{"heard", "some words"}, {"written", "a\nb"}}}) {
    EXPECT_EQ(call("add_vocabulary", arguments), unusable) << arguments.dump();
  }
}

// ---- Nightly review ----

TEST_F(McpToolsTest, ReviewReportShapes) {
  // With no review file, the answer holds a placeholder report and empty lists, with keys sorted.
  EXPECT_EQ(call("get_nightly_review"),
            (ToolResult{"{\n  \"report\" : \"No review yet\",\n  \"runs\" : [],\n  \"waiting_for_user\" : []\n}", false}));

  using NightlyReview::Suggestion;
  auto suggestion = [](Suggestion::Kind kind, Suggestion::Status status, std::string heard) {
    Suggestion s;
    s.kind = kind;
    s.status = status;
    s.heard = heard;
    s.written = heard + "!";
    s.reason = "because " + heard;
    return s;
  };
  // Builds a state with a full run and an empty run, writes it to the reviewer's file with encode,
  // then makes a new reviewer that reads that file.
  NightlyReview::State state;
  state.report = "Learned 1 term.";
  NightlyReview::Run empty;
  empty.date = kT0;
  NightlyReview::Run full;
  full.date = kT0 + 24h;
  full.reviewed = 12;
  full.fromPhone = 2;
  full.failedParts = 1;
  full.memoryBefore = {"likes tea", {"Anna"}};
  full.memoryAfter = {"likes tea and cake", {"Anna", "Sayloom"}};
  full.found = {suggestion(Suggestion::Kind::term, Suggestion::Status::learned, "sail loom"),
                suggestion(Suggestion::Kind::term, Suggestion::Status::pending, "cube"),
                suggestion(Suggestion::Kind::term, Suggestion::Status::dismissed, "gone"),
                suggestion(Suggestion::Kind::fix, Suggestion::Status::pending, "their going")};
  state.runs = {full, empty};
  state.suggestions = {full.found[1], full.found[3], full.found[2]};
  fs::create_directories(NightlyReviewer::fileURL().parent_path());
  std::ofstream(NightlyReviewer::fileURL()) << NightlyReview::encode(state);
  reviewer = std::make_unique<NightlyReviewer>(NightlyReviewer::fileURL());

  // Runs keep their stored order. Within a run, learned terms go to learned, pending and dismissed
  // terms go to asked, and fixes go to fixes with the keys sent and fixed. fromPhone and
  // failedParts appear under the keys checked below.
  auto report = callJson("get_nightly_review");
  EXPECT_EQ(report["report"], "Learned 1 term.");
  ASSERT_EQ(report["runs"].size(), 2u);
  auto row = [](const char* heard) {
    return json({{"heard", heard}, {"written", std::string(heard) + "!"}, {"reason", std::string("because ") + heard}});
  };
  EXPECT_EQ(report["runs"][0],
            json({{"time", "2026-10-14T09:00:00.000Z"},
                  {"reviewed", 12},
                  {"from_iphone", 2},
                  {"learned", {row("sail loom")}},
                  {"asked", {row("cube"), row("gone")}},
                  {"fixes", {{{"sent", "their going"}, {"fixed", "their going!"}, {"reason", "because their going"}}}},
                  {"memory_before", {{"profile", "likes tea"}, {"terms", {"Anna"}}}},
                  {"memory_after", {{"profile", "likes tea and cake"}, {"terms", {"Anna", "Sayloom"}}}},
                  {"parts_unanswered", 1}}));
  EXPECT_EQ(report["runs"][1]["learned"], json::array());
  EXPECT_EQ(report["runs"][1]["asked"], json::array());
  EXPECT_EQ(report["runs"][1]["fixes"], json::array());
  EXPECT_EQ(report["runs"][1]["memory_after"], json({{"profile", ""}, {"terms", json::array()}}));
  // waiting_for_user holds the pending entries of state.suggestions in their stored order; the
  // dismissed one is left out.
  EXPECT_EQ(report["waiting_for_user"], json({row("cube"), row("their going")}));

  // Running it is a control tool, and the review must be on.
  EXPECT_EQ(call("run_nightly_review"), (ToolResult{MCPTools::notAllowedText(), true}));
  AppSettings::shared().setMcpAllowControl(true);
  // With control allowed, the review's own setting is checked next.
  AppSettings::shared().setNightlyReview(false);
  EXPECT_EQ(call("run_nightly_review"), (ToolResult{"The nightly review is off in Settings", true}));
}

}  // namespace
}  // namespace sayloom::test
