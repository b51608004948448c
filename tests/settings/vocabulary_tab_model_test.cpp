// The vocabulary tab and its add sheet without widgets, over a real database
// in a temporary home and a syncer whose state the test sets: search, sort,
// selection by pair, the two questions and what they delete (with
// tombstones), the status line, the counts, and the sheet's notices.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cleanup/VocabularyDB.h"
#include "cleanup/VocabularySyncHooks.h"
#include "history/VocabularySync.h"
#include "history/VocabularySyncer.h"
#include "platform/dispatch/Clock.h"
#include "platform/store/Sqlite.h"
#include "settings/AddVocabSheetModel.h"
#include "settings/VocabularyTabModel.h"
#include "support/SettingsFixture.h"

namespace sayloom {
namespace {

using Column = VocabularyTabModel::Column;
using Question = VocabularyTabModel::Question;

// Answers every question with `answer` and remembers them.
struct Asker {
  // Tests VocabularyTabModel and AddVocabSheetModel over a real VocabularyDB file in the fixture's
  // temporary home, and over a VocabularySyncer whose problem and lastSync values the tests set by
  // hand. For the length of each test, tombstone recording is installed through
  // VocabularySyncHooks, so deletions can be checked in the standard defaults. Asker stands in for
  // the confirmation dialog: it records each Question and returns the chosen answer, so a test
  // checks both the wording and what yes or no does. seed writes rows through db.learn, and the
  // model sees them only after reload. The helpers read back the model's order, the search's
  // filtered view and the stored tombstones.
  bool answer = true;
  std::vector<Question> asked;
  // The returned callback captures this, so the Asker has to outlive every call to it. As a
  // fixture member, it does.
  VocabularyTabModel::Confirm confirm() {
    return [this](const Question& q) {
      asked.push_back(q);
      return answer;
    };
  }
};

class VocabularyTabTest : public test::SettingsFixture {
 protected:
  VocabularyTabTest() {
    // Deletions record tombstones through VocabularySync::recordTombstones only while these hooks
    // are installed.
    VocabularySyncHooks hooks;
    hooks.recordTombstones = VocabularySync::recordTombstones;
    VocabularySyncHooks::install(hooks);
    language("en");
  }
  // Installing empty hooks stops tombstone recording once the test ends.
  ~VocabularyTabTest() override { VocabularySyncHooks::install({}); }

  // Inserts a row as the given source would (frequency `times`).
  void seed(const std::string& original, const std::string& corrected, const std::string& source, int times = 1) {
    // Each learn call on the same pair adds one to its frequency. An ASSERT failure returns only
    // from this helper, not from the test.
    for (int i = 0; i < times; ++i) ASSERT_TRUE(db.learn(original, corrected, 1.0, source)) << original;
  }
  std::vector<std::string> originals() const {
    std::vector<std::string> out;
    for (const auto& e : model.entries()) out.push_back(e.original);
    return out;
  }
  std::vector<std::string> shown() const {
    std::vector<std::string> out;
    // filtered yields indices into entries, in entries' order.
    for (auto i : model.filtered()) out.push_back(model.entries()[i].original);
    return out;
  }
  std::vector<VocabPair> tombstones() {
    std::vector<VocabPair> out;
    for (const auto& t : VocabularySync::tombstones(Defaults::standard(), Clock::shared().now()))
      out.push_back({t.heard, t.written});
    return out;
  }

  VocabularyDB db{home.root() / "vocabulary.db"};
  // The syncer gets two fixed closures and the standard defaults. The tests touch only its problem
  // and lastSync.
  VocabularySyncer syncer{{[] { return std::vector<VocabularySync::Term>{}; },
                           [](const auto&, const auto&) { return true; }},
                          Defaults::standard()};
  // "en_US" is the locale whose collation the corrected-column sort uses.
  VocabularyTabModel model{db, syncer, AppSettings::shared(), "en_US"};
  Asker asker;
};

TEST_F(VocabularyTabTest, SearchKeepsOrderAndIgnoresCaseButNotSpaces) {
  model.reload();
  EXPECT_TRUE(model.entries().empty());
  // The count text uses the plural for 0.
  EXPECT_EQ(model.countText(), "0 entries");
  seed("kubernetes", "Kubernetes", "manual", 3);
  seed("open ai", "OpenAI", "review", 2);
  seed("MAIL chimp", "Mailchimp", "user_edit", 1);
  seed("zeta", "Zeta", "ai", 1);  // matches "ai" only in its source
  model.reload();
  EXPECT_EQ(originals(), (std::vector<std::string>{"kubernetes", "open ai", "MAIL chimp", "zeta"}));

  // "ai" finds "open ai" and "MAIL chimp" whatever the case, but not "zeta", so the source column
  // is not searched. Matches keep the entries' order.
  model.setSearchText("ai");
  EXPECT_EQ(shown(), (std::vector<std::string>{"open ai", "MAIL chimp"}));
  // A single space is not trimmed. It matches only the two entries that contain a space.
  model.setSearchText(" ");
  EXPECT_EQ(shown(), (std::vector<std::string>{"open ai", "MAIL chimp"}));
  // Two spaces in a row match no entry.
  model.setSearchText("  ");
  EXPECT_TRUE(shown().empty());
  model.setSearchText("KUBER");
  EXPECT_EQ(shown(), std::vector<std::string>{"kubernetes"});
  EXPECT_EQ(model.countText(), "4 entries");  // the search does not narrow the count
  model.setSearchText("");
  EXPECT_EQ(shown().size(), 4u);

  // Rows deleted straight from the database disappear from the model only after reload.
  db.deletePairs({{"open ai", "OpenAI"}, {"MAIL chimp", "Mailchimp"}, {"zeta", "Zeta"}});
  model.reload();
  EXPECT_EQ(model.countText(), "1 entry");
  language("zh");
  EXPECT_EQ(model.countText(), "共 1 条");
}

TEST_F(VocabularyTabTest, SortIsStableOverSeveralKeysWithTheLocalesCollation) {
  seed("b-two", "beta", "review", 2);
  seed("a-two", "Alpha", "review", 2);
  seed("c-one", "alpha", "manual", 1);
  seed("d-five", "Émile", "manual", 5);
  seed("e-two", "zeta", "sync", 2);
  model.reload();
  // By frequency, most first; equal ones keep the store's order.
  ASSERT_EQ(model.sortOrder(), (std::vector<VocabularyTabModel::SortKey>{{Column::frequency, false}}));
  // The default frequency sort gives d-five (5), then the three 2s in store order (b-two, a-two,
  // e-two), then c-one (1).
  auto start = originals();
  EXPECT_EQ(start.front(), "d-five");
  EXPECT_EQ(start.back(), "c-one");

  // Collation puts "alpha" beside "Alpha" and "Émile" after "beta", not
  // after "zeta" as bytes would.
  model.sortBy(Column::corrected, true);
  // "alpha" and "Alpha" differ only in case, and the locale's collation puts the lower-case one
  // first.
  EXPECT_EQ(originals(), (std::vector<std::string>{"c-one", "a-two", "b-two", "d-five", "e-two"}));
  // The frequency column does not sort.
  model.sortBy(Column::frequency, true);
  // Clicking the frequency column leaves the sort order unchanged.
  EXPECT_EQ(model.sortOrder().front().column, Column::corrected);
  // Source first, then the keys before: "manual" rows by corrected, descending frequency otherwise.
  model.sortBy(Column::source, true);
  // Source becomes the first key, and corrected and frequency stay behind it as tie-breakers.
  EXPECT_EQ(model.sortOrder().size(), 3u);
  EXPECT_EQ(originals(), (std::vector<std::string>{"c-one", "d-five", "a-two", "b-two", "e-two"}));
  // Only the source direction flips: sync, then review, then manual. Inside each group, rows stay
  // ascending by corrected.
  model.sortBy(Column::source, false);
  EXPECT_EQ(originals(), (std::vector<std::string>{"e-two", "a-two", "b-two", "c-one", "d-five"}));
  // A reload keeps the chosen order.
  seed("f-new", "omega", "sync", 9);
  model.reload();
  EXPECT_EQ(originals()[0], "f-new");  // "omega" before "zeta"
  EXPECT_EQ(originals()[1], "e-two");
}

TEST_F(VocabularyTabTest, DeleteSelectedCountsRealRowsAndLeavesTombstones) {
  seed("open ai", "OpenAI", "review", 3);
  seed("kubernetes", "Kubernetes", "manual", 2);
  seed("mail chimp", "Mailchimp", "user_edit");
  model.reload();
  // With nothing selected, deleteSelected returns false without asking anything.
  EXPECT_FALSE(model.canDeleteSelected());
  EXPECT_FALSE(model.deleteSelected(asker.confirm()));
  EXPECT_TRUE(asker.asked.empty());

  // Selection is by (original, corrected) pair.
  model.setSelection({{"open ai", "OpenAI"}});
  asker.answer = false;
  EXPECT_FALSE(model.deleteSelected(asker.confirm()));
  // A Question holds the message, a second line of text, and the button title.
  EXPECT_EQ(asker.asked.back(), (Question{"Delete 1 entry?", "This cannot be undone.", "Delete"}));
  EXPECT_EQ(model.entries().size(), 3u);
  EXPECT_EQ(model.selection().size(), 1u);  // a cancelled question keeps the selection

  // Two selected, one hidden by the search: both go.
  model.setSelection({{"open ai", "OpenAI"}, {"kubernetes", "Kubernetes"}});
  // The search hides kubernetes, but deletion works from the selection and not from the filtered
  // view.
  model.setSearchText("open");
  asker.answer = true;
  EXPECT_TRUE(model.deleteSelected(asker.confirm()));
  EXPECT_EQ(asker.asked.back().message, "Delete 2 entries?");
  EXPECT_EQ(originals(), std::vector<std::string>{"mail chimp"});
  EXPECT_TRUE(model.selection().empty());
  // The rows are gone from the database, not only from the model.
  EXPECT_EQ(db.allEntries().size(), 1u);
  // Each deleted pair leaves one tombstone; here the two are in this order.
  EXPECT_EQ(tombstones(), (std::vector<VocabPair>{{"open ai", "OpenAI"}, {"kubernetes", "Kubernetes"}}));

  language("zh");
  model.setSelection({{"mail chimp", "Mailchimp"}});
  // The question's text follows the language set when it is built.
  EXPECT_EQ(model.deleteSelectedQuestion(), (Question{"删除这 1 条？", "删了就找不回来。", "删除"}));
}

TEST_F(VocabularyTabTest, PairsWithBarsAreKeptApart) {
  // Joined with "|" both would read "甲乙|丙|丁".
  seed("甲乙|丙", "丁", "review");
  seed("甲乙", "丙|丁", "review");
  model.reload();
  ASSERT_EQ(model.entries().size(), 2u);
  // The selection compares both halves of the pair, so only the first row matches, whatever the
  // text looks like when joined.
  model.setSelection({{"甲乙|丙", "丁"}});
  EXPECT_TRUE(model.deleteSelected(asker.confirm()));
  EXPECT_EQ(asker.asked.back().message, "Delete 1 entry?");
  ASSERT_EQ(db.allEntries().size(), 1u);
  EXPECT_EQ(db.allEntries()[0].original, "甲乙");
  // The tombstone keeps the bar inside the heard text.
  EXPECT_EQ(tombstones(), (std::vector<VocabPair>{{"甲乙|丙", "丁"}}));
}

TEST_F(VocabularyTabTest, ResetKeepsHandMadePairsAndAsksEvenForNone) {
  seed("kubernetes", "Kubernetes", "manual");
  seed("iphone word", "iPhone", "user");
  seed("sync term", "Synced", "sync");
  seed("open ai", "OpenAI", "review");
  seed("mail chimp", "Mailchimp", "user_edit");
  model.reload();
  // The selection holds one auto-learned pair (review) and one hand-made pair (manual).
  model.setSelection({{"open ai", "OpenAI"}, {"kubernetes", "Kubernetes"}});

  asker.answer = false;
  // Three of the five sources count as auto-learned. Answering no leaves all five rows.
  EXPECT_FALSE(model.resetAutoLearned(asker.confirm()));
  EXPECT_EQ(asker.asked.back(),
            (Question{"Delete 3 auto-learned entries?",
                      "Entries you added by hand (here or on the iPhone) are kept. This cannot be undone.", "Reset"}));
  EXPECT_EQ(db.allEntries().size(), 5u);

  asker.answer = true;
  EXPECT_TRUE(model.resetAutoLearned(asker.confirm()));
  EXPECT_EQ(db.allEntries().size(), 2u);
  EXPECT_EQ(model.countText(), "2 entries");
  // The selection of a reset pair is dropped with the reload: one real row is left to delete.
  EXPECT_EQ(model.deleteSelectedQuestion().message, "Delete 1 entry?");

  // Even with nothing left to reset, the question is asked. A yes returns true and deletes
  // nothing.
  EXPECT_TRUE(model.resetAutoLearned(asker.confirm()));
  EXPECT_EQ(asker.asked.back().message, "Delete 0 auto-learned entries?");
  EXPECT_EQ(db.allEntries().size(), 2u);
  seed("once", "Once", "review");
  model.reload();
  // The count in the question comes from the rows the model has loaded.
  EXPECT_EQ(model.resetAutoLearnedQuestion().message, "Delete 1 auto-learned entry?");
  language("zh");
  EXPECT_EQ(model.resetAutoLearnedQuestion().message, "清掉 1 条自动学会的词？");
  EXPECT_EQ(model.resetAutoLearnedQuestion().button, "清掉");

  // Only loaded rows are reset: a pair stored since stays.
  seed("late", "Late one", "review");
  // "late" was never loaded, so it survives: the 2 kept rows plus "late" make 3.
  EXPECT_TRUE(model.resetAutoLearned(asker.confirm()));
  EXPECT_EQ(db.allEntries().size(), 3u);
}

TEST_F(VocabularyTabTest, StatusFollowsTheSettingAndPrefersTheProblem) {
  // While the setting is off, syncStatus is empty even though a problem and a last sync time are
  // both set.
  AppSettings::shared().setVocabularySync(false);
  syncer.problem.set("The sync folder couldn't be reached (gone) — trying again in 10 minutes");
  syncer.lastSync.set(Clock::shared().now());
  EXPECT_FALSE(model.syncEnabled());
  EXPECT_FALSE(model.syncStatus());

  // setSyncEnabled writes through to the shared AppSettings.
  model.setSyncEnabled(true);
  EXPECT_TRUE(AppSettings::shared().vocabularySync());
  auto status = model.syncStatus();
  ASSERT_TRUE(status);
  // When a problem is set, its text wins over the last sync time.
  EXPECT_TRUE(status->isProblem);
  EXPECT_EQ(status->text, "The sync folder couldn't be reached (gone) — trying again in 10 minutes");

  syncer.problem.set(std::nullopt);
  status = model.syncStatus();
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->isProblem);
  // With no problem, the status reads "Synced " and then a time. A length over 8 means at least
  // two characters follow the prefix.
  EXPECT_EQ(status->text.rfind("Synced ", 0), 0u) << status->text;
  EXPECT_GT(status->text.size(), 8u);
  language("zh");
  EXPECT_EQ(model.syncStatus()->text.rfind("上次同步 ", 0), 0u);

  // With no problem and no last sync, there is no status line at all.
  syncer.lastSync.set(std::nullopt);
  EXPECT_FALSE(model.syncStatus());
  EXPECT_NE(model.syncHelp().find("同步文件夹"), std::string::npos);
}

// The sheet over the tab's add action and the real store.
class AddVocabSheetTest : public VocabularyTabTest {
 protected:
  // The sheet adds through model.add, so a success reaches both the database and the model's list.
  AddVocabSheetModel sheet{[this](std::string_view o, std::string_view c) { return model.add(o, c); }};
};

TEST_F(AddVocabSheetTest, CanAddNeedsTextInBothFields) {
  struct Case {
    const char* original;
    const char* corrected;
    bool canAdd;
  };
  // Spaces and tabs alone do not count as text, but a lone "\n" does. Both fields need text for
  // canAdd.
  for (const Case& c : {Case{"", "", false}, Case{"word", "", false}, Case{"", "Word", false},
                        Case{"   ", "Word", false}, Case{"word", " \t ", false}, Case{"\n", "Word", true},
                        Case{" word ", "Word", true}}) {
    AddVocabSheetModel s([](std::string_view, std::string_view) { return true; });
    s.setOriginal(c.original);
    s.setCorrected(c.corrected);
    EXPECT_EQ(s.canAdd(), c.canAdd) << '"' << c.original << "\" / \"" << c.corrected << '"';
    if (!c.canAdd) {
      // add refuses whenever canAdd is false.
      EXPECT_FALSE(s.add());
    }
  }
}

TEST_F(AddVocabSheetTest, RefusedPairsShowTheRuleUntilEdited) {
  model.reload();
  struct Case {
    std::string original, corrected;
    bool accepted;
  };
  const Case cases[] = {
      {"abc", "ABC", false},                          // three Latin letters
      {"abcd", "sixteen chars ok", true},             // 16 for an original of 4
      {"abcde", "twenty-one characters", false},      // 21 > 20
      {"中文", "十二个字十二个字十二个字", true},     // 12 for two Chinese characters
      {"汉字", "十三个字十三个字十三个字十", false},  // 13
      {"same", "same", false},
      {"Same", "same", true},                          // case differs
      {"x234567890123456789012345", "y", false},       // 25 characters
      {"abcdefghijklmnopqrstuvwx", std::string(41, 'z'), false},
      {"two lines", "first\nsecond", false},
  };
  for (const auto& c : cases) {
    // Each case gets a new sheet, so one case's refusal cannot carry over into the next.
    AddVocabSheetModel s([this](std::string_view o, std::string_view cc) { return model.add(o, cc); });
    s.setOriginal(c.original);
    s.setCorrected(c.corrected);
    EXPECT_EQ(s.add(), c.accepted) << c.original << " / " << c.corrected;
    EXPECT_EQ(s.refused(), !c.accepted) << c.original;
    if (!c.accepted) {
      // Every refusal by the rule shows the rule text as the notice.
      EXPECT_EQ(s.noticeText(), AddVocabSheetModel::ruleText());
    }
  }

  // "gpt" is three Latin letters, refused in the same way as "abc".
  sheet.setOriginal("gpt");
  sheet.setCorrected("GPT-4o");
  EXPECT_FALSE(sheet.add());
  EXPECT_TRUE(sheet.refused());
  EXPECT_EQ(sheet.original(), "gpt");  // the texts stay for correction
  // Setting the same text again keeps the refusal. Only a real change clears it.
  sheet.setOriginal("gpt");            // no change: the rule stays
  EXPECT_TRUE(sheet.refused());
  sheet.setOriginal("gpt4");
  EXPECT_FALSE(sheet.refused());
  EXPECT_EQ(sheet.noticeText(), "");
  // "gpt4" has four letters, so "GPT-4o" (6 characters) passes the rule.
  EXPECT_TRUE(sheet.add());
}

TEST_F(AddVocabSheetTest, AddedPairsAreTrimmedReplaceOtherSpellingsAndCountAgain) {
  model.reload();
  sheet.setOriginal("  open ai\t");
  sheet.setCorrected(" OpenAI ");
  // Surrounding spaces and tabs are trimmed from both fields. The pair is stored with source
  // "manual" and frequency 1.
  ASSERT_TRUE(sheet.add());
  ASSERT_EQ(model.entries().size(), 1u);  // shown at once
  EXPECT_EQ(model.entries()[0], (VocabEntry{"open ai", "OpenAI", 1, "manual"}));

  // A second spelling for the same original, plus an unrelated pair from review.
  seed("open ai", "Open AI", "review");
  seed("kube", "Kubernetes", "review");
  AddVocabSheetModel again([this](std::string_view o, std::string_view c) { return model.add(o, c); });
  again.setOriginal("open ai");
  again.setCorrected("OpenAI");
  // Adding the pair by hand again removes the other spelling "Open AI" and raises the frequency to
  // 2.
  ASSERT_TRUE(again.add());
  std::vector<VocabEntry> expected{{"open ai", "OpenAI", 2, "manual"}, {"kube", "Kubernetes", 1, "review"}};
  EXPECT_EQ(model.entries(), expected);

  AddVocabSheetModel fromReview([this](std::string_view o, std::string_view c) { return model.add(o, c); });
  fromReview.setOriginal("kube");
  fromReview.setCorrected("Kubernetes");
  // Adding by hand a pair that came from review turns its source to manual and raises its
  // frequency to 2.
  ASSERT_TRUE(fromReview.add());
  EXPECT_EQ(db.allEntries()[1], (VocabEntry{"kube", "Kubernetes", 2, "manual"}));
}

TEST_F(AddVocabSheetTest, AReadOnlyDatabaseShowsTheWriteFailure) {
  seed("kubernetes", "Kubernetes", "manual");
  model.reload();
  // query_only makes SQLite refuse writes on this connection while reads still work.
  db.withConnection([](SqliteDatabase* conn) { ASSERT_TRUE(conn && conn->exec("PRAGMA query_only = ON").ok()); });
  sheet.setOriginal("open ai");
  sheet.setCorrected("OpenAI");
  EXPECT_FALSE(sheet.add());
  // The failed write is reported as a notice, and the model's list stays at its one row.
  EXPECT_EQ(sheet.notice(), AddVocabSheetModel::Notice::writeFailed);
  EXPECT_EQ(sheet.noticeText(), AddVocabSheetModel::writeFailedText());
  EXPECT_EQ(model.entries().size(), 1u);
  // A pair the rule refuses still shows the rule.
  sheet.setOriginal("oai");
  // A pair the rule refuses replaces the write-failure notice with the rule notice.
  EXPECT_FALSE(sheet.add());
  EXPECT_EQ(sheet.notice(), AddVocabSheetModel::Notice::ruleText);
  language("zh");
  EXPECT_EQ(AddVocabSheetModel::writeFailedText(), "词库没能存下这个词。填的字还在，可以再试一次。");
}

}  // namespace
}  // namespace sayloom
