// The watch after a paste: the bounds that tell a correction from a
// half-done edit, a rewrite or a suspicious shape; the 600 s window; the
// history row that replaces the dictation's entry; vocabulary learned also
// with history off; and the read of the field after a burst of keys.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cleanup/VocabularyDB.h"
#include "history/SessionStore.h"
#include "platform/desktop/Workspace.h"
#include "session/PasteWatch.h"
#include "support/FakeUtteranceHost.h"
#include "support/TempHome.h"
#include "support/TestSupport.h"
#include "support/platform/FakeAccessibility.h"
#include "support/platform/FakeWorkspace.h"

namespace sayloom {
namespace {

// The bundle of the frontmost application in SetUp and of every paste, so by default the watch
// sees the pasted-to application still in front.
constexpr const char* kBundle = "org.example.chat";

// isRepeated tells whether the pasted text shows up at least twice in the edit. The rows show that
// case and the pasted text's surrounding whitespace are ignored, and that a one-character paste
// never counts.
TEST(IsRepeated, Table) {
  struct Case {
    const char* pasted;
    const char* edited;
    bool repeated;
  };
  const std::vector<Case> cases = {
      {"Kubernetes", "kubernetes and Kubernetes", true},
      {" Kubernetes\n", "Kubernetes Kubernetes", true},
      {"Kubernetes", "Kubernetes only", false},
      {"a", "a a a", false},  // one character never counts
      {"ab", "abab", true},
      {"ab", "aXb", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isRepeated(c.pasted, c.edited), c.repeated) << c.pasted << " / " << c.edited;
}

class PasteWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    workspace->setFrontmost(RunningApplication{4242, kBundle, "Chat", 0});
    // The first predicate answers from keepHistory at each call through this, so a test may turn
    // history off after SetUp. The second predicate always answers false.
    store = std::make_unique<SessionStore>(
        tempHome.home() / "sessions.db", [this](const std::optional<std::string>&) { return keepHistory; },
        [](const std::optional<std::string>&) { return false; });
    vocabulary = std::make_unique<VocabularyDB>(tempHome.home() / "vocabulary.db");
    watch = std::make_unique<PasteWatch>(host, *vocabulary, *store, [] { return std::vector<std::string>{}; });
    // SetUp records one dictation entry, so the row count starts at 1 and every paste points at
    // this entry.
    entryID = store->record(kBundle, "Chat", "raw", "first final", false, EntryKind::dictation, std::nullopt);
    ASSERT_TRUE(entryID);
  }

  // A paste of `pasted` committed now, between "Dear " and " bye", and the
  // field as read after the user's edit.
  void pasteAndEdit(const std::string& pasted, std::optional<std::string> edited) {
    clock->advance(Duration(1));  // rows of each paste come later than the ones before
    // Resetting the whole utterance first keeps a previous row's snapshot, editing flag or cleared
    // fields from leaking into this one.
    host->u = {};
    host->u.bundleID = kBundle;
    host->u.pastedText = pasted;
    host->u.processedText = "raw " + pasted;
    host->u.commitAt = clock->now();
    host->u.pasteID = "P";
    host->u.entryID = entryID;
    // The snapshot is wrapped in the same "Dear " and " bye", so the watch can find the edited
    // text between them.
    host->u.insertionAround = FocusedTextReader::TextAround{"Dear ", " bye"};
    if (edited) host->u.editedSnapshot = "Dear " + *edited + " bye";
  }

  std::vector<TranscriptEntry> rows() {
    // Runs on the store's own queue and waits there for the result.
    return store->queue().sync([&] { return store->recentEntries(std::nullopt, std::nullopt, true, 100); });
  }

  test::TempHome tempHome;
  test::ScopedFakeClock clock;
  test::ScopedMainQueue main;
  test::Installed<Workspace, FakeWorkspace> workspace;
  test::Installed<Accessibility, FakeAccessibility> ax;
  std::shared_ptr<test::FakeUtteranceHost> host = std::make_shared<test::FakeUtteranceHost>();
  bool keepHistory = true;
  std::unique_ptr<SessionStore> store;
  std::unique_ptr<VocabularyDB> vocabulary;
  std::unique_ptr<PasteWatch> watch;
  std::optional<std::string> entryID;
};

// learned adds a row and resets the utterance. ended resets without a row. keptWatching does
// neither. unchanged clears the pasted and processed text but keeps the rest.
enum class Outcome { learned, keptWatching, ended, unchanged };

TEST_F(PasteWatchTest, ReturnTable) {
  const std::string eleven = "hello world";  // 11 characters: bounds 3 and 51
  const std::string seven = "teh cat";       // 7: bounds 3 and 47
  const std::string seventy(70, 'p');        // 70: bounds 23 and 210
  struct Case {
    const char* name;
    std::string pasted;
    std::optional<std::string> edited;  // none: no snapshot
    Outcome outcome;
  };
  // For 11 pasted characters, an edit of 2 is below the lower bound 3 and keeps watching, 52
  // exceeds 51 and ends, and 51 learns. For 70 pasted, 201 ends even though it is under 210, so
  // 200 is a cap of its own. A newline, a repeat, or a missing or empty snapshot ends the watch.
  // Text differing only by outer spaces is unchanged.
  const std::vector<Case> cases = {
      {"11 -> 2: mid-edit", eleven, "he", Outcome::keptWatching},
      {"11 -> 52: rewrite", eleven, std::string(52, 'w'), Outcome::ended},
      {"11 -> 51: learned", eleven, std::string(51, 'w'), Outcome::learned},
      {"7 -> 2: mid-edit", seven, "ab", Outcome::keptWatching},
      {"7 -> 3: learned", seven, "the", Outcome::learned},
      {"7 -> 48: rewrite", seven, std::string(48, 'c'), Outcome::ended},
      {"7 -> 47: learned", seven, std::string(47, 'c'), Outcome::learned},
      {"newline inside", eleven, "hello\nworld", Outcome::ended},
      {"201 characters", seventy, std::string(201, 'q'), Outcome::ended},
      {"200 characters", seventy, std::string(200, 'q'), Outcome::learned},
      {"repeated", "Kubernetes", "kubernetes Kubernetes", Outcome::ended},
      {"unchanged", eleven, " hello world ", Outcome::unchanged},
      {"no snapshot", eleven, std::nullopt, Outcome::ended},
      {"empty snapshot", eleven, std::nullopt, Outcome::ended},
  };
  for (const auto& c : cases) {
    pasteAndEdit(c.pasted, c.edited);
    // pasteAndEdit writes a snapshot only when edited is given, so the empty one has to be set
    // here.
    if (std::string(c.name) == "empty snapshot") host->u.editedSnapshot = "";
    const auto rowsBefore = rows().size();
    const int resets = host->resets;
    watch->returnKeyPressed();
    // A learned edit is the only outcome that adds exactly one row.
    const bool learned = rows().size() == rowsBefore + 1;
    EXPECT_EQ(learned, c.outcome == Outcome::learned) << c.name;
    switch (c.outcome) {
      case Outcome::learned:
      case Outcome::ended:
        EXPECT_EQ(host->resets, resets + 1) << c.name;
        break;
      case Outcome::keptWatching:
        EXPECT_EQ(host->resets, resets) << c.name;
        EXPECT_TRUE(host->u.pastedText) << c.name;
        break;
      case Outcome::unchanged:
        EXPECT_EQ(host->resets, resets) << c.name;
        EXPECT_FALSE(host->u.pastedText) << c.name;
        EXPECT_FALSE(host->u.processedText) << c.name;
        EXPECT_EQ(host->u.bundleID, kBundle) << c.name;  // the rest stays
        break;
    }
  }
}

// When the paste cannot be found in the snapshot, the utterance is reset and nothing is learned.
// This happens with no surroundings, with a changed prefix or suffix, or with a 3-character
// snapshot that cannot hold "ab" and "bc" together. Only SetUp's row remains.
TEST_F(PasteWatchTest, PasteNotLocated) {
  struct Case {
    const char* name;
    std::optional<FocusedTextReader::TextAround> around;
    std::string snapshot;
  };
  const std::vector<Case> cases = {
      {"no surrounding text", std::nullopt, "Dear hello there bye"},
      {"before changed", FocusedTextReader::TextAround{"Dear ", " bye"}, "Hi hello there bye"},
      {"after changed", FocusedTextReader::TextAround{"Dear ", " bye"}, "Dear hello there ciao"},
      {"shorter than both", FocusedTextReader::TextAround{"ab", "bc"}, "abc"},
  };
  for (const auto& c : cases) {
    pasteAndEdit("hello world", std::nullopt);
    host->u.insertionAround = c.around;
    host->u.editedSnapshot = c.snapshot;
    const int resets = host->resets;
    watch->returnKeyPressed();
    EXPECT_EQ(host->resets, resets + 1) << c.name;
  }
  EXPECT_EQ(rows().size(), 1u);
}

TEST_F(PasteWatchTest, LearnedEditReplacesTheEntryAndTeachesVocabulary) {
  pasteAndEdit("I use kubernets daily", "I use Kubernetes daily");
  workspace->setFrontmost(RunningApplication{4242, kBundle, "Chat", 0});
  watch->returnKeyPressed();
  // The edited middle becomes the new row's final text and the old processed text its raw text.
  // The row points back at SetUp's entry through replaces.
  auto all = rows();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].finalText, "I use Kubernetes daily");
  EXPECT_EQ(all[1].rawText, "raw I use kubernets daily");
  EXPECT_EQ(all[1].replaces, entryID);
  EXPECT_EQ(all[1].appBundleID, kBundle);
  EXPECT_FALSE(vocabulary->allEntries().empty());
}

// With history off, no row is written, yet the vocabulary still learns and the utterance is reset
// once.
TEST_F(PasteWatchTest, HistoryOffStillLearns) {
  keepHistory = false;
  pasteAndEdit("I use kubernets daily", "I use Kubernetes daily");
  watch->returnKeyPressed();
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_FALSE(vocabulary->allEntries().empty());
  EXPECT_EQ(host->resets, 1);
}

// The window is inclusive. At exactly 600 s after the commit the watch is active and learns; at
// 601 s, Return only resets.
TEST_F(PasteWatchTest, WindowOf600Seconds) {
  // Exactly 600 s still learns.
  pasteAndEdit("teh cat", "the cat");
  clock->advance(Duration(600));
  EXPECT_TRUE(watch->isWatchingPaste());
  watch->returnKeyPressed();
  EXPECT_EQ(rows().size(), 2u);

  // 601 s: the utterance is reset without learning.
  pasteAndEdit("teh cat", "the cat");
  // pasteAndEdit just set a fresh commitAt, so these 601 s count from the second paste.
  clock->advance(Duration(601));
  const int resets = host->resets;
  watch->returnKeyPressed();
  EXPECT_EQ(host->resets, resets + 1);
  EXPECT_EQ(rows().size(), 2u);
}

// Another application in front pauses the watch without ending it: Return resets nothing and the
// paste stays. With no bundle on either side, the two count as the same application.
TEST_F(PasteWatchTest, AnotherApplicationInFrontLearnsNothingButKeepsWatching) {
  pasteAndEdit("teh cat", "the cat");
  workspace->setFrontmost(RunningApplication{777, "org.example.other", "Other", 0});
  EXPECT_FALSE(watch->isWatchingPaste());
  watch->returnKeyPressed();
  EXPECT_EQ(host->resets, 0);
  EXPECT_TRUE(host->u.pastedText);

  // Two missing identifiers count as the same application.
  host->u.bundleID.reset();
  workspace->setFrontmost(std::nullopt);
  EXPECT_TRUE(watch->isWatchingPaste());
}

// The first edit tells the host once, however many edits follow, and moves commitAt to that
// moment. The 600 s then count again from there, so 1050 s after the paste is still only 550 s
// after the edit.
TEST_F(PasteWatchTest, FirstEditStopsPendingWorkOnceAndRestartsTheWindow) {
  pasteAndEdit("teh cat", std::nullopt);
  clock->advance(Duration(500));
  watch->userStartedEditing();
  watch->userStartedEditing();
  EXPECT_EQ(host->editsBegan, 1);
  EXPECT_TRUE(host->u.userEditing);
  EXPECT_EQ(host->u.commitAt, clock->now());
  clock->advance(Duration(550));  // 1050 s after the paste, 550 after the first edit
  EXPECT_TRUE(watch->isWatchingPaste());

  // Nothing pasted: nothing happens.
  host->u = {};
  // With no paste in the utterance, editing neither notifies the host nor changes anything.
  watch->userStartedEditing();
  EXPECT_EQ(host->editsBegan, 1);
}

// Keys only restart a short delay before the field is read. 0.3 s after the second key there has
// been no accessibility call; 0.4 s after it the read arrives, and its text is stored as the
// snapshot.
TEST_F(PasteWatchTest, SnapshotReadOnceAfterABurstOfKeys) {
  auto window = ax->addWindow(4242, "Chat");
  auto field = ax->addField(window, "Dear the cat bye", Utf16Range{12, 0});
  ax->setFocus(field);
  pasteAndEdit("teh cat", std::nullopt);
  watch->scheduleFieldSnapshot();
  clock->advance(Duration(0.3));
  main->runUntilIdle();
  watch->scheduleFieldSnapshot();  // restarts the delay
  clock->advance(Duration(0.3));
  main->runUntilIdle();
  EXPECT_EQ(ax->callCount(), 0);
  clock->advance(Duration(0.1));
  // runUntil drives the main queue until the snapshot appears, bounded by 10 s.
  ASSERT_TRUE(main->runUntil([&] { return host->u.editedSnapshot.has_value(); }, Duration(10)));
  EXPECT_EQ(host->u.editedSnapshot, "Dear the cat bye");
  const int calls = ax->callCount();

  // Return learns from that snapshot.
  watch->returnKeyPressed();
  // Learning uses the stored snapshot: between "Dear " and " bye" lies "the cat".
  EXPECT_EQ(rows().back().finalText, "the cat");

  // No paste watched: keys schedule nothing.
  watch->scheduleFieldSnapshot();
  // 1 s is well past the delay, so no read happened at all.
  clock->advance(Duration(1));
  main->runFor(Duration(0.05));
  EXPECT_EQ(ax->callCount(), calls);
}

}  // namespace
}  // namespace sayloom
