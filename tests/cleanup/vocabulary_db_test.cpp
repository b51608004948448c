/*
 * Tests VocabularyDB, a SQLite store of heard-to-written pairs. It covers applying pairs to text,
 * learning and manual adding, deleting with sync tombstones, sync import and export, and opening
 * with file modes, migration and a legacy JSON import. The fixture installs sync hooks that record
 * every call into a shared HookLog, and each test works under a temporary home. Two randomized
 * tests check apply against plainApply, and asciiPattern against plain word boundaries. A cache
 * test checks that a long-lived store applies exactly what a store freshly opened on the same file
 * applies, after every kind of write. Raw SQL through withConnection sets up triggers that refuse
 * writes and backdates times.
 */
#include "support/platform/FakeClock.h"
#include "cleanup/VocabularyDB.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "cleanup/VocabularyMatch.h"
#include "platform/store/Defaults.h"
#include "platform/text/Regex.h"
#include "platform/store/Sqlite.h"
#include "platform/text/Text.h"
#include "support/TempHome.h"
#include "support/TestSupport.h"

namespace sayloom {
namespace {

namespace fs = std::filesystem;
using Pairs = std::vector<VocabPair>;
using Term = VocabularySync::Term;

using test::modeOf;

// Turns seconds since the epoch into a TimePoint; duration_cast truncates any fraction smaller
// than the clock's tick.
TimePoint unixSeconds(double s) {
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double>(s)));
}

// What the sync hooks were called with.
struct HookLog {
  // The hooks lock this mutex because the threads test writes from several threads at once.
  std::mutex mutex;
  // One entry per recordTombstones call, in call order; the dates and defaults vectors below share
  // its indexes.
  std::vector<Pairs> tombstones;
  std::vector<TimePoint> dates;
  // Stored as addresses so a test can check which Defaults instance was passed, by identity.
  std::vector<Defaults*> defaults;
  // Counts syncSoon calls; tests compare it before and after a write to see whether a sync was
  // requested.
  int syncs = 0;
};

// Base fixture: a temporary home, the hooks installed, and helpers that read and write the store's
// own connection.
class VocabularyDBTest : public test::TempHomeTest {
 protected:
  // The lambdas capture the shared_ptr by value, so the log stays alive as long as the installed
  // hooks hold it.
  void SetUp() override {
    VocabularySyncHooks hooks;
    hooks.recordTombstones = [log = hooks_](const Pairs& pairs, Defaults& d, TimePoint date) {
      std::lock_guard lock(log->mutex);
      log->tombstones.push_back(pairs);
      log->dates.push_back(date);
      log->defaults.push_back(&d);
    };
    hooks.syncSoon = [log = hooks_] {
      std::lock_guard lock(log->mutex);
      ++log->syncs;
    };
    VocabularySyncHooks::install(hooks);
  }
  // Installing empty hooks leaves no hook from this test writing into its log during the next
  // test.
  void TearDown() override { VocabularySyncHooks::install({}); }

  // The database file for tests that pass an explicit path.
  fs::path path() const { return tempHome.root() / "vocabulary.db"; }
  // The folder where the default-constructed store keeps its file; the permission and legacy tests
  // look here.
  fs::path sayloomDir() const { return tempHome.home() / ".sayloom"; }

  // One value of one stored pair, read on the store's own connection.
  static std::optional<double> column(VocabularyDB& db, const char* name, const std::string& o, const std::string& c) {
    // Stays nullopt when no such row exists or the column is NULL. A failed ASSERT returns only
    // from the lambda, leaving the value empty.
    std::optional<double> value;
    db.withConnection([&](SqliteDatabase* conn) {
      // The column name is pasted into the statement text, so it must be a column of the
      // corrections table.
      auto st = conn->prepare(std::string("SELECT ") + name + " FROM corrections WHERE original = ? AND corrected = ?");
      ASSERT_TRUE(st.ok());
      ASSERT_TRUE(st->bindText(1, o) && st->bindText(2, c));
      auto row = st->step();
      if (row.ok() && *row && !st->isNull(0)) value = st->columnDouble(0);
    });
    return value;
  }

  // Runs any statements on the store's connection and fails the test with SQLite's message if they
  // are rejected.
  static void sql(VocabularyDB& db, const std::string& text) {
    db.withConnection([&](SqliteDatabase* conn) {
      auto status = conn->exec(text);
      ASSERT_TRUE(status.ok()) << status.error().message;
    });
  }

  // Shared with the hook lambdas, so the fixture and the hooks see the same log.
  std::shared_ptr<HookLog> hooks_ = std::make_shared<HookLog>();
};

// MARK: applying

struct ApplyCase {
  // Used as the generated test name.
  const char* name;
  // Learned in order, each with confidence 1.0 and source "manual".
  Pairs stored;  // learned in this order
  std::string input;
  std::string output;
  // Pairs that apply reports as used, in the order they were applied.
  Pairs applied;
};

// Each ApplyCase runs as its own test with a fresh store, through the fixture's hooks and
// temporary home.
class VocabularyApply : public VocabularyDBTest, public ::testing::WithParamInterface<ApplyCase> {};

TEST_P(VocabularyApply, RewritesWithStoredPairs) {
  const ApplyCase& c = GetParam();
  VocabularyDB db(path());
  // Streams the failing original, so a refused learn names its pair.
  for (const auto& p : c.stored) ASSERT_TRUE(db.learn(p.original, p.corrected, 1.0, "manual")) << p.original;
  const auto result = db.apply(c.input);
  EXPECT_EQ(result.text, c.output);
  EXPECT_EQ(result.applied, c.applied);
  // A second run reuses the caches and gives the same answer.
  const auto again = db.apply(c.input);
  EXPECT_EQ(again.text, c.output);
}

// In LongestOriginalFirst, "machine learning model" is applied before "machine learning", so the
// shorter original cannot split the longer phrase, and applied lists the pairs in that order. The
// name lambda turns each case's name field into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Table, VocabularyApply,
    ::testing::Values(
        ApplyCase{"EmptyTable", {}, "Open AI is here", "Open AI is here", {}},
        ApplyCase{"WholeWordsIgnoringCase", {{"open ai", "OpenAI"}}, "Open AI is here", "OpenAI is here",
                  {{"open ai", "OpenAI"}}},
        ApplyCase{"NotInsideAWord", {{"open ai", "OpenAI"}}, "reopen ai", "reopen ai", {}},
        ApplyCase{"EveryOccurrence", {{"open ai", "OpenAI"}}, "open ai, OPEN AI", "OpenAI, OpenAI",
                  {{"open ai", "OpenAI"}}},
        ApplyCase{"ChineseAnywhere", {{"阿吉尔", "Agile"}}, "我们用阿吉尔开发", "我们用Agile开发", {{"阿吉尔", "Agile"}}},
        ApplyCase{"LongestOriginalFirst",
                  {{"machine learning", "ML"}, {"machine learning model", "ML model"}},
                  "a machine learning model and machine learning", "a ML model and ML",
                  {{"machine learning model", "ML model"}, {"machine learning", "ML"}}},
        ApplyCase{"ReplacementIsLiteral", {{"dollar one", "$1 \\0 ${x}"}}, "pay dollar one now", "pay $1 \\0 ${x} now",
                  {{"dollar one", "$1 \\0 ${x}"}}},
        ApplyCase{"NonAsciiIgnoringCase", {{"über app", "Uber"}}, "the ÜBER APP works", "the Uber works",
                  {{"über app", "Uber"}}},
        // The Kelvin sign folds to "k": the quick pre-check must not hide the match.
        ApplyCase{"AsciiOriginalMatchesFoldedText", {{"kelvin scale", "K scale"}}, "\u212Aelvin scale",
                  "K scale", {{"kelvin scale", "K scale"}}},
        ApplyCase{"OriginalIsLiteral", {{"node.js", "Node.js"}}, "nodexjs and node.js", "nodexjs and Node.js",
                  {{"node.js", "Node.js"}}},
        // Chinese, Japanese and Korean put no blank between words.
        ApplyCase{"GluedToHanOnBothSides", {{"open ai", "OpenAI"}}, "我用open ai写代码", "我用OpenAI写代码",
                  {{"open ai", "OpenAI"}}},
        ApplyCase{"GluedToKana", {{"open ai", "OpenAI"}}, "これはopen aiです、オープンopen aiー", "これはOpenAIです、オープンOpenAIー",
                  {{"open ai", "OpenAI"}}},
        ApplyCase{"GluedToHangul", {{"open ai", "OpenAI"}}, "나는open ai를 써요", "나는OpenAI를 써요",
                  {{"open ai", "OpenAI"}}},
        ApplyCase{"GluedOnOneSideOnly", {{"cube control", "kubectl"}}, "用cube control. 和 cube control部署",
                  "用kubectl. 和 kubectl部署", {{"cube control", "kubectl"}}},
        ApplyCase{"HanBesideDoesNotJoinLatinLetters", {{"open ai", "OpenAI"}}, "我用reopen ai写, open aix写, 用open ai2",
                  "我用reopen ai写, open aix写, 用open ai2", {}},
        ApplyCase{"OnlyUnspacedScriptsCount", {{"open ai", "OpenAI"}}, "éopen ai, Ωopen ai, яopen ai",
                  "éopen ai, Ωopen ai, яopen ai", {}},
        ApplyCase{"FullwidthLettersAreNotHan", {{"open ai", "OpenAI"}}, "ｘopen ai", "ｘopen ai", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The rule applied without any shortcut: each stored pair in turn, longest
// original first, its expression run over the whole text.
VocabularyDB::Applied plainApply(const std::vector<VocabEntry>& entries, const std::string& text) {
  // Empty originals are dropped, as apply does for a pair imported with an empty original.
  std::vector<VocabEntry> sorted;
  for (const auto& e : entries) {
    if (!e.original.empty()) sorted.push_back(e);
  }
  // Longest original, counted in graphemes, comes first. stable_sort keeps the allEntries order
  // among originals of equal length, which matters because the applied lists are compared in
  // order.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    return Text::graphemeCount(a.original) > Text::graphemeCount(b.original);
  });
  VocabularyDB::Applied out{text, {}};
  for (const auto& e : sorted) {
    // An original counts as ASCII only when every byte is below 0x80; any UTF-8 multibyte sequence
    // makes it non-ASCII.
    const bool ascii = std::all_of(e.original.begin(), e.original.end(),
                                   [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
    // ASCII originals use the same pattern apply uses. Other originals are matched literally,
    // ignoring case, anywhere in the text, as in the ChineseAnywhere case.
    const Regex regex = ascii ? Regex(VocabularyMatch::asciiPattern(e.original), Regex::caseInsensitive)
                              : Regex(e.original, Regex::caseInsensitive | Regex::ignoreMetacharacters);
    // A pair that does not match is skipped, so applied lists only the pairs that changed the
    // text.
    if (!regex.firstMatch(out.text)) continue;
    // Each replacement runs on text that longer originals have already rewritten, and the
    // corrected text is inserted literally.
    out.text = regex.replacingMatchesLiteral(out.text, e.corrected);
    out.applied.push_back({e.original, e.corrected});
  }
  return out;
}

// apply() skips most pairs with a quick test on case-folded text; it must
// never skip one that the plain rule would apply. Originals and texts are made
// of pieces where case folding, word boundaries and composition are tricky.
TEST_F(VocabularyDBTest, ApplyAgreesWithThePlainRuleOnTrickyText) {
  // The pieces mix characters whose case folding changes length or matches ASCII, combining marks,
  // ligatures, Unicode blanks, line ends, an emoji with a skin-tone modifier and a lone invalid
  // byte "\xff".
  const std::vector<std::string> pieces{
      "ss", "SS", "\u00df", "\u1e9e", "stra\u00dfe", "STRASSE", "\u0130", "i", "I", "\u0131", "i\u0307",
      "\u212a", "k", "K", "\u017f", "st", "\ufb05", "\ufb00", "ff", "e\u0301", "\u00e9", "\u00c9", "\u03a3",
      "\u03c3", "\u03c2", "\u0390", "\u1fd3", "\u01c4", "\u01c5", "\u01c6", "\u963f\u5409\u5c14", "\u5409",
      "\uff83", "\u30ab", " ", "-", "_", "'", ".", "\r\n", "\n", "\U0001f44d\U0001f3fd", "a", "b", "open",
      "ai", "OPEN", "0", "x", "\u0301", "\u00a0", "\u3000", "\ufffd", "\xff"};
  // A fixed seed makes the same originals and texts on every run, so a failure can be reproduced.
  std::mt19937 random(7);
  auto pick = [&](int most) {
    std::string s;
    // Each pick joins between 1 and most pieces.
    const int n = 1 + static_cast<int>(random() % static_cast<unsigned>(most));
    for (int i = 0; i < n; ++i) s += pieces[random() % pieces.size()];
    return s;
  };

  // Stored without the plausibility test, as a sync import may store them.
  std::vector<Term> terms{{"strasse", "#street#", 900, unixSeconds(1), std::nullopt, std::nullopt},
                          {"istanbul", "#city#", 899, unixSeconds(1), std::nullopt, std::nullopt},
                          {"offline", "#off#", 898, unixSeconds(1), std::nullopt, std::nullopt},
                          {"\u00e9t\u00e9", "#summer#", 897, unixSeconds(1), std::nullopt, std::nullopt},
                          {"\u03c3\u03bf\u03c6\u03bf\u03c2", "#wise#", 896, unixSeconds(1), std::nullopt, std::nullopt}};
  // Keeps every heard form unique, so each original is stored once.
  std::set<std::string> seen;
  for (const auto& t : terms) seen.insert(t.heard);
  // Adds random originals until there are 160 terms. i still advances on a duplicate, so the
  // numbers in the corrected texts can skip, while frequencies fall from 800 in the order the
  // terms were made.
  for (int i = 0; terms.size() < 160; ++i) {
    std::string original = pick(3);
    if (!seen.insert(original).second) continue;
    terms.push_back({original, "#" + std::to_string(i) + "#", 800 - i, unixSeconds(1), std::nullopt, std::nullopt});
  }
  VocabularyDB db(path());
  // importFromSync stores the pairs as given, including ones learn would refuse, so odd originals
  // reach apply.
  ASSERT_TRUE(db.importFromSync(terms, {}));
  // Reads the entries back in the store's own order; plainApply takes its tie order from this
  // list.
  const auto entries = db.allEntries();

  // The first five texts spell the hand-chosen originals with folding and composed or decomposed
  // variants, so each of those pairs must be found.
  std::vector<std::string> texts{"STRA\u1e9eE und Stra\u00dfe", "\u0130STANBUL istanbul \u0131stanbul",
                                 "o\ufb04ine OFFLINE", "\u00c9T\u00c9 e\u0301te\u0301", "\u03a3\u039f\u03a6\u039f\u03a3"};
  for (int i = 0; i < 400; ++i) texts.push_back(pick(12));
  int applied = 0;
  for (const auto& text : texts) {
    const auto expected = plainApply(entries, text);
    const auto got = db.apply(text);
    EXPECT_EQ(got.text, expected.text) << text;
    EXPECT_EQ(got.applied, expected.applied) << text;
    // Counts texts where the plain rule applied at least one pair.
    applied += static_cast<int>(!expected.applied.empty());
  }
  EXPECT_GT(applied, 100);  // the inputs really exercise the rules
}

// Next to Han, kana and Hangul an ASCII original matches more often than with
// word boundaries alone, never less, and only there.
TEST(VocabularyMatch, AsciiRuleOnlyAddsMatchesBesideUnspacedScripts) {
  // The pieces put ASCII words beside Han, kana, the prolonged sound mark, Hangul, halfwidth
  // katakana, Latin, Greek, fullwidth blanks and punctuation.
  const std::vector<std::string> pieces{"open", "ai", "OPEN", " ", "-", "_", ".", "'", "re", "x", "2",
                                        "\u6211", "\u5199", "\u3053", "\u30ab", "\u30fc", "\ud55c", "\uff83",
                                        "\u00e9", "\u03a3", "\u3000", "\uff0c", "\n", "node.js", "c++", "k8s"};
  // The originals include punctuation-edged ones ("node.js", "c++", ".") where \b behaves
  // unevenly.
  const std::vector<std::string> originals{"open ai", "open", "ai", "node.js", "c++", "k8s", "re", ".", "x-2"};
  // Finds any character from the scripts written without blanks, plus U+30FC; new matches must
  // come with one of these.
  const Regex unspaced("[\\p{Han}\\p{Hiragana}\\p{Katakana}\\p{Hangul}\\u30FC]");
  // For each original, the first regex is the plain-boundary rule and the second is asciiPattern.
  std::vector<std::pair<Regex, Regex>> rules;  // word boundaries only, and the rule in use
  for (const auto& original : originals) {
    // The plain rule wraps the escaped original in \b on both sides.
    rules.emplace_back(Regex("\\b" + Regex::escapedPattern(original) + "\\b", Regex::caseInsensitive),
                       Regex(VocabularyMatch::asciiPattern(original), Regex::caseInsensitive));
  }
  std::mt19937 random(11);
  int added = 0;
  // 3000 random texts, each of 1 to 8 pieces.
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    const int n = 1 + static_cast<int>(random() % 8);
    for (int k = 0; k < n; ++k) text += pieces[random() % pieces.size()];
    for (std::size_t r = 0; r < rules.size(); ++r) {
      const std::string& original = originals[r];
      const auto& [before, now] = rules[r];
      const bool matchedBefore = before.firstMatch(text).has_value();
      const bool matchesNow = now.firstMatch(text).has_value();
      // Every match under plain boundaries must still be a match under the rule in use.
      if (matchedBefore) {
        EXPECT_TRUE(matchesNow) << original << " in " << text;
      }
      // A match that only the rule in use finds is accepted only if the text holds an
      // unspaced-script character somewhere.
      if (matchesNow && !matchedBefore) {
        ++added;
        EXPECT_TRUE(unspaced.firstMatch(text).has_value()) << original << " in " << text;
      }
    }
  }
  EXPECT_GT(added, 50);  // the texts really put originals beside those scripts
}

// MARK: learning

TEST_F(VocabularyDBTest, LearningCountsOneRowAndUsageKeepsTheLearnedTime) {
  // Learning the same pair twice keeps one row with frequency 2, and confidence becomes the larger
  // of 0.5 and 0.9.
  VocabularyDB db(path());
  ASSERT_TRUE(db.learn("cube control", "kubectl", 0.5, "user_edit"));
  ASSERT_TRUE(db.learn("cube control", "kubectl", 0.9, "user_edit"));
  EXPECT_EQ(db.allEntries(), (std::vector<VocabEntry>{{"cube control", "kubectl", 2, "user_edit"}}));
  EXPECT_EQ(column(db, "confidence", "cube control", "kubectl"), 0.9);

  // Backdating both times to 1000 lets the next steps tell which time a write moves.
  sql(db, "UPDATE corrections SET learned_at = 1000, last_used = 1000");
  // A "usage" learn raises the count to 3 and moves last_used, but keeps learned_at, the source
  // "user_edit" and the confidence of 0.9.
  ASSERT_TRUE(db.learn("cube control", "kubectl", 0.2, "usage"));
  EXPECT_EQ(db.allEntries(), (std::vector<VocabEntry>{{"cube control", "kubectl", 3, "user_edit"}}));
  EXPECT_EQ(column(db, "learned_at", "cube control", "kubectl"), 1000);
  EXPECT_GT(column(db, "last_used", "cube control", "kubectl"), 1000);
  EXPECT_EQ(column(db, "confidence", "cube control", "kubectl"), 0.9);  // the highest ever given

  // A "review" learn does move learned_at, unlike "usage".
  ASSERT_TRUE(db.learn("cube control", "kubectl", 1.0, "review"));
  EXPECT_GT(column(db, "learned_at", "cube control", "kubectl"), 1000);
}

// From the table: "manual" replaces "review", and "user" replaces "review". "review" and "usage"
// never replace what is stored, and "user_edit" does not replace "sync".
TEST_F(VocabularyDBTest, OnlyManualOrUserReplaceTheStoredSource) {
  struct Case {
    const char* first;
    const char* second;
    const char* kept;
  };
  // Each case is first source, then second source, then the source that must be kept.
  const Case cases[] = {
      {"manual", "review", "manual"},     {"manual", "usage", "manual"},  {"manual", "user_edit", "manual"},
      {"review", "manual", "manual"},     {"review", "user", "user"},     {"user_edit", "review", "user_edit"},
      {"user_edit", "usage", "user_edit"}, {"sync", "user_edit", "sync"},
  };
  VocabularyDB db(path());
  int n = 0;
  for (const Case& c : cases) {
    // A distinct original for each case keeps the rows from affecting one another.
    const std::string original = "original " + std::to_string(n++);
    ASSERT_TRUE(db.learn(original, "Written", 1.0, c.first));
    ASSERT_TRUE(db.learn(original, "Written", 1.0, c.second));
    bool found = false;
    for (const auto& e : db.allEntries()) {
      if (e.original != original) continue;
      found = true;
      EXPECT_EQ(e.source, c.kept) << c.first << " then " << c.second;
    }
    EXPECT_TRUE(found);
  }
}

// Blanks and tabs at both ends are trimmed ("  fig ma\t" is stored as "fig ma"), but a trailing
// newline stays in the original. Refused pairs include a change of case only, "teh" to "the", and
// an identical pair.
TEST_F(VocabularyDBTest, LearnTrimsBlanksAndRefusesImplausiblePairs) {
  VocabularyDB db(path());
  EXPECT_TRUE(db.learn("  fig ma\t", " Figma ", 1.0, "user_edit"));
  EXPECT_TRUE(db.learn("jay son\n", "JSON", 1.0, "user_edit"));  // line ends are kept
  EXPECT_TRUE(db.learn("gpt four", "GPT-4", 1.0, "review"));
  EXPECT_FALSE(db.learn("gpt", "GPT", 1.0, "review"));
  EXPECT_FALSE(db.addManual("teh", "the"));
  EXPECT_FALSE(db.learn("same", "same", 1.0, "manual"));

  std::vector<std::string> originals;
  for (const auto& e : db.allEntries()) originals.push_back(e.original);
  std::sort(originals.begin(), originals.end());
  EXPECT_EQ(originals, (std::vector<std::string>{"fig ma", "gpt four", "jay son\n"}));
  // A refused addManual requested no sync.
  EXPECT_EQ(hooks_->syncs, 0);  // the refused addManual asked for nothing
}

// learnEdit stores the changed span rather than the whole sentence: "cube control" to "kubectl",
// and "发给" to "达给" from the Chinese edit. The year change returns true yet stores nothing.
TEST_F(VocabularyDBTest, LearnEditStoresWhatTheEditTeaches) {
  VocabularyDB db(path());
  EXPECT_TRUE(db.learnEdit("we use cube control daily", "we use kubectl daily", "user_edit"));
  EXPECT_TRUE(db.learnEdit("请转发给他", "请转达给他", "user_edit"));
  EXPECT_TRUE(db.learnEdit("in 2024 we", "in 2025 we", "user_edit"));  // teaches nothing
  auto entries = db.allEntries();
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.original < b.original; });
  EXPECT_EQ(entries, (std::vector<VocabEntry>{{"cube control", "kubectl", 1, "user_edit"},
                                              {"发给", "达给", 1, "user_edit"}}));
  // The learned span is then applied inside a different sentence.
  EXPECT_EQ(db.apply("run cube control now").text, "run kubectl now");
}

// MARK: manual pairs, deleting, tombstones

TEST_F(VocabularyDBTest, ManualPairReplacesOtherSpellingsAndRecordsTheirTombstones) {
  // A fake clock fixed at 1,700,000,000 seconds makes the tombstone date exact.
  test::ScopedFakeClock clock(std::make_shared<FakeClock>(unixSeconds(1'700'000'000)));
  VocabularyDB db(path());
  ASSERT_TRUE(db.learn("sequel", "Sequel", 1.0, "user_edit"));
  ASSERT_TRUE(db.learn("postgress", "Postgres", 1.0, "user_edit"));

  // The padded original is trimmed. The stored "sequel" to "Sequel" is removed and recorded as a
  // tombstone, while "postgress", another original, is kept.
  ASSERT_TRUE(db.addManual(" sequel ", "SQL"));
  auto entries = db.allEntries();
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.original < b.original; });
  EXPECT_EQ(entries, (std::vector<VocabEntry>{{"postgress", "Postgres", 1, "user_edit"}, {"sequel", "SQL", 1, "manual"}}));
  ASSERT_EQ(hooks_->tombstones, (std::vector<Pairs>{{{"sequel", "Sequel"}}}));
  EXPECT_EQ(hooks_->dates, (std::vector<TimePoint>{unixSeconds(1'700'000'000)}));
  // The tombstone hook receives the standard Defaults instance.
  EXPECT_EQ(hooks_->defaults, (std::vector<Defaults*>{&Defaults::standard()}));
  // Two syncs are requested: one for the delete, one for the new pair.
  EXPECT_EQ(hooks_->syncs, 2);  // once for the delete, once for the new pair

  // Nothing else stored for the original: no tombstone, one sync request.
  ASSERT_TRUE(db.addManual("kube cuttle", "kubectl"));
  EXPECT_EQ(hooks_->tombstones.size(), 1u);
  EXPECT_EQ(hooks_->syncs, 3);
}

// Deleting records a tombstone for every requested pair, even one that was never stored.
TEST_F(VocabularyDBTest, DeletingRecordsTombstonesEvenForPairsNotStored) {
  VocabularyDB db(path());
  ASSERT_TRUE(db.learn("open ai", "OpenAI", 1.0, "manual"));
  ASSERT_EQ(db.apply("open ai").text, "OpenAI");

  // An empty list succeeds without calling either hook.
  EXPECT_TRUE(db.deletePairs({}));
  EXPECT_TRUE(hooks_->tombstones.empty());
  EXPECT_EQ(hooks_->syncs, 0);

  const Pairs pairs{{"open ai", "OpenAI"}, {"never", "stored"}};
  EXPECT_TRUE(db.deletePairs(pairs));
  EXPECT_TRUE(db.allEntries().empty());
  // The cached entries for apply are cleared with the rows, so the pair no longer rewrites.
  EXPECT_EQ(db.apply("open ai").text, "open ai");  // the cached entries went with it
  EXPECT_EQ(hooks_->tombstones, (std::vector<Pairs>{pairs}));
  EXPECT_EQ(hooks_->syncs, 1);
}

// The trigger aborts deleting the "sequel" row, so only "open ai" is removed.
TEST_F(VocabularyDBTest, APairWhoseDeleteFailedTellsNoOtherDeviceToDeleteIt) {
  VocabularyDB db(path());
  ASSERT_TRUE(db.learn("open ai", "OpenAI", 1.0, "manual"));
  ASSERT_TRUE(db.learn("sequel", "SQL", 1.0, "manual"));
  sql(db, "CREATE TRIGGER keep BEFORE DELETE ON corrections WHEN OLD.original = 'sequel' "
          "BEGIN SELECT RAISE(ABORT, 'refused'); END;");

  std::vector<VocabPair> deleted{{"stale", "entry"}};
  // The call returns false, and the out-vector is replaced, losing the stale entry, with only the
  // pairs really deleted.
  EXPECT_FALSE(db.deletePairs({{"open ai", "OpenAI"}, {"sequel", "SQL"}}, &deleted));
  EXPECT_EQ(deleted, (Pairs{{"open ai", "OpenAI"}}));
  EXPECT_EQ(db.allEntries(), (std::vector<VocabEntry>{{"sequel", "SQL", 1, "manual"}}));
  // A tombstone is recorded only for the pair that was really deleted.
  EXPECT_EQ(hooks_->tombstones, (std::vector<Pairs>{{{"open ai", "OpenAI"}}}));

  // Nothing deleted: no tombstone, no sync request.
  const int syncs = hooks_->syncs;
  EXPECT_FALSE(db.deletePairs({{"sequel", "SQL"}}, &deleted));
  EXPECT_TRUE(deleted.empty());
  EXPECT_EQ(hooks_->tombstones.size(), 1u);
  EXPECT_EQ(hooks_->syncs, syncs);
}

// With empty hooks, addManual still replaces the other spelling of the same original.
TEST_F(VocabularyDBTest, WithoutHooksDeletingStillWorks) {
  VocabularySyncHooks::install({});
  VocabularyDB db(path());
  ASSERT_TRUE(db.learn("open ai", "OpenAI", 1.0, "manual"));
  EXPECT_TRUE(db.addManual("open ai", "Open AI"));
  EXPECT_EQ(db.allEntries(), (std::vector<VocabEntry>{{"open ai", "Open AI", 1, "manual"}}));
}

// MARK: terms

TEST_F(VocabularyDBTest, TopTermsSumSharedSpellingsAndFollowWrites) {
  // Counts are summed per written term: kubectl has 2 + 1 = 3, SQL has 2 and OpenAI has 1. Three
  // "usage" learns then raise OpenAI to 4, above kubectl's 3.
  VocabularyDB db(path());
  EXPECT_TRUE(db.topTerms(5).empty());
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(db.learn("cube cuttle", "kubectl", 1.0, "user_edit"));
  ASSERT_TRUE(db.learn("cube control", "kubectl", 1.0, "user_edit"));
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(db.learn("sequel", "SQL", 1.0, "user_edit"));
  ASSERT_TRUE(db.learn("open ai", "OpenAI", 1.0, "user_edit"));

  EXPECT_EQ(db.topTerms(10), (std::vector<std::string>{"kubectl", "SQL", "OpenAI"}));
  EXPECT_EQ(db.topTerms(2), (std::vector<std::string>{"kubectl", "SQL"}));

  for (int i = 0; i < 3; ++i) ASSERT_TRUE(db.learn("open ai", "OpenAI", 1.0, "usage"));
  EXPECT_EQ(db.topTerms(2), (std::vector<std::string>{"OpenAI", "kubectl"}));
}

// MARK: sync

TEST_F(VocabularyDBTest, ImportMergesTermsAndExportGivesThemBack) {
  // "sequel" is stored as a review with frequency 5 and learned_at 2000; "postgress" comes from a
  // user edit.
  VocabularyDB db(path());
  ASSERT_TRUE(db.learn("sequel", "SQL", 1.0, "review"));
  sql(db, "UPDATE corrections SET frequency = 5, learned_at = 2000");
  ASSERT_TRUE(db.learn("postgress", "Postgres", 1.0, "user_edit"));

  const std::vector<Term> terms{
      {"sequel", "SQL", 3, unixSeconds(1000), std::nullopt, "manual"},          // lower count, older date
      {"kube cuttle", "kubectl", 9'000'000'000LL, unixSeconds(3000), std::nullopt, std::nullopt},
  };
  const std::vector<Term> deleted{{"postgress", "Postgres", 0, unixSeconds(4000), true, std::nullopt}};
  // The deletion dated 4000 removes "postgress". For "sequel", the higher count (5) and the later
  // date (2000) are kept, while the incoming "manual" source replaces "review".
  ASSERT_TRUE(db.importFromSync(terms, deleted));

  // A count of 9,000,000,000 exports clamped to INT32_MAX, and a term given no source is stored as
  // "sync".
  auto exported = db.exportForSync().value();
  std::sort(exported.begin(), exported.end(), [](const auto& a, const auto& b) { return a.heard < b.heard; });
  EXPECT_EQ(exported, (std::vector<Term>{
                          {"kube cuttle", "kubectl", INT32_MAX, unixSeconds(3000), std::nullopt, "sync"},
                          {"sequel", "SQL", 5, unixSeconds(2000), std::nullopt, "manual"},
                      }));
  EXPECT_EQ(db.apply("kube cuttle").text, "kubectl");

  // A row without a source exports without one; learned_at falls back to created_at.
  sql(db, "UPDATE corrections SET source = NULL, learned_at = NULL, created_at = 1234 WHERE original = 'sequel'");
  const auto again = db.exportForSync().value();
  for (const auto& t : again) {
    if (t.heard != "sequel") continue;
    EXPECT_EQ(t.source, std::nullopt);
    EXPECT_EQ(t.updated, unixSeconds(1234));
  }
}

// An empty original can be stored through sync, but apply never uses it.
TEST_F(VocabularyDBTest, AnEmptyOriginalFromSyncIsNeverApplied) {
  VocabularyDB db(path());
  ASSERT_TRUE(db.importFromSync({{"", "X", 1, unixSeconds(1), std::nullopt, std::nullopt}}, {}));
  EXPECT_EQ(db.apply("abc def").text, "abc def");
}

// MARK: failures

TEST_F(VocabularyDBTest, WritesThatDoNotReachTheDatabaseAreReportedAsFailures) {
  // The trigger refuses any insert whose original starts with "bad".
  VocabularyDB db(path());
  ASSERT_TRUE(db.learn("open ai", "OpenAI", 1.0, "manual"));
  sql(db,
      "CREATE TRIGGER refuse BEFORE INSERT ON corrections WHEN NEW.original LIKE 'bad%' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");

  EXPECT_FALSE(db.learn("bad term", "Good", 1.0, "user_edit"));
  EXPECT_FALSE(db.addManual("bad term", "Good"));
  // learnEdit reports false because the pair it learns from this edit is refused.
  EXPECT_FALSE(db.learnEdit("a badly made thing", "a goodly made thing", "user_edit"));

  // The sync import is all or nothing.
  const std::vector<Term> terms{{"fine term", "Fine", 1, unixSeconds(1), std::nullopt, std::nullopt},
                                {"bad one", "Good", 1, unixSeconds(1), std::nullopt, std::nullopt}};
  const std::vector<Term> deleted{{"open ai", "OpenAI", 0, unixSeconds(1), true, std::nullopt}};
  // The refused second term makes the whole import fail. "fine term" is not kept, and the deletion
  // of "open ai" is undone.
  EXPECT_FALSE(db.importFromSync(terms, deleted));
  EXPECT_EQ(db.allEntries(), (std::vector<VocabEntry>{{"open ai", "OpenAI", 1, "manual"}}));
}

// A plain file stands where the folder should be, so the database cannot be created.
TEST_F(VocabularyDBTest, AStoreThatCouldNotOpenReadsNothingAndRefusesWrites) {
  // Its folder is a plain file: neither the folder nor the database can be made.
  std::ofstream(tempHome.root() / "blocked") << "x";
  VocabularyDB db(tempHome.root() / "blocked" / "vocabulary.db");
  EXPECT_FALSE(db.learn("open ai", "OpenAI", 1.0, "manual"));
  EXPECT_FALSE(db.addManual("open ai", "OpenAI"));
  EXPECT_FALSE(db.importFromSync({{"open ai", "OpenAI", 1, unixSeconds(1), std::nullopt, std::nullopt}}, {}));
  EXPECT_TRUE(db.allEntries().empty());
  EXPECT_TRUE(db.topTerms(5).empty());
  EXPECT_FALSE(db.exportForSync().has_value());
  EXPECT_EQ(db.apply("open ai").text, "open ai");
  // withConnection still calls its function, but passes a null connection.
  db.withConnection([](SqliteDatabase* conn) { EXPECT_EQ(conn, nullptr); });
}

// MARK: opening

TEST_F(VocabularyDBTest, DefaultFileIsPrivate) {
  {
    // With no path, the store uses ".sayloom/vocabulary.db" under the home folder.
    VocabularyDB db;
    EXPECT_EQ(db.dbPath(), sayloomDir() / "vocabulary.db");
    ASSERT_TRUE(db.learn("open ai", "OpenAI", 1.0, "manual"));
    // After a write, the folder is mode 0700, and the database with its WAL and shared-memory
    // files is 0600.
    EXPECT_EQ(modeOf(sayloomDir()), 0700u);
    for (const char* suffix : {"", "-wal", "-shm"}) {
      EXPECT_EQ(modeOf(sayloomDir() / (std::string("vocabulary.db") + suffix)), 0600u) << suffix;
    }
  }
  // An older, looser folder and file are tightened at the next start.
  ::chmod(sayloomDir().c_str(), 0755);
  ::chmod((sayloomDir() / "vocabulary.db").c_str(), 0644);
  // Opening again resets the loosened modes to 0700 and 0600 and keeps the stored pair.
  VocabularyDB again;
  EXPECT_EQ(modeOf(sayloomDir()), 0700u);
  EXPECT_EQ(modeOf(sayloomDir() / "vocabulary.db"), 0600u);
  EXPECT_EQ(again.allEntries().size(), 1u);
}

// The old schema has no learned_at column. Its rows include a corrected text of 41 characters, a
// long original, and a corrected text containing a newline.
TEST_F(VocabularyDBTest, OpeningMigratesOldRowsAndPrunesGarbage) {
  {
    // A database from before the learned time existed, with rows no current code would write.
    auto old = SqliteDatabase::open(path());
    ASSERT_TRUE(old.ok());
    ASSERT_TRUE(old->exec(
        "CREATE TABLE corrections (id INTEGER PRIMARY KEY AUTOINCREMENT, original TEXT NOT NULL, "
        "corrected TEXT NOT NULL, frequency INTEGER DEFAULT 1, confidence REAL DEFAULT 1.0, "
        "source TEXT DEFAULT 'manual', created_at REAL DEFAULT (strftime('%s','now')), "
        "last_used REAL DEFAULT (strftime('%s','now')), UNIQUE(original, corrected));"
        "INSERT INTO corrections (original, corrected, source, created_at) VALUES "
        "('sequel', 'SQL', 'user', 1500), "
        "('long corrected', '12345678901234567890123456789012345678901', 'review', 1), "
        "('an original that is far too long', 'x', 'review', 1), "
        "('two lines', 'a' || char(10) || 'b', 'review', 1), "
        "('exactly', '1234567890123456789012345678901234567890', 'review', 1);"));
  }
  // On open, the rows with the 41-character corrected text, the long original or the two-line
  // corrected text are removed, and the 40-character one stays. The source "user" is read back as
  // "manual".
  VocabularyDB db(path());
  auto entries = db.allEntries();
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.original < b.original; });
  EXPECT_EQ(entries, (std::vector<VocabEntry>{{"exactly", "1234567890123456789012345678901234567890", 1, "review"},
                                              {"sequel", "SQL", 1, "manual"}}));
  // The missing learned time is filled from created_at, here 1500.
  EXPECT_EQ(column(db, "learned_at", "sequel", "SQL"), 1500);
}

// A legacy dictionary.json is read into an empty table. The "teh" pair is not stored, and the file
// is renamed to dictionary.json.imported.
TEST_F(VocabularyDBTest, LegacyDictionaryIsImportedOnceIntoAnEmptyTable) {
  fs::create_directories(sayloomDir());
  const fs::path legacy = sayloomDir() / "dictionary.json";
  std::ofstream(legacy) << R"({"open ai": "OpenAI", "teh": "the", "sequel": "SQL"})";
  {
    VocabularyDB db;
    auto entries = db.allEntries();
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.original < b.original; });
    EXPECT_EQ(entries, (std::vector<VocabEntry>{{"open ai", "OpenAI", 1, "manual"}, {"sequel", "SQL", 1, "manual"}}));
    EXPECT_FALSE(fs::exists(legacy));
    EXPECT_TRUE(fs::exists(sayloomDir() / "dictionary.json.imported"));
    // The user deletes everything; the old file must not bring it back.
    EXPECT_TRUE(db.deletePairs({{"open ai", "OpenAI"}, {"sequel", "SQL"}}));
  }
  // The renamed file is not imported again, so deleting every pair stays final.
  VocabularyDB again;
  EXPECT_TRUE(again.allEntries().empty());
}

// In each case the import does not happen, and the legacy file stays in place, not renamed.
TEST_F(VocabularyDBTest, LegacyDictionaryIsLeftAloneWhenItCannotBeImported) {
  fs::create_directories(sayloomDir());
  const fs::path legacy = sayloomDir() / "dictionary.json";
  enum class Table { empty, hasRows, refusesWrites };
  struct Case {
    const char* contents;
    Table table;
  };
  const Case cases[] = {
      {R"({"open ai": "OpenAI"})", Table::hasRows},           // only into an empty table
      {R"({"open ai": "OpenAI"})", Table::refusesWrites},     // a pair that was not stored
      {"{not json", Table::empty},                            // unreadable
      {R"({"open ai": "OpenAI", "n": 1})", Table::empty},     // not all strings
      {R"(["open ai", "OpenAI"])", Table::empty},             // not an object
  };
  for (const Case& c : cases) {
    // The database and its side files are removed each round, so every case starts from no
    // database.
    for (const char* name : {"vocabulary.db", "vocabulary.db-wal", "vocabulary.db-shm"}) fs::remove(sayloomDir() / name);
    std::ofstream(legacy) << c.contents;
    if (c.table != Table::empty) {
      // A seed store opened at the default path prepares the table; it closes at the end of this
      // block, before the default store opens.
      VocabularyDB seed(sayloomDir() / "vocabulary.db");
      if (c.table == Table::hasRows) {
        ASSERT_TRUE(seed.learn("sequel", "SQL", 1.0, "manual"));
      }
      if (c.table == Table::refusesWrites) {
        sql(seed, "CREATE TRIGGER refuse BEFORE INSERT ON corrections BEGIN SELECT RAISE(ABORT, 'refused'); END;");
      }
    }
    VocabularyDB db;
    // Only the seeded row from the hasRows case is present; nothing comes in from the legacy file.
    EXPECT_EQ(db.allEntries().size(), c.table == Table::hasRows ? 1u : 0u) << c.contents;
    EXPECT_TRUE(fs::exists(legacy)) << c.contents;
    EXPECT_FALSE(fs::exists(sayloomDir() / "dictionary.json.imported")) << c.contents;
  }
}

// MARK: threads

TEST_F(VocabularyDBTest, ManyThreadsLearnApplyAndReadAtOnce) {
  // Four writer threads and four reader threads share one store.
  VocabularyDB db(path());
  ASSERT_TRUE(db.learn("open ai", "OpenAI", 1.0, "manual"));
  constexpr int threads = 4;
  constexpr int rounds = 60;
  std::atomic<int> wrongApply{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      const std::string mine = "word number " + std::to_string(t);
      for (int i = 0; i < rounds; ++i) {
        db.learn("cube control", "kubectl", 1.0, "usage");
        db.learn(mine, "Word" + std::to_string(t), 1.0, "user_edit");
        db.learnEdit("we keep sequel files", "we keep SQL files", "user_edit");
        // Every tenth round, a writer deletes its own pair; the writers never touch "open ai".
        if (i % 10 == 0) db.deletePairs({{mine, "Word" + std::to_string(t)}});
      }
    });
    workers.emplace_back([&] {
      for (int i = 0; i < rounds; ++i) {
        // "open ai" is never written during the run, so each apply must still rewrite it, whatever
        // the writers are doing.
        if (db.apply("say open ai now").text != "say OpenAI now") ++wrongApply;
        db.topTerms(i % 2 == 0 ? 3 : 5);
        db.allEntries();
        db.exportForSync();
      }
    });
  }
  for (auto& w : workers) w.join();

  EXPECT_EQ(wrongApply.load(), 0);
  std::int64_t kubectl = 0, sequel = 0;
  for (const auto& e : db.allEntries()) {
    if (e.original == "cube control") kubectl = e.frequency;
    if (e.original == "sequel") sequel = e.frequency;
  }
  // Each of the 4 threads learns "cube control" 60 times, so the count must be exactly 240 with no
  // update lost.
  EXPECT_EQ(kubectl, threads * rounds);
  // learnEdit stores "sequel" to "SQL" once per call, which also gives 240.
  EXPECT_EQ(sequel, threads * rounds);
  EXPECT_EQ(db.apply("cube control and sequel").text, "kubectl and SQL");
}

// MARK: cache kept in step

// After every kind of write, applying with the cache the store keeps in
// place gives what a store that reads the file afresh gives, in the same
// order: the cache is as the database is, also after a write that failed.
TEST_F(VocabularyDBTest, CacheKeptInPlaceMatchesAFreshRead) {
  // The originals overlap ("ka ro", "ka", "ro", and "阿吉", "吉尔", "阿吉尔"), so longest-first order and
  // ties decide the result.
  VocabularyDB db(path());
  const std::vector<std::string> originals = {"ka ro", "ro mi", "mi tel", "ka", "ro", "tel sun", "sun vex",
                                              "阿吉", "吉尔", "阿吉尔", "Dor Pli", "dor pli qua", "qua zen"};
  std::mt19937 rng(5);
  std::string text;
  // The text holds 40 random originals, separated by a fullwidth comma when i is a multiple of 3
  // and by a blank otherwise.
  for (int i = 0; i < 40; ++i) text += originals[rng() % originals.size()] + (i % 3 ? " " : "，");
  // Opens a second store on the same file each time, so its caches come straight from the
  // database.
  auto check = [&](const std::string& step) {
    VocabularyDB fresh(path());
    const auto expected = fresh.apply(text);
    const auto got = db.apply(text);
    EXPECT_EQ(got.text, expected.text) << step;
    EXPECT_EQ(got.applied, expected.applied) << step;
  };
  (void)db.apply(text);  // the cache exists from here on

  for (int i = 0; i < 60; ++i) {
    const std::string& o = originals[rng() % originals.size()];
    const std::string c = "W" + std::to_string(rng() % 4);
    switch (rng() % 4) {
      // learn with "usage" mostly raises counts, which can reorder pairs of equal length.
      case 0: db.learn(o, c, 1.0, "usage"); break;  // mostly counts again: the order by use changes
      case 1: db.learn(o, c, 0.5, "edit"); break;
      case 2: db.deletePairs({{o, c}}); break;
      // Imports one term with a count from 0 to 8, together with a deletion of a random original
      // paired with "W1".
      case 3: db.importFromSync({{o, c, static_cast<std::int64_t>(rng() % 9), unixSeconds(1), std::nullopt,
                                  std::nullopt}},
                                {{originals[rng() % originals.size()], "W1", 0, unixSeconds(1), true, std::nullopt}});
        break;
    }
    // Compared every tenth step, and after each special write below.
    if (i % 10 == 9) check("step " + std::to_string(i));
  }
  ASSERT_TRUE(db.addManual("ka ro", "KARO"));
  check("addManual");

  // An import larger than the in-place limit reloads instead.
  std::vector<VocabularySync::Term> many;
  // This import holds 301 terms.
  for (int i = 0; i < 300; ++i) many.push_back({"zz" + std::to_string(i), "Z", 1, unixSeconds(1), std::nullopt, std::nullopt});
  many.push_back({"ro mi", "ROMI", 50, unixSeconds(1), std::nullopt, std::nullopt});
  // The 301 terms include "ro mi" with count 50, so the reloaded order must place it as a fresh
  // read does.
  ASSERT_TRUE(db.importFromSync(many, {}));
  check("large import");

  // A write the database refuses half way changes nothing, cache included.
  sql(db, "CREATE TRIGGER refuse BEFORE INSERT ON corrections WHEN NEW.original = 'refused' "
          "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  (void)db.apply(text);
  // The trigger refuses "refused" after "mi tel" was taken, so nothing is kept and applying must
  // not show "MITEL".
  EXPECT_FALSE(db.importFromSync({{"mi tel", "MITEL", 900, unixSeconds(1), std::nullopt, std::nullopt},
                                  {"refused", "X", 1, unixSeconds(1), std::nullopt, std::nullopt}},
                                 {}));
  check("failed import");
  EXPECT_FALSE(db.learn("refused", "Y", 1.0, "manual"));
  check("failed learn");
  // Written behind the store's back through its own connection.
  sql(db, "UPDATE corrections SET frequency = 1000 WHERE original = 'ka'");
  check("written through withConnection");
}

}  // namespace
}  // namespace sayloom
