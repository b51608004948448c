// Copying the selection on the in-memory clipboard and keyboard: the waits,
// what comes back and what the user's clipboard holds afterwards.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "session/PasteboardSnapshot.h"
#include "session/SelectionCopy.h"
#include "support/TestSupport.h"
#include "support/platform/FakeKeySynth.h"
#include "support/platform/FakeModifierState.h"
#include "support/platform/FakePasteboard.h"
#include "support/platform/FakeWorkspace.h"

namespace sayloom {
namespace {

const std::vector<PasteboardItem> userContents{
    {{Pasteboard::plainTextType, "the user's text"}, {"text/html", "<b>the user's text</b>"}, {"image/png", std::string("\x89PNG\0\1", 6)}}};

// Delegates to a FakePasteboard; `duringRead` runs inside the next items()
// call, as a copy landing while the clipboard is being read.
class ReadRacingPasteboard final : public Pasteboard {
 public:
  FakePasteboard board;
  std::function<void()> duringRead;
  // The board is read before the hook runs, so the returned items predate any copy the hook makes.
  // std::exchange clears duringRead before the call, so one assignment fires on exactly one
  // items() call.
  std::vector<PasteboardItem> items() override {
    auto result = board.items();
    if (auto hook = std::exchange(duringRead, nullptr)) hook();
    return result;
  }
  void clearContents() override { board.clearContents(); }
  void writeItems(const std::vector<PasteboardItem>& items) override { board.writeItems(items); }
  std::int64_t changeCount() override { return board.changeCount(); }
};

class SelectionCopyTest : public ::testing::Test {
 protected:
  // Every test starts with userContents on the board, so every restore check compares against this
  // three-type item.
  void SetUp() override { pasteboard->board.simulateCopy(userContents); }

  struct Outcome {
    bool finished = false;
    std::optional<std::string> text;
    double seconds = 0;  // of clock time until it finished
  };

  // Starts copySelection with hooks that count the own-injection window up on begin and down on
  // end. It then drives the fake clock in 10 ms steps for at most 500 steps, which is 5 s of fake
  // time, and runs the main queue before each step. seconds counts only the steps taken before the
  // callback ran.
  Outcome copy() {
    Outcome outcome;
    SelectionCopyHooks hooks{[this] { ++injecting; }, [this] { --injecting; }};
    copySelection(
        [&](std::optional<std::string> text) {
          outcome.finished = true;
          outcome.text = std::move(text);
        },
        hooks);
    for (int step = 0; step < 500 && !outcome.finished; ++step) {
      main->runUntilIdle();
      if (outcome.finished) break;
      clock->advance(Duration(0.01));
      outcome.seconds += 0.01;
    }
    // Runs work queued after the callback, such as writing the user's contents back, before the
    // caller checks the board.
    main->runUntilIdle();
    return outcome;
  }
  // The front application copies `text` when the keystroke reaches it, or
  // `after` seconds later.
  void selectionIs(std::string text, double after = 0) {
    // Only the key-down of C copies. The key-up and any other key are ignored, so one
    // copySelection makes at most one copy here.
    keys->setOnPost([this, text, after](const PostedKey& key) {
      if (key.keyCode != KeySynth::keyC || !key.keyDown) return;
      // Exactly 1 means the begin hook has run and the end hook has not yet run when the keystroke
      // is posted.
      EXPECT_EQ(injecting, 1) << "the keystroke is outside the own-injection window";
      if (after == 0) {
        pasteboard->board.simulateCopyText(text);
      } else {
        // The delayed copy sits on the fake clock and lands only once copy() has advanced past
        // `after`.
        clock->schedule(Duration(after), [this, text] { pasteboard->board.simulateCopyText(text); });
      }
    });
  }

  test::ScopedFakeClock clock;
  test::ScopedMainQueue main;
  test::Installed<Pasteboard, ReadRacingPasteboard> pasteboard;
  test::Installed<KeySynth, FakeKeySynth> keys;
  test::Installed<ModifierState, FakeModifierState> modifiers;
  // Else the test display's active window, which other tests change.
  test::Installed<Workspace, FakeWorkspace> workspace;
  // Begin-hook calls minus end-hook calls. The tests expect 0 after each finished copy.
  int injecting = 0;
};

TEST_F(SelectionCopyTest, CopiedTextComesBackAndTheUsersClipboardIsRestored) {
  struct Row {
    const char* name;
    double after;
  };
  for (Row row : {Row{"at the keystroke", 0}, Row{"300 ms later", 0.3}}) {
    SCOPED_TRACE(row.name);
    keys->clear();
    selectionIs("selected words", row.after);
    auto outcome = copy();
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.text, "selected words");
    EXPECT_EQ(pasteboard->board.items(), userContents);  // three types, same bytes
    EXPECT_EQ(injecting, 0);
    // The only keystrokes posted are C down then C up, both carrying commandFlag.
    const std::vector<PostedKey> ctrlC{{KeySynth::keyC, true, KeySynth::commandFlag},
                                       {KeySynth::keyC, false, KeySynth::commandFlag}};
    EXPECT_EQ(keys->posted(), ctrlC);
    // The result must come within 60 ms of the copy landing. For example, the 0.3 s row must
    // finish by 0.36 s.
    EXPECT_LE(outcome.seconds, row.after + 0.06);
  }
}

TEST_F(SelectionCopyTest, NoSelectionLeavesTheClipboardUntouched) {
  auto count = pasteboard->board.changeCount();
  auto outcome = copy();
  ASSERT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.text, std::nullopt);
  // With no copy landing, copySelection gives up after about 0.6 s and reports no text. The
  // unchanged change count shows the clipboard was never cleared or rewritten.
  EXPECT_NEAR(outcome.seconds, 0.6, 0.02);
  EXPECT_EQ(pasteboard->board.changeCount(), count);
  EXPECT_EQ(injecting, 0);
}

TEST_F(SelectionCopyTest, WhatStaysOnTheClipboard) {
  struct Row {
    const char* name;
    std::vector<PasteboardItem> before;
    std::vector<PasteboardItem> copied;
    std::optional<std::string> text;
    std::vector<PasteboardItem> after;
  };
  // The password item carries the concealed marker. Its row expects the copied selection to stay
  // on the board rather than the password coming back.
  const std::vector<PasteboardItem> password{{{Pasteboard::plainTextType, "hunter2"}, {Pasteboard::concealedType, ""}}};
  const std::vector<PasteboardItem> selection{{{Pasteboard::plainTextType, "sel"}}};
  const std::vector<PasteboardItem> picture{{{"image/png", "png"}}};
  const std::vector<Row> table{
      {"a concealed password is not restored", password, selection, "sel", selection},
      {"an empty clipboard is empty again", {}, selection, "sel", {}},
      {"a copy without text gives none and restores", userContents, picture, std::nullopt, userContents},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    pasteboard->board.simulateCopy(row.before);
    // Every key-down copies row.copied, whatever the key code.
    keys->setOnPost([this, copied = row.copied](const PostedKey& key) {
      if (key.keyDown) pasteboard->board.simulateCopy(copied);
    });
    auto outcome = copy();
    EXPECT_EQ(outcome.text, row.text);
    EXPECT_EQ(pasteboard->board.items(), row.after);
  }
}

TEST_F(SelectionCopyTest, AUserCopyWhileTheTextIsReadWins) {
  selectionIs("selected words");
  // This no-op hook is consumed by the first items() read, so that read sees the user's contents
  // undisturbed.
  pasteboard->duringRead = [] {};  // the snapshot's read passes untouched
  keys->setOnPost([this](const PostedKey& key) {
    if (!key.keyDown) return;
    pasteboard->board.simulateCopyText("selected words");
    // The hook armed here fires on the next items() read, the one that reads the copied text. That
    // read still returns "selected words", but the board then holds the new copy, which the
    // restore must leave in place.
    pasteboard->duringRead = [this] { pasteboard->board.simulateCopyText("the user's new copy"); };
  });
  auto outcome = copy();
  EXPECT_EQ(outcome.text, "selected words");
  EXPECT_EQ(pasteboard->board.string(), "the user's new copy");
}

TEST_F(SelectionCopyTest, WaitsForTheHotkeysModifiersAtMostASecond) {
  selectionIs("sel");
  // The control and option flags read as held for five checks. At 0.25 s, each check costs about
  // 50 ms.
  modifiers->releaseAfter(KeySynth::controlFlag | KeySynth::optionFlag, 5);
  auto outcome = copy();
  EXPECT_EQ(outcome.text, "sel");
  EXPECT_NEAR(outcome.seconds, 0.25, 0.03);  // five checks found them held

  // Held for good: the copy goes ahead after 20 checks.
  modifiers->set(KeySynth::shiftFlag);
  keys->clear();
  outcome = copy();
  EXPECT_EQ(outcome.text, "sel");
  // The shift flag stays held, so 20 checks at 50 ms each add up to 1.0 s. The copy then goes
  // ahead and still posts both keystrokes.
  EXPECT_NEAR(outcome.seconds, 1.0, 0.03);
  EXPECT_EQ(keys->posted().size(), 2u);

  // Command and Caps Lock are no reason to wait.
  modifiers->set(KeySynth::commandFlag | 0x10000);
  outcome = copy();
  // Finishing under 20 ms means these flags caused no modifier wait at all.
  EXPECT_LT(outcome.seconds, 0.02);
}

// xterm binds no copy key; what is selected there already is the primary selection.
TEST_F(SelectionCopyTest, InTheXtermFamilyTheSelectionIsReadFromThePrimary) {
  auto primary = std::make_shared<FakePasteboard>();
  // The primary stays installed until the last line of the test, which removes it.
  Pasteboard::installPrimary(primary);
  struct Row {
    RunningApplication front;
    std::optional<std::string> selected;
  };
  const Row rows[] = {
      {{300, "XTerm", "xterm", 33}, "selected in xterm"},
      {{301, "URxvt", "urxvt", 34}, std::nullopt},  // nothing selected
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.front.bundleIdentifier);
    workspace->setFrontmost(row.front);
    if (row.selected) {
      primary->simulateCopyText(*row.selected);
    } else {
      primary->clearContents();
    }
    const auto count = pasteboard->board.changeCount();
    auto outcome = copy();
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.text, row.selected);
    // For these front applications no keystroke is posted. The result comes from the primary, or
    // is none when it is cleared.
    EXPECT_TRUE(keys->posted().empty());
    EXPECT_EQ(pasteboard->board.changeCount(), count);  // the clipboard is not touched
    EXPECT_EQ(injecting, 0);
  }
  Pasteboard::installPrimary(nullptr);
}

TEST(PasteboardSnapshot, MarkedContentsAreNeverCopied) {
  FakePasteboard board;
  // An empty board gives an empty snapshot, which is distinct from nullopt.
  EXPECT_EQ(snapshotPasteboard(board), std::vector<PasteboardItem>{});
  board.simulateCopy(userContents);
  EXPECT_EQ(snapshotPasteboard(board), userContents);
  for (const char* marker : {Pasteboard::concealedType, Pasteboard::transientType}) {
    board.simulateCopy({{{"text/html", "x"}}, {{Pasteboard::plainTextType, "y"}, {marker, ""}}});
    // A marker on any item, here the second one, makes the whole snapshot nullopt rather than
    // dropping that item.
    EXPECT_EQ(snapshotPasteboard(board), std::nullopt) << marker;
  }
  auto count = board.changeCount();
  restorePasteboard(board, std::nullopt);
  // Restoring nullopt leaves the board and its change count as they were.
  EXPECT_EQ(board.changeCount(), count);
  restorePasteboard(board, userContents);
  EXPECT_EQ(board.items(), userContents);
}

}  // namespace
}  // namespace sayloom
