// A review's inputs on a real history file in a temporary home: the rows
// from the history and the phone's journal with their limits, the journal
// fetch, the model check on a stand-in chat service and the second
// transcription on a stand-in speech server.
#include "review/NightlyReviewer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/RecordingArchive.h"
#include "audio/TranscriptionRequest.h"
#include "cleanup/VocabularyDB.h"
#include "history/CloudDocuments.h"
#include "history/SessionStore.h"
#include "platform/store/FolderCloudDatabase.h"
#include "support/ChatCompletionsServer.h"
#include "support/ScriptedSpeechServer.h"
#include "support/TempHome.h"
#include "support/TestSupport.h"
#include "support/platform/FakeSecureStore.h"

namespace sayloom {
namespace {

using namespace std::chrono_literals;
using test::ChatCompletionsServer;
using test::ScriptedSpeechServer;
using Row = NightlyReviewer::Row;

const TimePoint t0 = TimePoint(1'800'000'000s);

// Wraps the given values, defaults if none, in the snapshot type that rows, ping and
// fetchPhoneJournal take.
AppSettings::Snapshot snapshot(AppSettings::Values values = {}) {
  return AppSettings::Snapshot(std::make_shared<const AppSettings::Values>(std::move(values)));
}

class ReviewInputsTest : public test::TempHomeTest {
 protected:
  // Both shared singletons are reset before and after each test, so no test sees history or
  // settings left by another.
  ReviewInputsTest() {
    AppSettings::resetSharedForTesting();
    SessionStore::resetSharedForTesting();
  }
  ~ReviewInputsTest() override {
    SessionStore::resetSharedForTesting();
    AppSettings::resetSharedForTesting();
  }

  // Logs one entry at `time` straight into the history file; its id.
  std::string log(TimePoint time, std::string raw, std::string final, bool cancelled = false,
                  EntryKind kind = EntryKind::dictation, std::optional<std::string> replaces = std::nullopt) {
    auto& store = SessionStore::shared();
    std::optional<std::string> id;
    // logEntry runs on the store's queue and sync waits for it, so id is set before it is checked.
    store.queue().sync(
        [&] { id = store.logEntry("com.apple.mail", "Mail", time, raw, final, cancelled, kind, replaces); });
    // A failed log fails the test but still returns an empty id.
    EXPECT_TRUE(id);
    return id.value_or("");
  }
  // Many entries in one transaction, one second apart from `from`.
  void logMany(int count, TimePoint from, EntryKind kind, int cancelledEvery = 0) {
    auto& store = SessionStore::shared();
    // All entries are written in one queued block, one second apart, so their time order matches
    // their index.
    store.queue().sync([&] {
      for (int i = 0; i < count; ++i) {
        // With cancelledEvery n, indices 0, n, 2n and so on are cancelled, and 0 cancels none: 40
        // over 400 entries cancels 10.
        const bool cancelled = cancelledEvery > 0 && i % cancelledEvery == 0;
        ASSERT_TRUE(store.logEntry("com.apple.mail", "Mail", from + std::chrono::seconds(i),
                                   "heard " + std::to_string(i), "sent", cancelled, kind, std::nullopt));
      }
    });
  }

  // A fake secure store stays installed for the fixture's lifetime, alongside a scoped main queue.
  test::Installed<SecureStore, FakeSecureStore> keys;
  test::ScopedMainQueue main;
};

std::vector<std::string> heardOf(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.entry.heard);
  return out;
}

// Builds a phone journal entry with a fixed sent text, where app, if given, is a bundle id.
PhoneJournal::Entry phone(TimePoint time, std::string heard, bool live = false,
                          std::optional<std::string> app = std::nullopt) {
  return {.time = time, .heard = std::move(heard), .sent = "sent", .live = live, .app = std::move(app)};
}

// History rows must be at or after the start, not cancelled and with heard text. An entry
// replacing an unknown one stays as a plain row, while a replacement folds into the entry it
// replaces. Phone rows must also come after the cursor and outside the blacklist.
TEST_F(ReviewInputsTest, GathersHistoryAndPhoneRowsByTime) {
  log(t0 - 5s, "before the start", "x");
  const auto first = log(t0 + 10s, "sale force one", "Sale force one.");
  log(t0 + 20s, "cancelled", "x", true);
  log(t0 + 30s, "", "empty raw text");
  log(t0 + 40s, "orphan", "Orphan.", false, EntryKind::dictation, std::string("gone"));
  log(t0 + 50s, "live words", "Live words.", false, EntryKind::live);
  log(t0 + 100s, "Salesforce one", "Salesforce one.", false, EntryKind::dictation, first);
  const std::vector<PhoneJournal::Entry> journal = {
      phone(t0 - 1s, "phone before the start"),
      phone(t0 + 25s, "phone already reviewed"),
      phone(t0 + 60s, "phone live", true, "com.apple.mobilenotes"),
      phone(t0 + 70s, "phone in a password manager", false, "com.agilebits.onepassword"),
      phone(t0 + 80s, ""),
  };
  AppSettings::Values values;
  values.sessionBlacklist = {"com.agilebits.onepassword"};

  // The cursor at t0 + 26s hides the phone entry at t0 + 25s, and rows come out in time order.
  const auto gathered = NightlyReviewer::rows(t0, journal, t0 + 26s, snapshot(values));
  EXPECT_TRUE(gathered.complete);
  EXPECT_EQ(heardOf(gathered.rows), (std::vector<std::string>{"Salesforce one", "orphan", "live words", "phone live"}));
  ASSERT_EQ(gathered.rows.size(), 4u);

  // The replacement's texts sit at the replaced entry's time, t0 + 10s, and the row stays
  // recorded.
  const Row& retranscribed = gathered.rows[0];  // the later texts at the first time
  EXPECT_EQ(retranscribed.entry.time, t0 + 10s);
  EXPECT_EQ(retranscribed.entry.sent, "Salesforce one.");
  EXPECT_EQ(retranscribed.entry.app, "Mail");
  EXPECT_EQ(retranscribed.entry.bundleID, "com.apple.mail");
  EXPECT_TRUE(retranscribed.recorded);
  EXPECT_FALSE(retranscribed.entry.again);
  EXPECT_FALSE(gathered.rows[1].recorded);  // replaces an entry it cannot find
  EXPECT_EQ(gathered.rows[1].entry.time, t0 + 40s);
  EXPECT_FALSE(gathered.rows[2].recorded);  // live
  const Row& fromPhone = gathered.rows[3];
  EXPECT_TRUE(fromPhone.fromPhone);
  EXPECT_FALSE(fromPhone.recorded);
  // A live phone row is labelled iPhone (live) and keeps its app as the bundle id.
  EXPECT_EQ(fromPhone.entry.app, "iPhone (live)");
  EXPECT_EQ(fromPhone.entry.bundleID, "com.apple.mobilenotes");

  // Without a phone cursor the journal is read from the start date.
  const auto fromStart = NightlyReviewer::rows(t0, journal, std::nullopt, snapshot(values));
  // Without a cursor the phone entry at t0 + 25s appears, labelled iPhone, in its place by time.
  EXPECT_EQ(heardOf(fromStart.rows), (std::vector<std::string>{"Salesforce one", "phone already reviewed", "orphan",
                                                               "live words", "phone live"}));
  EXPECT_EQ(fromStart.rows[1].entry.app, "iPhone");
}

TEST_F(ReviewInputsTest, KeepsAtMost400RowsAndSaysWhenMaterialIsLeft) {
  // 300 dictations and 101 live ones: both reads are short, the rows are not.
  logMany(300, t0, EntryKind::dictation);
  logMany(101, t0 + 1000s, EntryKind::live);
  const auto gathered = NightlyReviewer::rows(t0, {}, std::nullopt, snapshot());
  EXPECT_FALSE(gathered.complete);
  ASSERT_EQ(gathered.rows.size(), 400u);
  EXPECT_EQ(gathered.rows.front().entry.heard, "heard 0");
  // The live entries run to t0 + 1100s, so the row at t0 + 1099s is the newest kept and the one
  // after it is left over.
  EXPECT_EQ(gathered.rows.back().entry.time, t0 + 1099s);  // the newest live one waits
}

// A read of 400 entries counts as full even when only 390 become rows, so more may be waiting.
TEST_F(ReviewInputsTest, AFullReadIsNeverComplete) {
  logMany(400, t0, EntryKind::dictation, 40);  // 10 of them cancelled
  const auto gathered = NightlyReviewer::rows(t0, {}, std::nullopt, snapshot());
  EXPECT_EQ(gathered.rows.size(), 390u);
  EXPECT_FALSE(gathered.complete);
}

TEST_F(ReviewInputsTest, AFullReadOfUnusableEntriesSaysHowFarItWent) {
  logMany(400, t0, EntryKind::dictation, 1);  // every one cancelled
  log(t0 + 1h, "the good one", "The good one.", false, EntryKind::dictation);
  // Starting one second early takes in the entry at t0.
  const auto gathered = NightlyReviewer::rows(t0 - 1s, {}, std::nullopt, snapshot());
  EXPECT_TRUE(gathered.rows.empty());
  EXPECT_FALSE(gathered.complete);
  // readUpTo is the time of the last entry read, so the next review can start past it even when no
  // rows came out.
  EXPECT_EQ(gathered.readUpTo, t0 + 399s);

  // Starting 1 ms later skips the 400 cancelled entries, and a read that is not full is complete
  // and sets no readUpTo.
  const auto next = NightlyReviewer::rows(*gathered.readUpTo + 1ms, {}, std::nullopt, snapshot());
  EXPECT_TRUE(next.complete);
  EXPECT_EQ(next.readUpTo, std::nullopt);
  EXPECT_EQ(heardOf(next.rows), std::vector<std::string>{"the good one"});
}

// Entries 0, 4, 8 and so on up to 396 are hidden, 100 of them, so a full read of 400 gives 300
// rows.
TEST_F(ReviewInputsTest, AReadFullOfHiddenEntriesIsStillFull) {
  // 400 rows, every fourth from an excluded application, and one more after them.
  auto& store = SessionStore::shared();
  store.queue().sync([&] {
    for (int i = 0; i < 401; ++i) {
      const bool hidden = i % 4 == 0 && i < 400;
      ASSERT_TRUE(store.logEntry(hidden ? "com.bitwarden.desktop" : "com.apple.mail", hidden ? "Bitwarden" : "Mail",
                                 t0 + std::chrono::seconds(i), "heard " + std::to_string(i), "sent", false,
                                 EntryKind::dictation, std::nullopt));
    }
  });
  // The blacklist is set through shared settings here, so rows gets it from the shared snapshot.
  AppSettings::shared().setSessionBlacklist({"com.bitwarden.desktop"});

  const auto gathered = NightlyReviewer::rows(t0, {}, std::nullopt, AppSettings::shared().snapshot());
  EXPECT_FALSE(gathered.complete);
  ASSERT_EQ(gathered.rows.size(), 300u);
  EXPECT_EQ(gathered.rows.back().entry.heard, "heard 399");

  // The next review, from the last row this one got, reads the one left.
  const auto next = NightlyReviewer::rows(gathered.rows.back().entry.time + 500ms, {}, std::nullopt,
                                          AppSettings::shared().snapshot());
  // Half a second past heard 399's time is still before heard 400 at t0 + 400s.
  EXPECT_TRUE(next.complete);
  EXPECT_EQ(heardOf(next.rows), (std::vector<std::string>{"heard 400"}));
}

// Rows stop at the time the dictation read reached, t0 + 399s. The phone entry half a second later
// and the live entry at t0 + 450s wait, while the live entry at t0 + 100.5s is inside and kept.
TEST_F(ReviewInputsTest, RowsAfterAFullReadWaitForTheNextReview) {
  logMany(401, t0, EntryKind::dictation);  // the 401st (t0 + 400 s) is not read
  log(t0 + 100500ms, "live inside the read", "x", false, EntryKind::live);
  log(t0 + 450s, "live after the read", "x", false, EntryKind::live);
  const std::vector<PhoneJournal::Entry> journal = {phone(t0 + 399s, "phone at the edge"),
                                                    phone(t0 + 399500ms, "phone after the read")};
  const auto gathered = NightlyReviewer::rows(t0, journal, std::nullopt, snapshot());
  EXPECT_FALSE(gathered.complete);
  ASSERT_EQ(gathered.rows.size(), 400u);  // 398 of the 400 dictations read, then the cap
  for (const auto& r : gathered.rows) {
    EXPECT_LE(r.entry.time, t0 + 399s) << r.entry.heard;
  }
  const auto heard = heardOf(gathered.rows);
  EXPECT_NE(std::find(heard.begin(), heard.end(), "live inside the read"), heard.end());

  // A later review from the last row it got reads what was left.
  const auto next = NightlyReviewer::rows(gathered.rows.back().entry.time + 1ns, {}, std::nullopt, snapshot());
  // Starting 1 ns after the last row read, the newest leftover is the live entry at t0 + 450s.
  EXPECT_EQ(heardOf(next.rows).back(), "live after the read");
}

// The folder store underneath, counting reads and failing them on request.
class WatchedCloud final : public CloudDatabase {
 public:
  // Passes each call to a folder store, counting fetches and failing them with internalError while
  // failing is set.
  CloudResult<AccountStatus> accountStatus() override { return folder.accountStatus(); }
  CloudResult<CloudRecord> fetch(const std::string& name) override {
    ++fetches;
    if (failing) return CloudError{CloudError::internalError, "unreachable"};
    return folder.fetch(name);
  }
  CloudResult<CloudRecord> save(const std::string& name, const Bytes& data,
                                const std::optional<std::string>& expectedTag) override {
    return folder.save(name, data, expectedTag);
  }
  CloudStatus remove(const std::string& name) override { return folder.remove(name); }
  std::string location() const override { return folder.location(); }

  FolderCloudDatabase folder{FolderCloudDatabase::defaultFolder()};
  int fetches = 0;
  bool failing = false;
};

TEST_F(ReviewInputsTest, JournalIsReadOnlyWhileSyncIsOn) {
  test::Installed<CloudDatabase, WatchedCloud> cloud;
  ASSERT_TRUE(CloudDocuments::save(
      "Dictations-iPhone.json",
      bytesOf(R"([{"time":"2027-01-15T08:00:00Z","heard":"from the phone","sent":"From the phone.","live":false}])")));

  cloud->fetches = 0;  // the save read it first

  AppSettings::Values values;
  values.vocabularySync = false;
  // With sync off the journal is empty and the store is never fetched.
  EXPECT_TRUE(NightlyReviewer::fetchPhoneJournal(snapshot(values)).empty());
  EXPECT_EQ(cloud->fetches, 0);

  values.vocabularySync = true;
  // With sync on, one fetch reads the phone's record.
  const auto journal = NightlyReviewer::fetchPhoneJournal(snapshot(values));
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].heard, "from the phone");
  EXPECT_EQ(cloud->fetches, 1);

  cloud->failing = true;  // an unreachable store
  // An unreachable store, unparsable JSON and a missing record all give an empty journal rather
  // than an error.
  EXPECT_TRUE(NightlyReviewer::fetchPhoneJournal(snapshot(values)).empty());
  cloud->failing = false;
  ASSERT_TRUE(CloudDocuments::save("Dictations-iPhone.json", bytesOf("{not json")));
  EXPECT_TRUE(NightlyReviewer::fetchPhoneJournal(snapshot(values)).empty());
  ASSERT_TRUE(CloudDocuments::deleteRecord("Dictations-iPhone.json"));
  EXPECT_TRUE(NightlyReviewer::fetchPhoneJournal(snapshot(values)).empty());
}

// ping sends the configured model one user message with max_tokens 300, and here a reply of Sure,
// OK! counts as success.
TEST_F(ReviewInputsTest, PingAsksTheModelForAShortAnswer) {
  ChatCompletionsServer chat;
  AppSettings::Values values;
  values.llmEnabled = true;
  values.llmBaseURL = chat.baseURL();
  values.llmModel = "review-model";
  chat.reply(ChatCompletionsServer::answer("Sure, OK!"));
  EXPECT_TRUE(NightlyReviewer::ping(snapshot(values)));
  ASSERT_EQ(chat.requestCount(), 1u);
  const auto body = chat.bodies()[0];
  EXPECT_EQ(body["model"], "review-model");
  EXPECT_EQ(body["max_tokens"], 300);
  EXPECT_EQ(body["messages"], nlohmann::json::parse(R"([{"role":"user","content":"Reply with OK."}])"));

  chat.reply(LoopbackServer::Reply::text(500, "down"));
  EXPECT_FALSE(NightlyReviewer::ping(snapshot(values)));
  // An empty base URL fails before any request is made, so the count stays at 2.
  values.llmBaseURL.clear();
  EXPECT_FALSE(NightlyReviewer::ping(snapshot(values)));
  EXPECT_EQ(chat.requestCount(), 2u);
}

// Rows marked recorded are paired with archived recordings, and a transcript from the speech
// server fills again. The upload's prompt carries the vocabulary's terms.
TEST_F(ReviewInputsTest, SecondTranscriptionFillsAgainForRecordedRows) {
  ScriptedSpeechServer speech;
  speech.script({ScriptedSpeechServer::transcript("the Salesforce report")});
  AppSettings::shared().setSttEngineType(STTEngineType::cloud);
  AppSettings::shared().setSttEndpoint(speech.endpoint());
  ASSERT_TRUE(VocabularyDB::shared().learn("sale force", "Salesforce", 1.0, "manual"));

  // Silent PCM: the scripted server's answer, not the audio, decides the transcript.
  const Bytes pcm(32'000, 0);
  auto kept = RecordingArchive::keep({TranscriptionRequest::wav(pcm), "wav", 1.0}, "en");
  auto untranscribed = RecordingArchive::keep({TranscriptionRequest::wav(pcm), "wav", 1.0}, "en");
  ASSERT_TRUE(kept && untranscribed);
  // Only the first recording gets a transcript, and the second is left without one.
  RecordingArchive::setText("the sale force report", kept->id);

  auto rowAt = [](TimePoint time, bool recorded) {
    return Row{.entry = {.time = time, .heard = "the sale force report", .sent = "The sale force report."},
               .recorded = recorded};
  };
  // Row 3 repeats row 1's time, and the existing comment below notes the recording goes to row 1.
  const std::vector<Row> rows = {rowAt(kept->date + 2s, false), rowAt(kept->date + 3s, true),
                                 rowAt(kept->date - 60s, true), rowAt(kept->date + 3s, true)};
  DictationEngine engine;
  const auto entries = NightlyReviewer::addSecondTranscriptions(rows, engine);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_FALSE(entries[0].again);  // not recorded
  EXPECT_EQ(entries[1].again, "the Salesforce report");
  EXPECT_FALSE(entries[2].again);  // its recording has no transcript, the other was taken
  EXPECT_FALSE(entries[3].again);
  // A single upload was made across all four rows.
  ASSERT_EQ(speech.uploadCount(), 1u);
  const auto uploads = speech.uploads();
  const auto* prompt = uploads[0].part("prompt");
  ASSERT_NE(prompt, nullptr);
  EXPECT_NE(prompt->content.find("Salesforce"), std::string::npos);  // the vocabulary's hint terms

  // A failed transcription leaves `again` empty; nothing recorded, nothing sent.
  speech.script({ScriptedSpeechServer::status(500)});
  EXPECT_FALSE(NightlyReviewer::addSecondTranscriptions(rows, engine)[1].again);
  // An unrecorded row comes back as its entry unchanged.
  EXPECT_EQ(NightlyReviewer::addSecondTranscriptions({rows[0]}, engine)[0], rows[0].entry);
}

}  // namespace
}  // namespace sayloom
