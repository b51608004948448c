// Review runs end to end: a real history, vocabulary and review.json in a
// temporary home, a stand-in chat service that scripts the model's answers,
// a stand-in speech server for second transcriptions, and fakes for the
// notices, the power activity and the knowledge keeper.
#include "review/NightlyReviewer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <chrono>
#include <memory>
#include <string>
#include <stdexcept>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/RecordingArchive.h"
#include "audio/TranscriptionRequest.h"
#include "cleanup/VocabularyDB.h"
#include "history/SessionStore.h"
#include "history/VocabularySync.h"
#include "platform/dispatch/GlobalQueue.h"
#include "platform/store/Defaults.h"
#include "platform/store/Files.h"
#include "review/KnowledgeHooks.h"
#include "review/ReviewHooks.h"
#include "support/ChatCompletionsServer.h"
#include "support/ScriptedSpeechServer.h"
#include "support/TempHome.h"
#include "support/TestSupport.h"
#include "support/platform/FakePowerActivity.h"
#include "support/platform/FakeSecureStore.h"
#include "support/platform/FakeUserNotificationCenter.h"

namespace sayloom {
namespace {

using namespace std::chrono_literals;
using test::ChatCompletionsServer;
using Reply = LoopbackServer::Reply;
using Status = NightlyReview::Suggestion::Status;
using Kind = NightlyReview::Suggestion::Kind;

// The JSON object is sent back as the model's reply text, the way a batch or audit answer arrives.
Reply answer(const nlohmann::json& object) { return ChatCompletionsServer::answer(object.dump()); }
Reply ok() { return ChatCompletionsServer::answer("OK"); }
// A batch answer that proposes nothing.
const Reply emptyAnswer = answer({{"terms", nlohmann::json::array()}});

// ids name the prompt ids of the entries the term was seen in. Confidence decides learned versus
// pending, as the full run shows: 0.95 is learned, while 0.8 and 0.75 stay pending.
nlohmann::json term(const std::string& heard, const std::string& written, std::vector<int> ids, double confidence) {
  return {{"heard", heard}, {"written", written}, {"ids", ids}, {"confidence", confidence}, {"reason", "name"}};
}

// An answer that first runs `during` (the user acting while the model thinks).
Reply answerAfter(const nlohmann::json& object, std::function<void()> during) {
  // during runs before the body is set, which is while the reviewer is waiting for the model's
  // answer.
  return Reply::call([object, during](const LoopbackServer::Request&, httplib::Response& res, const CancelToken&) {
    during();
    res.set_content(ChatCompletionsServer::replyBody(object.dump()), "application/json");
  });
}

class ReviewerRunTest : public test::TempHomeTest {
 protected:
  // The shared settings, history and vocabulary are reset so they open under this test's temporary
  // home. The English interface language fixes the wording of reports and notices.
  ReviewerRunTest() {
    AppSettings::resetSharedForTesting();
    SessionStore::resetSharedForTesting();
    VocabularyDB::resetSharedForTesting();  // the shared store opens under this test's home
    Defaults::standard().setString("interfaceLanguage", "en");
    notices->setStatus(UserNotificationCenter::AuthorizationStatus::authorized);
    auto& settings = AppSettings::shared();
    settings.setLlmEnabled(true);
    settings.setLlmBaseURL(chat.baseURL());
    settings.setLlmModel("review-model");
    settings.setSelectedLanguage("en");
    // By default only the ping is scripted, which is enough for tests that make no other request.
    chat.reply(ok());
  }
  ~ReviewerRunTest() override {
    // The reviewer goes first, while the hooks and stores it may use still exist. The hooks are
    // process-wide, so they are cleared so that no later test inherits these lambdas.
    reviewer.reset();
    KnowledgeHooks::backlog.reset();
    KnowledgeHooks::distil.reset();
    KnowledgeHooks::lastNightSummary.reset();
    ReviewHooks::copyToPasteboard.reset();
    SessionStore::resetSharedForTesting();
    AppSettings::resetSharedForTesting();
  }

  void log(TimePoint time, const std::string& raw, const std::string& final, EntryKind kind = EntryKind::dictation) {
    auto& store = SessionStore::shared();
    // Writes go through the store's queue synchronously, so the entry exists before the reviewer
    // reads the history.
    store.queue().sync([&] { ASSERT_TRUE(store.logEntry("com.apple.mail", "Mail", time, raw, final, false, kind, std::nullopt)); });
  }
  void write(const NightlyReview::State& state) {
    ASSERT_TRUE(Files::ensureDirectory(NightlyReviewer::fileURL().parent_path()));
    ASSERT_TRUE(Files::writeAtomically(NightlyReviewer::fileURL(), NightlyReview::encode(state)));
  }
  void seedVocabulary(int count, const std::string& source = "sync") {
    std::vector<VocabularySync::Term> terms;
    for (int i = 1; i <= count; ++i) {
      // A count of 10000 - i makes pair i the i-th most used. The audit lists pairs in that order
      // and numbers them from 1.
      terms.push_back({.heard = "heard pair " + std::to_string(i), .written = "Pair" + std::to_string(i),
                       .count = 10'000 - i, .updated = Clock::shared().now(), .deleted = std::nullopt,
                       .source = source});
    }
    ASSERT_TRUE(VocabularyDB::shared().importFromSync(terms, {}));
  }
  NightlyReviewer& make() {
    // One reviewer is kept across runs within a test unless a test resets it, so state from an
    // earlier run carries over.
    if (!reviewer) reviewer = std::make_unique<NightlyReviewer>();
    return *reviewer;
  }
  // Runs and waits for its save.
  NightlyReview::State runNow(bool manual = true) {
    make().run(manual);
    reviewer->waitForSaves();
    // Returns what was saved, after any writes in flight have finished.
    return reviewer->stored();
  }
  std::vector<std::string> userPrompts() const {
    std::vector<std::string> out;
    // Only the last message, the user prompt, is kept. Index 0 is the ping.
    for (const auto& body : chat.bodies()) out.push_back(body["messages"].back()["content"].get<std::string>());
    return out;
  }

  test::Installed<SecureStore, FakeSecureStore> keys;
  test::Installed<UserNotificationCenter, FakeUserNotificationCenter> notices;
  test::Installed<PowerActivity, FakePowerActivity> activity;
  test::ScopedMainQueue main;
  ChatCompletionsServer chat;
  std::unique_ptr<NightlyReviewer> reviewer;
};

TEST_F(ReviewerRunTest, FullRunLearnsAsksAuditsReportsAndNotifies) {
  test::ScriptedSpeechServer speech;
  speech.script({test::ScriptedSpeechServer::transcript("the Salesforce report")});
  AppSettings::shared().setSttEngineType(STTEngineType::cloud);
  AppSettings::shared().setSttEndpoint(speech.endpoint());
  const Bytes pcm(32'000, 0);
  // The recording is kept with its first text. The speech server's second transcription of it
  // reads differently, which gives the matching entry a second hearing.
  const auto kept = RecordingArchive::keep({TranscriptionRequest::wav(pcm), "wav", 1.0}, "en");
  ASSERT_TRUE(kept);
  RecordingArchive::setText("the sale force report", kept->id);

  // Ten long dictations (two batches of six and four), then two short ones.
  std::string filler;
  while (filler.size() < 470) filler += "kubernetis grafanna ";
  // Each filler entry is 480 characters long. By length, the ten of them fall into batches of six
  // and four.
  filler.resize(480);
  for (int i = 0; i < 10; ++i) log(kept->date - 1h + std::chrono::seconds(i), filler, filler);
  // Logged two seconds after the recording, with the recording's first text.
  log(kept->date + 2s, "the sale force report", "The sale force report.");
  log(kept->date + 4s, "sale force again", "Sale force again.");
  // Three synced pairs give the audit something to work on.
  seedVocabulary(3);
  // A non-empty result from the distil hook lets the summary hook add the notice's second line.
  KnowledgeHooks::distil.set([](const auto&, const auto&) { return std::any(1); });
  KnowledgeHooks::lastNightSummary.set([](bool chinese, const std::any&) {
    return std::optional<std::string>(chinese ? "zh" : "Last night: 1 note.");
  });

  // Only the 0.95 term is learned, and the other two become pending. Of the fixes, only id 2
  // survives: id 0 and id 3, whose "sent" text is not in that entry, are dropped. The suggestion
  // count (six) and "3 to confirm" (two terms and one fix) both show this.
  const nlohmann::json second = {
      {"terms",
       {term("sale force", "Salesforce", {5}, 0.95), term("kubernetis", "Kubernetes", {1}, 0.8),
        term("grafanna", "Grafana", {2}, 0.75)}},
      {"fixes", {{{"id", 2}, {"sent", "kubernetis grafanna"}, {"fixed", "Kubernetes Grafana"}, {"reason", "names"}},
                 {{"id", 0}, {"sent", "kubernetis"}, {"fixed", "x"}},
                 {{"id", 3}, {"sent", "not in the text"}, {"fixed", "x"}}}},
      {"memory", {{"profile", "Runs clusters."}, {"terms", {"Kubernetes"}}}}};
  // The audit removes pairs 1 and 2. They leave the vocabulary and come back as the two dismissed
  // suggestions.
  const nlohmann::json audit = {{"remove", {{{"id", 1}, {"reason", "test text"}}, {{"id", 2}, {"reason", "garbled"}}}}};
  // The ping, a first batch that fails to parse (the one failed part), the second batch and the
  // audit. The power activity is held while the model thinks.
  chat.reply({ok(), ChatCompletionsServer::answer("no JSON here"), answerAfter(second, [this] {
                EXPECT_EQ(activity->held(), 1u);
              }), answer(audit)});

  const TimePoint before = Clock::shared().now();
  const auto state = runNow();
  const std::string report =
      "Reviewed 12 dictations \u00b7 learned 1 term \u00b7 3 to confirm \u00b7 1 part the LLM didn't answer \u00b7 "
      "removed 2 wrong vocabulary entries";
  // All 12 dictations count as reviewed even though one batch failed.
  EXPECT_EQ(state.report, report);
  ASSERT_TRUE(state.lastRun);
  EXPECT_GE(*state.lastRun, before);
  ASSERT_EQ(state.runs.size(), 1u);
  EXPECT_EQ(state.runs[0].reviewed, 12);
  EXPECT_EQ(state.runs[0].failedParts, 1);
  EXPECT_EQ(state.memory.profile, "Runs clusters.");
  EXPECT_EQ(state.runs[0].memoryAfter, state.memory);

  std::vector<std::pair<std::string, Status>> found;
  for (const auto& s : state.suggestions) found.emplace_back(s.heard, s.status);
  EXPECT_EQ(found.size(), 6u);
  const auto has = [&](const std::string& heard, Status status) {
    return std::count(found.begin(), found.end(), std::make_pair(heard, status)) == 1;
  };
  EXPECT_TRUE(has("sale force", Status::learned));
  EXPECT_TRUE(has("kubernetis", Status::pending));
  EXPECT_TRUE(has("grafanna", Status::pending));
  EXPECT_TRUE(has("kubernetis grafanna", Status::pending));  // the fix
  EXPECT_TRUE(has("heard pair 1", Status::dismissed));
  EXPECT_TRUE(has("heard pair 2", Status::dismissed));

  std::vector<std::string> vocabulary;
  for (const auto& e : VocabularyDB::shared().allEntries()) vocabulary.push_back(e.original + "/" + e.source);
  std::sort(vocabulary.begin(), vocabulary.end());
  // Only synced pair 3 and the newly learned pair, stored with source "review", remain.
  EXPECT_EQ(vocabulary, (std::vector<std::string>{"heard pair 3/sync", "sale force/review"}));

  // The power activity is released after the run and was taken once, under this reason.
  EXPECT_EQ(activity->held(), 0u);
  EXPECT_EQ(activity->reasons(), std::vector<std::string>{"Sayloom nightly review"});
  const auto shown = notices->notices();
  ASSERT_EQ(shown.count("nightly-review"), 1u);
  EXPECT_EQ(shown.at("nightly-review").title, "Sayloom nightly review");
  // The body is the report, then a pointer to the settings pane, then the keeper's summary on a
  // second line.
  EXPECT_EQ(shown.at("nightly-review").body, report + " \u2014 Settings \u2192 Memory & Knowledge\nLast night: 1 note.");
  EXPECT_TRUE(reviewer->running().get() == false);
}

TEST_F(ReviewerRunTest, TermAskedInOneBatchAndLearnedInTheNextIsOneLearnedSuggestion) {
  test::ScriptedSpeechServer speech;
  speech.script({test::ScriptedSpeechServer::transcript("the Salesforce report")});
  AppSettings::shared().setSttEngineType(STTEngineType::cloud);
  AppSettings::shared().setSttEndpoint(speech.endpoint());
  const auto kept = RecordingArchive::keep({TranscriptionRequest::wav(Bytes(32'000, 0)), "wav", 1.0}, "en");
  ASSERT_TRUE(kept);
  RecordingArchive::setText("the sale force report", kept->id);
  std::string filler;
  while (filler.size() < 2960) filler += "sale force ";
  filler.resize(2960);
  log(kept->date - 1h, filler, filler);  // a batch of its own
  log(kept->date + 2s, "the sale force report", "The sale force report.");
  log(kept->date + 4s, "sale force again", "Sale force again.");
  chat.reply({ok(), answer({{"terms", {term("sale force", "Salesforce", {1}, 0.8)}}}),
              answer({{"terms", {term("sale force", "Salesforce", {1}, 0.95)}}})});
  const auto state = runNow();
  EXPECT_EQ(chat.requestCount(), 4u);  // ping, two batches, the audit of the learned pair
  ASSERT_EQ(state.suggestions.size(), 1u);
  // The first, pending proposal and the later learned one merge into a single learned suggestion.
  EXPECT_EQ(state.suggestions[0].status, Status::learned);
  EXPECT_EQ(state.report, "Reviewed 3 dictations \u00b7 learned 1 term");
}

TEST_F(ReviewerRunTest, FailuresLeaveOnlyTheirReport) {
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    bool history;
    std::string report;
  };
  const Case cases[] = {
      {"history off", {ok()}, false, NightlyReviewer::historyOffReport},
      {"model unreachable", {Reply::text(500, "down")}, true, NightlyReviewer::unreachableReport},
      {"no batch answered", {ok(), ChatCompletionsServer::answer("sorry")}, true, NightlyReviewer::noAnswerReport},
  };
  log(Clock::shared().now() - 1h, "hello there", "Hello there.");
  for (const auto& c : cases) {
    chat.reply(c.replies);
    AppSettings::shared().setSessionLoggingEnabled(c.history);
    // A fresh reviewer per case keeps one case's report from showing in the next.
    reviewer.reset();
    const auto state = runNow();
    EXPECT_EQ(state.report, c.report) << c.name;
    // A failed run stores its report but moves no mark and records no run, so the same dictations
    // are read next time.
    EXPECT_FALSE(state.lastRun) << c.name;
    EXPECT_TRUE(state.runs.empty()) << c.name;
    EXPECT_EQ(NightlyReview::decodeState(*Files::read(NightlyReviewer::fileURL())), state) << c.name;
    EXPECT_EQ(activity->held(), 0u) << c.name;
  }
}

TEST_F(ReviewerRunTest, LastRunStopsAfterTheRowsReviewed) {
  const TimePoint start = Clock::shared().now();
  // Never run: the look-back is 36 hours.
  log(start - 36h - 60s, "too old", "Too old.");
  auto& store = SessionStore::shared();
  // Truncated to whole seconds, so the expected mark below is an exact instant.
  const TimePoint first = std::chrono::time_point_cast<std::chrono::seconds>(start - 30h);
  store.queue().sync([&] {
    // 401 rows, one more than a run reads. The 401st stays for the next run.
    for (int i = 0; i < 401; ++i) {
      ASSERT_TRUE(store.logEntry("com.apple.mail", "Mail", first + std::chrono::seconds(i), "words " + std::to_string(i),
                                 "Words.", false, EntryKind::dictation, std::nullopt));
    }
  });
  chat.reply({ok(), emptyAnswer});
  const auto state = runNow();
  ASSERT_TRUE(state.lastRun);
  // The mark is the last reviewed row's time, the 400th at first + 399 s, plus 1 ms. The next read
  // therefore starts just past that row.
  EXPECT_EQ(*state.lastRun, NightlyReview::storedDate(first + 399s + 1ms));
  ASSERT_EQ(state.runs.size(), 1u);
  EXPECT_EQ(state.runs[0].reviewed, 400);
  const auto prompts = userPrompts();
  ASSERT_GE(prompts.size(), 2u);
  EXPECT_EQ(prompts[1].find("too old"), std::string::npos);
  EXPECT_NE(prompts[1].find("words 0"), std::string::npos);
}

TEST_F(ReviewerRunTest, AReadOfOnlyUnusableEntriesMovesOnExactlyPastThem) {
  // Reviewed a moment ago, so the scheduled run is not the nightly one; the
  // dictations come after that.
  const TimePoint start = Clock::shared().now();
  // Ten seconds after the stored lastRun, so every row is new to the scheduled run.
  const TimePoint first = std::chrono::time_point_cast<std::chrono::seconds>(start + 10s);
  auto& store = SessionStore::shared();
  store.queue().sync([&] {
    for (int i = 0; i < 400; ++i) {
      // The cancelled rows have an empty final text and nothing usable to review.
      ASSERT_TRUE(store.logEntry("com.apple.mail", "Mail", first + std::chrono::seconds(i), "cancelled", "", true,
                                 EntryKind::dictation, std::nullopt));
    }
  });
  log(first + 399s + 1h, "the good one", "The good one.");

  // Nothing usable, yet the start moves past what was read.
  NightlyReview::State state;
  // A lastRun of now, with run(false), makes this a scheduled run that is not the nightly one.
  state.lastRun = NightlyReview::storedDate(start);
  write(state);
  // Nothing is sent to the model, yet the mark moves to 1 ms past the last row read. Without this,
  // the next read would return the same 400 rows and never reach the good one.
  const auto afterFirst = runNow(false);
  ASSERT_TRUE(afterFirst.lastRun);
  EXPECT_EQ(*afterFirst.lastRun, NightlyReview::storedDate(first + 399s + 1ms));

  chat.reply({ok(), emptyAnswer});
  const auto afterSecond = runNow(false);
  ASSERT_EQ(afterSecond.runs.size(), 1u);
  // The second run reads only the good entry.
  EXPECT_EQ(afterSecond.runs[0].reviewed, 1);
  const auto prompts = userPrompts();
  EXPECT_NE(prompts.back().find("the good one"), std::string::npos);
}

TEST_F(ReviewerRunTest, DeletedPairIsRecordedOnceAsDismissed) {
  const TimePoint now = Clock::shared().now();
  // The pair was deleted a day ago and is recorded as such, so the model's proposal counts as a
  // pair the user removed.
  VocabularySync::recordTombstones({{"kubernetis", "Kubernetes"}}, Defaults::standard(), now - 24h);
  log(now - 1h, "kubernetis kubernetis", "Kubernetis kubernetis.");
  const auto proposal = term("kubernetis", "Kubernetes", {1}, 0.99);
  // The same proposal appears twice in one answer, even at 0.99.
  chat.reply({ok(), answer({{"terms", {proposal, proposal}}})});
  const auto state = runNow();
  ASSERT_EQ(state.suggestions.size(), 1u);
  EXPECT_EQ(state.suggestions[0].status, Status::dismissed);
  // It is recorded once as dismissed, and nothing is learned.
  EXPECT_TRUE(VocabularyDB::shared().allEntries().empty());
}

TEST_F(ReviewerRunTest, UserActionsDuringTheRunWin) {
  const TimePoint now = Clock::shared().now();
  log(now - 1h, "hello there", "Hello there.");
  const nlohmann::json withMemory = {{"terms", nlohmann::json::array()},
                                     {"memory", {{"profile", "From the model."}, {"terms", {"Model"}}}}};
  // The user edits the memory while the model thinks: the edit stays.
  chat.reply({ok(), answerAfter(withMemory, [this] { reviewer->setMemory("Edited.", {"Mine"}); })});
  auto state = runNow();
  EXPECT_EQ(state.memory.profile, "Edited.");
  ASSERT_EQ(state.runs.size(), 1u);
  // The run's record holds the memory that was kept, not the model's.
  EXPECT_EQ(state.runs[0].memoryAfter, state.memory);

  // An erase during the run: nothing of the run is stored.
  log(Clock::shared().now(), "hello again", "Hello again.");  // after the first run's mark
  const auto before = reviewer->stored();
  // The erase empties the memory and the runs. The run's results are then discarded, so lastRun
  // and the report keep their values from before the run.
  chat.reply({ok(), answerAfter(withMemory, [this] { reviewer->eraseDictationData(); })});
  state = runNow();
  EXPECT_EQ(state.lastRun, before.lastRun);
  EXPECT_EQ(state.report, before.report);
  EXPECT_TRUE(state.runs.empty());
  EXPECT_EQ(state.memory, NightlyReview::Memory{});
  EXPECT_EQ(NightlyReview::decodeState(*Files::read(NightlyReviewer::fileURL())), state);
}

TEST_F(ReviewerRunTest, QuietDaytimeRunAndSecondStartDoNothing) {
  NightlyReview::State state;
  // A run a second ago, with run(false), means no review is due. Nothing is requested and nothing
  // is held or stored.
  state.lastRun = NightlyReview::storedDate(Clock::shared().now() - 1s);
  write(state);
  make().run(false);
  EXPECT_EQ(chat.requestCount(), 0u);
  EXPECT_EQ(reviewer->stored(), state);
  EXPECT_EQ(activity->held(), 0u);

  // A second start while one runs returns at once.
  chat.reply({ok().after(Duration(0.5))});
  std::thread first([this] { reviewer->run(true); });
  ASSERT_TRUE(test::eventually([&] { return chat.requestCount() == 1; }));
  // This call returns at once while the other run is in progress. Only one request is ever made.
  reviewer->run(true);
  first.join();
  EXPECT_EQ(chat.requestCount(), 1u);
  EXPECT_EQ(reviewer->stored().report, "Nothing new to review.");
}

TEST_F(ReviewerRunTest, NotifiesOnlyWithSomethingToSay) {
  struct Case {
    const char* name;
    std::optional<std::string> summary;
    std::optional<std::string> body;
  };
  const Case cases[] = {
      {"summary only", "Last night: 2 notes.", "Last night: 2 notes."},
      {"nothing", std::nullopt, std::nullopt},
  };
  // The distil hook returns an empty result. Whether a notice appears then depends only on the
  // summary.
  KnowledgeHooks::distil.set([](const auto&, const auto&) { return std::any(); });
  for (const auto& c : cases) {
    // Each case installs its own notification center, so notices do not carry over between cases.
    test::Installed<UserNotificationCenter, FakeUserNotificationCenter> center;
    center->setStatus(UserNotificationCenter::AuthorizationStatus::authorized);
    KnowledgeHooks::lastNightSummary.set([&](bool, const std::any&) { return c.summary; });
    reviewer.reset();
    // The report here is "Nothing new to review.", and that alone brings no notice, as the case
    // without a summary shows.
    runNow();
    const auto shown = center->notices();
    EXPECT_EQ(shown.count("nightly-review"), c.body ? 1u : 0u) << c.name;
    if (c.body && shown.count("nightly-review")) {
      EXPECT_EQ(shown.at("nightly-review").body, *c.body) << c.name;
    }
  }
}

TEST_F(ReviewerRunTest, KeepsThirtyRunsNewestFirst) {
  NightlyReview::State state;
  for (int i = 0; i < 30; ++i) {
    NightlyReview::Run run;
    // The 30 runs are dated 2 to 31 days ago, newest first.
    run.date = NightlyReview::storedDate(Clock::shared().now() - std::chrono::hours(24 * (i + 2)));
    run.reviewed = 1;
    state.runs.push_back(run);
  }
  // lastRun two hours ago puts the entry logged an hour ago after it.
  state.lastRun = NightlyReview::storedDate(Clock::shared().now() - 2h);
  write(state);
  log(Clock::shared().now() - 1h, "hello there", "Hello there.");
  chat.reply({ok(), emptyAnswer});
  const auto after = runNow();
  // The new run goes in front and the oldest is dropped, so the list still holds 30.
  ASSERT_EQ(after.runs.size(), 30u);
  EXPECT_GT(after.runs[0].date, state.runs[0].date);
  EXPECT_EQ(after.runs[1], state.runs[0]);
  EXPECT_EQ(after.runs[29], state.runs[28]);
}

TEST_F(ReviewerRunTest, KnowledgePassLeavesTheReviewAlone) {
  std::vector<std::string> reports;
  int distils = 0;
  // Knowledge-pass reports go to this hook. The review state is not used for them.
  KnowledgeHooks::setReport.set([&](const std::string& report) { reports.push_back(report); });
  KnowledgeHooks::distil.set([&](const auto&, const auto&) {
    ++distils;
    return std::any();
  });
  KnowledgeHooks::lastNightSummary.set([](bool, const std::any&) { return std::optional<std::string>("Last night: 3 notes."); });

  // When the ping fails, the pass reports the unreachable model and never distils.
  chat.reply(Reply::text(500, "down"));
  make().distillKnowledge(true);
  EXPECT_EQ(reports, std::vector<std::string>{NightlyReviewer::unreachableReport});
  EXPECT_EQ(distils, 0);

  chat.reply(ok());
  // With false, the pass distils but shows no notice. With true, the notice carries only the
  // summary.
  reviewer->distillKnowledge(false);  // "Distil Now": no notice
  EXPECT_EQ(distils, 1);
  EXPECT_TRUE(notices->notices().empty());
  reviewer->distillKnowledge(true);
  EXPECT_EQ(distils, 2);
  ASSERT_EQ(notices->notices().count("nightly-review"), 1u);
  EXPECT_EQ(notices->notices().at("nightly-review").body, "Last night: 3 notes.");

  // A daytime run with nothing new but a backlog: ping and distil, nothing stored.
  KnowledgeHooks::backlog.set([] { return true; });
  NightlyReview::State state;
  // A run a second ago means no review is due, yet the backlog still triggers a ping and a distil.
  // The stored state stays untouched.
  state.lastRun = NightlyReview::storedDate(Clock::shared().now() - 1s);
  write(state);
  reviewer.reset();
  make().run(false);
  EXPECT_EQ(distils, 3);
  EXPECT_EQ(reviewer->stored(), state);
  EXPECT_EQ(activity->held(), 0u);
  EXPECT_FALSE(reviewer->running().get());
  // setReport is not cleared in the fixture's destructor, so it is cleared here.
  KnowledgeHooks::setReport.reset();
}

TEST_F(ReviewerRunTest, RetentionPurgeDropsOldHistoryAndAsksTheKeeper) {
  const TimePoint now = Clock::shared().now();
  log(now - 72h, "old words", "Old words.");
  log(now - 1h, "new words", "New words.");
  int purges = 0;
  KnowledgeHooks::purgeExcludedApps.set([&] { ++purges; });
  // A retention of two days removes the 72-hour-old entry and keeps the one from an hour ago. The
  // keeper's purge hook is called once.
  AppSettings::shared().setSessionRetentionDays(2);
  NightlyReviewer::purgeExpiredHistory();
  std::vector<std::string> left;
  auto& store = SessionStore::shared();
  store.queue().sync([&] {
    for (const auto& e : store.recentEntries(std::nullopt, std::nullopt, true, 10)) left.push_back(e.rawText);
  });
  EXPECT_EQ(left, std::vector<std::string>{"new words"});
  EXPECT_EQ(purges, 1);
  KnowledgeHooks::purgeExcludedApps.reset();
}

// ---- Ending ----

TEST_F(ReviewerRunTest, QuittingMidRunStopsAtTheNextStepAndWaitsForIt) {
  log(Clock::shared().now() - 1h, "hello there", "Hello there.");
  seedVocabulary(1);
  // The model takes a minute over the batch (cut short when the server stops).
  chat.reply({ok(), emptyAnswer.after(60s)});
  auto& r = make();
  GlobalQueue pool(1);
  pool.async([&r] { r.run(true); });
  // Both the ping and the batch request have arrived, so the run is blocked waiting for the model.
  ASSERT_TRUE(chat.server().waitForRequests(2));

  const auto start = std::chrono::steady_clock::now();
  // shutDown must finish well inside the 60 s wait. Otherwise the run waited for the model instead
  // of stopping.
  EXPECT_TRUE(pool.shutDown(20s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "waited for the model instead of stopping";
  r.waitForSaves();
  const auto state = r.stored();
  // A quit run moves no mark, records no run and sets no report. It makes no audit request and
  // releases its running state and the power activity.
  EXPECT_EQ(state.lastRun, std::nullopt);  // the next review reads the dictation again
  EXPECT_TRUE(state.runs.empty());
  EXPECT_EQ(state.report, std::nullopt);
  EXPECT_EQ(chat.requestCount(), 2u);  // no audit after the quit
  EXPECT_FALSE(r.running().get());
  EXPECT_EQ(activity->held(), 0u);
}

TEST_F(ReviewerRunTest, WorkEndsItsRunningStateHoweverItEnds) {
  bool fail = true;
  // While fail is set, the distil hook throws, so each kind of work ends in an exception.
  KnowledgeHooks::distil.set([&fail](const auto&, const auto&) {
    if (fail) throw std::runtime_error("the knowledge pass failed");
    return std::any(1);
  });
  auto& r = make();
  for (const bool review : {true, false}) {
    SCOPED_TRACE(review ? "review" : "knowledge pass");
    fail = true;
    {
      // Leaving the block destroys the pool, which waits for the task. The exception ends up in
      // the pool, not in the test.
      GlobalQueue pool(1);  // as the schedule runs it; the pool logs what escapes
      pool.async([&r, review] { review ? r.run(true) : r.distillKnowledge(false); });
    }
    // Even after a throw, the running state is cleared and the activity is released.
    EXPECT_FALSE(r.running().get());
    EXPECT_EQ(activity->held(), 0u);
    // The next one runs.
    fail = false;
    const std::size_t before = chat.requestCount();
    review ? r.run(true) : r.distillKnowledge(false);
    // The next call makes a new request, so nothing was left marked as running.
    EXPECT_GT(chat.requestCount(), before);
  }
  r.waitForSaves();
}

// ---- The audit ----

TEST_F(ReviewerRunTest, AuditShowsThe300MostUsedPairs) {
  // 350 pairs, of which the audit prompt lists the 300 most used.
  seedVocabulary(350);
  // Id 320 is not in the listed range, so nothing is removed and all 350 pairs stay.
  chat.reply({ok(), answer({{"remove", {{{"id", 320}, {"reason", "beyond the list"}}}}})});
  const auto state = runNow();
  EXPECT_EQ(VocabularyDB::shared().allEntries().size(), 350u);
  EXPECT_EQ(state.report, "Nothing new to review.");
  const auto prompts = userPrompts();
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_NE(prompts[1].find("300. heard pair 300 \u2192 Pair300\n"), std::string::npos);
  EXPECT_EQ(prompts[1].find("heard pair 301"), std::string::npos);
  // An audit that removes nothing, with nothing new to review, records no run.
  EXPECT_TRUE(state.runs.empty());
}

TEST_F(ReviewerRunTest, AuditRemovesNamedPairsAndDropsTerms) {
  seedVocabulary(3);
  NightlyReview::State state;
  state.memory = NightlyReview::Memory::normalized("Likes foo.", {"foo", "Bar"});
  write(state);
  // "Foo" drops the memory term "foo", regardless of case. "Bar" stays.
  chat.reply({ok(), answer({{"remove", {{{"id", 2}, {"reason", "garbled"}}}}, {"drop_terms", {"Foo"}}})});
  const auto after = runNow();
  std::vector<std::string> left;
  for (const auto& e : VocabularyDB::shared().allEntries()) left.push_back(e.original);
  EXPECT_EQ(left, (std::vector<std::string>{"heard pair 1", "heard pair 3"}));
  ASSERT_EQ(after.suggestions.size(), 1u);
  EXPECT_EQ(after.suggestions[0].reason, "Removed from the vocabulary: garbled");
  EXPECT_EQ(after.suggestions[0].status, Status::dismissed);
  EXPECT_EQ(after.memory.terms, std::vector<std::string>{"Bar"});
  EXPECT_EQ(after.report, "Nothing new to review. \u00b7 removed 1 wrong vocabulary entry");
  // An audit that changed something records a run even with nothing new to review.
  EXPECT_EQ(after.runs.size(), 1u);
}

TEST_F(ReviewerRunTest, AuditReportsAndDismissesOnlyWhatLeftTheVocabulary) {
  seedVocabulary(3);
  VocabularyDB::shared().withConnection([](SqliteDatabase* db) {
    // The database refuses to delete pair 2. Only the pair that actually left the vocabulary is
    // reported and dismissed.
    ASSERT_TRUE(db->exec("CREATE TRIGGER keep BEFORE DELETE ON corrections WHEN OLD.original = 'heard pair 2' "
                         "BEGIN SELECT RAISE(ABORT, 'refused'); END;")
                    .ok());
  });
  chat.reply({ok(), answer({{"remove", {{{"id", 1}, {"reason", "a"}}, {{"id", 2}, {"reason", "b"}}}}})});
  const auto after = runNow();
  std::vector<std::string> left;
  for (const auto& e : VocabularyDB::shared().allEntries()) left.push_back(e.original);
  EXPECT_EQ(left, (std::vector<std::string>{"heard pair 2", "heard pair 3"}));
  ASSERT_EQ(after.suggestions.size(), 1u);
  EXPECT_EQ(after.suggestions[0].heard, "heard pair 1");
  EXPECT_EQ(after.report, "Nothing new to review. \u00b7 removed 1 wrong vocabulary entry");
}

TEST_F(ReviewerRunTest, AuditLeavesTheUsersOwnPairsAndNeedsAVocabulary) {
  testing::internal::CaptureStderr();
  runNow();
  const std::string quiet = testing::internal::GetCapturedStderr();
  // Without any pairs, only the ping is sent and nothing is logged about a clean-up.
  EXPECT_EQ(chat.requestCount(), 1u);  // the ping: no pairs, no audit request
  EXPECT_EQ(quiet.find("Vocabulary clean-up"), std::string::npos) << quiet;

  // One pair the user added, plus one the review learned.
  seedVocabulary(1, "manual");
  ASSERT_TRUE(VocabularyDB::shared().learn("grafanna", "Grafana", 0.9, "review"));
  // Both ids are named, but only the review-learned pair is removed. The user's own pair stays, as
  // the log and the single dismissed suggestion show.
  const nlohmann::json removeBoth = {{"remove", {{{"id", 1}, {"reason", "a"}}, {{"id", 2}, {"reason", "b"}}}}};
  chat.reply({ok(), answer(removeBoth)});
  testing::internal::CaptureStderr();
  const auto after = runNow();
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find("Vocabulary clean-up: removed 1 pairs"), std::string::npos) << logged;
  std::vector<std::string> left;
  for (const auto& e : VocabularyDB::shared().allEntries()) left.push_back(e.original);
  EXPECT_EQ(left, std::vector<std::string>{"heard pair 1"});
  ASSERT_EQ(after.suggestions.size(), 1u);
  EXPECT_EQ(after.suggestions[0].heard, "grafanna");
  EXPECT_EQ(after.report, "Nothing new to review. \u00b7 removed 1 wrong vocabulary entry");
}

// ---- Acting on suggestions ----

TEST_F(ReviewerRunTest, AcceptAndUndoActOutsideTheReview) {
  auto make = [](Kind kind, std::string heard, std::string written, Status status) {
    NightlyReview::Suggestion s;
    s.kind = kind;
    s.heard = std::move(heard);
    s.written = std::move(written);
    s.status = status;
    s.date = NightlyReview::storedDate(TimePoint(1'800'000'000s));
    return s;
  };
  NightlyReview::State state;
  state.suggestions = {
      make(Kind::fix, "teh cat", "the cat", Status::pending),           // 0 accept: pasteboard
      make(Kind::term, "kubernetis", "Kubernetes", Status::pending),    // 1 accept: manual pair
      make(Kind::term, "", "", Status::pending),                        // 2 accept refused
      make(Kind::term, "grafanna", "Grafana", Status::learned),         // 3 undo: review pair deleted
      make(Kind::term, "promethius", "Prometheus", Status::learned),    // 4 undo: manual pair stays
      make(Kind::term, "lokki", "Loki", Status::pending),               // 5 undo of pending: nothing
  };
  write(state);
  // The review-learned pair and the user's manual pair give the two undo cases something to find
  // in the vocabulary.
  ASSERT_TRUE(VocabularyDB::shared().learn("grafanna", "Grafana", 0.9, "review"));
  ASSERT_TRUE(VocabularyDB::shared().addManual("promethius", "Prometheus"));
  std::vector<std::string> pasted;
  ReviewHooks::copyToPasteboard.set([&](const std::string& text) { pasted.push_back(text); });

  auto& r = ReviewerRunTest::make();
  for (int i : {0, 1, 2}) r.accept(state.suggestions[i].id);
  for (int i : {3, 4, 5}) r.undoLearned(state.suggestions[i].id);
  // An unknown id leaves every suggestion as it was.
  r.accept("00000000-0000-0000-0000-000000000000");
  r.waitForSaves();

  std::vector<Status> statuses;
  for (const auto& s : r.stored().suggestions) statuses.push_back(s.status);
  EXPECT_EQ(statuses, (std::vector<Status>{Status::accepted, Status::accepted, Status::pending, Status::dismissed,
                                           Status::dismissed, Status::pending}));
  EXPECT_EQ(pasted, std::vector<std::string>{"the cat"});
  std::vector<std::string> vocabulary;
  for (const auto& e : VocabularyDB::shared().allEntries()) vocabulary.push_back(e.original + "/" + e.source);
  std::sort(vocabulary.begin(), vocabulary.end());
  // The accepted term becomes a manual pair. Undo deletes only the pair the review learned and
  // keeps the manual one.
  EXPECT_EQ(vocabulary, (std::vector<std::string>{"kubernetis/manual", "promethius/manual"}));
}

}  // namespace
}  // namespace sayloom
