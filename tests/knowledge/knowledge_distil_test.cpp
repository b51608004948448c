// The nightly distil against a scripted language model, with real history
// and meeting notes in a temporary home.
#include <gtest/gtest.h>

#include <fstream>

#include "history/SessionStore.h"
#include "knowledge/KnowledgeKeeper.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/GlobalQueue.h"
#include "support/ChatCompletionsServer.h"
#include "support/KnowledgeSamples.h"
#include "support/TempHome.h"
#include "support/TestSupport.h"
#include "support/platform/FakeSecureStore.h"

namespace sayloom {
namespace {

using namespace std::chrono_literals;
using test::ChatCompletionsServer;
namespace fs = std::filesystem;

// Each test gets a temporary home, fresh shared settings and history, a fake secure store, and a
// scripted chat server as the model. The keeper is created after all of these.
class KnowledgeDistilTest : public test::TempHomeTest {
 protected:
  KnowledgeDistilTest() {
    // Both shared singletons are reset so no settings or history carry over between tests;
    // vocabulary sync is turned off.
    AppSettings::resetSharedForTesting();
    SessionStore::resetSharedForTesting();
    AppSettings::shared().setVocabularySync(false);
    values.llmEnabled = true;
    values.llmBaseURL = chat.baseURL();
    values.llmModel = "distil-model";
  }
  // The keeper is destroyed first, before the shared history and settings it reads are reset.
  ~KnowledgeDistilTest() override {
    keeper.reset();
    SessionStore::resetSharedForTesting();
    AppSettings::resetSharedForTesting();
  }

  // Wraps a copy of `values`, so changes to `values` after the call do not reach that snapshot.
  AppSettings::Snapshot settings() const {
    return AppSettings::Snapshot(std::make_shared<const AppSettings::Values>(values));
  }
  // Logs a non-cancelled Mail dictation on the history queue and waits for it. `heard` defaults to
  // the sent text, and an empty sent text makes the heard one the entry text.
  void log(TimePoint time, const std::string& text, std::optional<std::string> heard = std::nullopt) {
    auto& store = SessionStore::shared();
    store.queue().sync([&] {
      store.logEntry("com.apple.mail", "Mail", time, heard.value_or(text), text, false, EntryKind::dictation,
                     std::nullopt);
    });
  }
  // Writes a meeting note and sets its file time to `modified`. The offset is measured on the app
  // clock and applied to the file clock, since the two clocks differ.
  void note(const std::string& name, const std::string& text, TimePoint modified) {
    const fs::path folder = tempHome.home() / ".sayloom" / "meetings";
    fs::create_directories(folder);
    std::ofstream(folder / name) << text;
    fs::last_write_time(folder / name, fs::file_time_type::clock::now() -
                                           std::chrono::duration_cast<fs::file_time_type::duration>(
                                               Clock::shared().now() - modified));
  }
  // Waits for idle so that every commit of the run has landed before the test reads `stored()`.
  KnowledgeKeeper::DistilResult distil() {
    auto result = keeper->distil({}, settings());
    keeper->waitForIdle();
    return result;
  }
  // The entries block of each prompt sent.
  std::vector<nlohmann::json> promptEntries() const {
    std::vector<nlohmann::json> out;
    for (const auto& body : chat.bodies()) {
      const std::string prompt = body["messages"][0]["content"];
      const auto from = prompt.find("Entries:\n") + 9;
      const auto to = prompt.find("\n\nReply with only");
      out.push_back(nlohmann::json::parse(prompt.substr(from, to - from)));
    }
    return out;
  }
  // Commits two known items, so there is something to show the model and to enrich.
  void seedKnown() {
    keeper->commit(0, [](auto& state) {
      auto a = test::sampleItem("k1", "sales", Clock::shared().now() - 48h);
      a.title = "Upfront discount";
      a.takeaway = "Five percent off when paid upfront.";
      auto b = test::sampleItem("k2", "sales", Clock::shared().now() - 48h);
      b.title = "Delivery terms";
      b.takeaway = "Deliver within two weeks.";
      state.store.items = {a, b};
    });
  }

  test::Installed<SecureStore, FakeSecureStore> keys;
  test::ScopedMainQueue main;
  ChatCompletionsServer chat;
  AppSettings::Values values;
  std::unique_ptr<KnowledgeKeeper> keeper = std::make_unique<KnowledgeKeeper>();
};

// With no history and no notes, no request is made. The cursor moves to at least the start time,
// and `lastRun` equals it.
TEST_F(KnowledgeDistilTest, NothingNewMovesTheCursorToNow) {
  const auto start = Clock::shared().now();
  EXPECT_TRUE(distil().added.empty());
  const auto state = keeper->stored();
  EXPECT_EQ(state.report, "Nothing new to file.");
  EXPECT_FALSE(state.backlog);
  ASSERT_TRUE(state.cursor.readUpTo);
  EXPECT_GE(*state.cursor.readUpTo, start);
  EXPECT_EQ(state.lastRun, state.cursor.readUpTo);
  EXPECT_EQ(chat.requestCount(), 0u);
}

TEST_F(KnowledgeDistilTest, AFullReadOfCancelledDictationsDoesNotHoldTheNextOneBack) {
  // Cut to whole seconds, so "+ 399s + 1ms" matches the stored cursor exactly.
  const TimePoint first = std::chrono::time_point_cast<std::chrono::seconds>(Clock::shared().now() - 48h);
  auto& store = SessionStore::shared();
  store.queue().sync([&] {
    for (int i = 0; i < 400; ++i)
      store.logEntry("com.apple.mail", "Mail", first + std::chrono::seconds(i), "cancelled", "", true,
                     EntryKind::dictation, std::nullopt);
  });
  log(first + 399s + 1h, "We give five percent off when the client pays upfront.");
  seedKnown();

  // The first run reads only the 400 cancelled entries and sends nothing. The cursor stops 1 ms
  // past the last of them with a backlog, and the second run then reaches the real entry.
  distil();
  auto state = keeper->stored();
  EXPECT_EQ(state.cursor.readUpTo, first + 399s + 1ms);
  EXPECT_TRUE(state.backlog);

  chat.reply(ChatCompletionsServer::answer(
      R"({"ops":[{"op":"enrich","item":"k1","entry":1,"quote":"five percent off when the client pays upfront","confidence":0.9}]})"));
  EXPECT_EQ(distil().touched, std::set<std::string>{"k1"});
  state = keeper->stored();
  EXPECT_EQ(state.report, "Read 1 entry: 0 new, 1 enriched");
  EXPECT_FALSE(state.backlog);
  EXPECT_EQ(chat.requestCount(), 1u);
}

// The model answers only after 60 s. Shutting down the pool must stop the run within 10 s and
// leave the cursor, report and last run untouched.
TEST_F(KnowledgeDistilTest, QuittingMidRunStopsAtTheNextStepAndLeavesTheCursor) {
  for (int i = 0; i < 3; ++i) log(Clock::shared().now() - 1h + std::chrono::seconds(i), "Entry " + std::to_string(i));
  const auto before = keeper->stored();
  chat.reply(ChatCompletionsServer::answer(R"({"ops":[]})").after(60s));
  GlobalQueue pool(1);
  pool.async([this] { keeper->distil({}, settings()); });
  // The shutdown waits until the request is in flight, so the run is stopped mid-call.
  ASSERT_TRUE(chat.server().waitForRequests(1));

  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(pool.shutDown(20s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "waited for the model instead of stopping";
  keeper->waitForIdle();
  const auto state = keeper->stored();
  EXPECT_EQ(state.cursor, before.cursor);
  EXPECT_EQ(state.report, before.report);
  EXPECT_EQ(state.lastRun, before.lastRun);
}

// A directory with a note-like name is skipped, so only the real note is read.
TEST_F(KnowledgeDistilTest, AFolderNamedLikeANoteIsPassedOver) {
  const fs::path folder = tempHome.home() / ".sayloom" / "meetings";
  fs::create_directories(folder / "2026-01-01 0900 Not a note.md");
  note("2026-01-02 0900 Weekly.md", "We agreed to ship on Friday.", Clock::shared().now() - 2h);
  chat.reply(ChatCompletionsServer::answer(R"({"ops":[]})"));
  distil();
  EXPECT_EQ(keeper->stored().report, "Read 1 entry: 0 new, 0 enriched");
}

TEST_F(KnowledgeDistilTest, OneEntryEnrichesAKnownItem) {
  seedKnown();
  log(Clock::shared().now() - 1h, "We give five percent off when the client pays upfront.");
  chat.reply(ChatCompletionsServer::answer(
      R"({"ops":[{"op":"enrich","item":"k1","entry":1,"quote":"five percent off when the client pays upfront","confidence":0.9}]})"));
  const auto result = distil();
  EXPECT_EQ(result.touched, std::set<std::string>{"k1"});
  EXPECT_EQ(keeper->stored().report, "Read 1 entry: 0 new, 1 enriched");
  ASSERT_EQ(chat.requestCount(), 1u);
  const auto body = chat.bodies()[0];
  // Requests go to the configured model with a 3000-token cap, and entries are labelled with the
  // app name passed to `log`.
  EXPECT_EQ(body["model"], "distil-model");
  EXPECT_EQ(body["max_tokens"], 3000);
  EXPECT_EQ(promptEntries()[0][0]["from"], "Mail");
  EXPECT_FALSE(keeper->stored().backlog);
}

TEST_F(KnowledgeDistilTest, TwentyFiveEntriesWithALaterFailure) {
  seedKnown();
  const auto now = std::chrono::floor<std::chrono::seconds>(Clock::shared().now());  // history keeps ms
  const std::string filler = [] {
    std::string text;
    for (int i = 0; i < 25; ++i) text += " Filler words go here.";
    return text;
  }();
  for (int i = 0; i < 25; ++i)
    log(now - 2h + std::chrono::minutes(i),
        "Entry " + std::to_string(i) + ": we travelled to Lisbon for health checks and talked prices." + filler);
  // The reply covers two new categories, one add to an existing category, and two enrichments. The
  // second batch's request fails with a 500, yet the first batch's results are kept.
  const std::string answer = R"({"ops":[
    {"op":"add","category":"new","new_category":{"name":"Travel","about":"Trips"},"title":"Lisbon trips","takeaway":"Trips to Lisbon go well in spring.","entry":1,"quote":"travelled to Lisbon","confidence":0.9},
    {"op":"add","category":"new","new_category":{"name":"Health","about":"Checks"},"title":"Health checks","takeaway":"Book health checks early.","entry":2,"quote":"health checks","confidence":0.9},
    {"op":"add","category":"sales","title":"Price talks","takeaway":"Talk prices on the first call.","entry":3,"quote":"talked prices","confidence":0.9},
    {"op":"enrich","item":"k1","entry":4,"quote":"talked prices","note":"also on trips","confidence":0.9},
    {"op":"enrich","item":"k2","entry":5,"quote":"Lisbon for health","note":"after trips","confidence":0.9}]})";
  chat.reply({ChatCompletionsServer::answer(answer), LoopbackServer::Reply::text(500, "down")});
  const auto result = distil();
  EXPECT_EQ(result.added.size(), 3u);
  EXPECT_EQ(result.newCategories, (std::vector<std::string>{"Travel", "Health"}));
  const auto state = keeper->stored();
  // The report counts every entry of the run, names the new categories, and flags that the rest
  // comes next time.
  EXPECT_EQ(state.report, "Read 25 entries: 3 new, 2 enriched, new: Travel, Health \u2014 the rest next time");
  EXPECT_TRUE(state.backlog);
  // The cursor stops just after the last dictation of the first batch.
  const auto sent = promptEntries();
  ASSERT_EQ(sent.size(), 2u);
  const std::size_t firstBatch = sent[0].size();
  ASSERT_LT(firstBatch, 25u);
  // The first batch's entries are one minute apart from `now - 2h`, so its last one is at
  // `firstBatch - 1` minutes.
  EXPECT_EQ(state.cursor.readUpTo, now - 2h + std::chrono::minutes(firstBatch - 1) + 1ms);
}

// An empty sent text falls back to the heard text, and a long text is cut to 3000 characters.
TEST_F(KnowledgeDistilTest, DictationTextIsTheSentTextElseTheHeardOneCut) {
  const auto now = Clock::shared().now();
  log(now - 2h, "", "only heard words");
  log(now - 1h, std::string(5000, 'x'));
  chat.reply(ChatCompletionsServer::answer(R"({"ops":[]})"));
  distil();
  const auto entries = promptEntries().at(0);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["text"], "only heard words");
  EXPECT_EQ(entries[1]["text"], std::string(3000, 'x'));
  EXPECT_EQ(keeper->stored().report, "Read 2 entries: 0 new, 0 enriched");
}

// When the first batch fails, the report says so, a backlog is set, and `readUpTo` stays put. The
// phone's starting point is still recorded.
TEST_F(KnowledgeDistilTest, FirstBatchFailingLeavesABacklog) {
  log(Clock::shared().now() - 1h, "Something worth filing away for later.");
  chat.reply(LoopbackServer::Reply::text(500, "down"));
  const auto cursorBefore = keeper->stored().cursor;
  distil();
  const auto state = keeper->stored();
  EXPECT_EQ(state.report, "The LLM didn't answer \u2014 trying again later.");
  EXPECT_TRUE(state.backlog);
  EXPECT_EQ(state.cursor.readUpTo, cursorBefore.readUpTo);
  EXPECT_TRUE(state.cursor.phoneReadUpTo);  // the phone's starting point is kept
}

// Notes are offered oldest first, and one fifteen days old is not offered. A "YYYY-MM-DD HHMM "
// prefix is stripped from the label and supplies the date; without the space after the time the
// name stays whole. Otherwise the date comes from the file time.
TEST_F(KnowledgeDistilTest, MeetingNotesLabelsTimesAndLimits) {
  const auto now = Clock::shared().now();
  note("2025-03-01 0915 Weekly sync.md", "Agreed on the plan.", now - 3h);
  note("Notes.md", "Loose notes.", now - 2h);
  note("Quarterly planning review.md", "Budget is fixed.", now - 1h);
  note("2025-03-02 1000_Retro notes.md", "No space after the time.", now - 30min);
  note("Old.md", "Too old to offer.", now - std::chrono::hours(24 * 15));
  chat.reply(ChatCompletionsServer::answer(R"({"ops":[]})"));
  distil();
  const auto entries = promptEntries().at(0);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0]["from"], "Meeting: Weekly sync");
  EXPECT_EQ(entries[0]["date"], "2025-03-01");
  EXPECT_EQ(entries[0]["kind"], "meeting");
  EXPECT_EQ(entries[1]["from"], "Meeting: Notes");
  EXPECT_EQ(entries[1]["date"], Knowledge::dayFormatter().string(now - 2h));
  EXPECT_EQ(entries[2]["from"], "Meeting: Quarterly planning review");
  EXPECT_EQ(entries[3]["from"], "Meeting: 2025-03-02 1000_Retro notes");
  const auto state = keeper->stored();
  EXPECT_EQ(state.cursor.meetings.size(), 4u);
  EXPECT_FALSE(state.backlog);
  EXPECT_EQ(state.report, "Read 4 entries: 0 new, 0 enriched");
}

// A run takes at most four notes, oldest first, and the rest wait with a backlog for the next run.
TEST_F(KnowledgeDistilTest, SixNotesGiveFourAndABacklog) {
  const auto now = Clock::shared().now();
  for (int i = 0; i < 6; ++i) note("Note " + std::to_string(i) + ".md", "Text " + std::to_string(i), now - std::chrono::hours(10 - i));
  chat.reply(ChatCompletionsServer::answer(R"({"ops":[]})"));
  distil();
  const auto entries = promptEntries().at(0);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0]["from"], "Meeting: Note 0");
  EXPECT_EQ(entries[3]["from"], "Meeting: Note 3");
  EXPECT_TRUE(keeper->stored().backlog);
  distil();
  const auto next = promptEntries().at(1);
  ASSERT_EQ(next.size(), 2u);
  EXPECT_EQ(next[0]["from"], "Meeting: Note 4");
}

// Each 2900-character line becomes its own part, since two would need 5801 characters. Six of the
// ten parts are read in the first run and four in the second, which starts at part 6, the line of
// 'g'.
TEST_F(KnowledgeDistilTest, TenPartNoteIsReadOverTwoRuns) {
  std::string text;
  for (int i = 0; i < 10; ++i) text += std::string(2900, static_cast<char>('a' + i)) + "\n";
  note("Long.md", text, Clock::shared().now() - 1h);
  chat.reply(ChatCompletionsServer::answer(R"({"ops":[]})"));
  distil();
  auto state = keeper->stored();
  EXPECT_EQ(state.cursor.meetingParts.at("Long.md").read, 6);
  EXPECT_TRUE(state.backlog);
  const auto firstRequests = chat.requestCount();
  distil();
  state = keeper->stored();
  EXPECT_TRUE(state.cursor.meetingParts.empty());
  EXPECT_EQ(state.cursor.meetings.count("Long.md"), 1u);
  EXPECT_FALSE(state.backlog);
  const auto sent = promptEntries();
  std::size_t secondParts = 0;
  for (std::size_t i = firstRequests; i < sent.size(); ++i) secondParts += sent[i].size();
  EXPECT_EQ(secondParts, 4u);
  EXPECT_EQ(sent[firstRequests][0]["text"].get<std::string>().front(), 'g');  // part 6
}

// `eraseAll` runs while the model is answering. The answer's add is not stored, and neither the
// report nor `lastRun` is set.
TEST_F(KnowledgeDistilTest, EraseWhileTheModelAnswersStoresNothing) {
  log(Clock::shared().now() - 1h, "We give five percent off when the client pays upfront.");
  chat.reply(LoopbackServer::Reply::call([this](const auto&, httplib::Response& response, const CancelToken&) {
    keeper->eraseAll();
    response.status = 200;
    response.set_content(ChatCompletionsServer::replyBody(
                             R"({"ops":[{"op":"add","category":"sales","title":"Upfront discount","takeaway":"Five percent off upfront.","entry":1,"quote":"five percent off","confidence":0.9}]})"),
                         "application/json");
  }));
  const auto result = distil();
  EXPECT_TRUE(result.added.empty() && result.touched.empty() && result.newCategories.empty());
  const auto state = keeper->stored();
  EXPECT_TRUE(state.store.items.empty());
  EXPECT_FALSE(state.report);
  EXPECT_FALSE(state.lastRun);
}

}  // namespace
}  // namespace sayloom
