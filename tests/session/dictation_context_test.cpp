// Gathering the dictation context and the field reads after a paste, on an
// in-memory tree: what is stored, what is never read, and that a late result
// for an ended dictation or an older paste is dropped.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop/Workspace.h"
#include "session/DictationContext.h"
#include "support/FakeUtteranceHost.h"
#include "support/TestSupport.h"
#include "support/platform/FakeAccessibility.h"
#include "support/platform/FakeWorkspace.h"

namespace sayloom {
namespace {

using Node = FakeAccessibility::Node;
using TextAround = FocusedTextReader::TextAround;

constexpr const char* kBundle = "org.example.mail";

pid_t freshPid() {
  static pid_t next = 50000;
  return ++next;
}

class DictationContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pid = freshPid();
    window = ax->addWindow(pid, "Inbox — Mail");
    workspace->setFrontmost(RunningApplication{pid, kBundle, "Mail", 0});
    host->u.bundleID = kBundle;
    host->startedAt = clock->now();
  }

  FakeAccessibility::NodeID focusField(std::string text, std::optional<Utf16Range> range) {
    auto id = ax->addField(window, std::move(text), range);
    ax->setFocus(id);
    return id;
  }

  // Pumps the main queue (and moves the fake clock for sleeping readers)
  // until the read reports that it ended.
  ReadFinished finisher() {
    finished = false;
    return [this] { finished = true; };
  }
  bool waitFinished() {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!finished && std::chrono::steady_clock::now() < until) {
      if (clock->pendingCount() > 0) clock->advance(Duration(0.05));
      main->runFor(Duration(0.002));
    }
    return finished;
  }

  test::ScopedFakeClock clock;
  test::ScopedMainQueue main;
  test::Installed<Accessibility, FakeAccessibility> ax;
  test::Installed<Workspace, FakeWorkspace> workspace;
  std::shared_ptr<test::FakeUtteranceHost> host = std::make_shared<test::FakeUtteranceHost>();
  pid_t pid = 0;
  FakeAccessibility::NodeID window = 0;
  bool finished = false;
};

TEST_F(DictationContextTest, ExcludedApplicationOnlyClearsTheSelection) {
  focusField("secret notes", Utf16Range{12, 0});
  host->u.selection = "old";
  DictationContext::beginContextCapture(host, true, true, true, {kBundle}, finisher());
  ASSERT_TRUE(waitFinished());
  EXPECT_EQ(host->u.selection, std::string());
  EXPECT_EQ(host->u.context, "");
  EXPECT_EQ(host->u.windowTitle, "");
  EXPECT_EQ(ax->callCount(), 0);
}

TEST_F(DictationContextTest, NothingWantedOrNoRecordingReadsNothing) {
  focusField("hello", Utf16Range{5, 0});
  DictationContext::beginContextCapture(host, false, false, true, {}, finisher());
  ASSERT_TRUE(waitFinished());
  host->startedAt.reset();
  DictationContext::beginContextCapture(host, true, true, true, {}, finisher());
  ASSERT_TRUE(waitFinished());
  EXPECT_EQ(ax->callCount(), 0);
  EXPECT_EQ(host->u.selection, std::nullopt);
}

TEST_F(DictationContextTest, ScreenTermsOffGathersFieldAndTitleOnly) {
  ax->addNamed(window, AccessibleRole::label, "Alice Kubernetes");
  focusField("Dear Alice,\n", Utf16Range{12, 0});
  DictationContext::beginContextCapture(host, true, false, false, {}, finisher());
  ASSERT_TRUE(waitFinished());
  EXPECT_EQ(host->u.context, "Dear Alice,\n");
  EXPECT_EQ(host->u.windowTitle, "Inbox — Mail");
  EXPECT_EQ(host->u.selection, std::nullopt);  // not wanted: untouched
  EXPECT_TRUE(host->u.screenText.empty());
  EXPECT_TRUE(host->u.screenTerms.empty());
  EXPECT_EQ(ax->summaryCount(), 0);
}

TEST_F(DictationContextTest, WindowTextKeepsLast800CharactersAndTermsFromAll) {
  // About 5000 characters in all.
  // The term appears only near the start, well before the kept tail.
  std::string lead = "Meeting with Alice about the Kubernetes rollout and Kubernetes costs";
  ax->addNamed(window, AccessibleRole::label, lead);
  ax->addNamed(window, AccessibleRole::label, std::string(2000, 'x'));
  ax->addNamed(window, AccessibleRole::label, std::string(2000, 'y'));
  ax->addNamed(window, AccessibleRole::label, std::string(799, 'z'));
  focusField("Hi", Utf16Range{2, 0});
  DictationContext::beginContextCapture(host, true, false, true, {}, finisher());
  ASSERT_TRUE(waitFinished());
  EXPECT_EQ(host->u.context, "Hi");
  EXPECT_EQ(host->u.screenText, "\n" + std::string(799, 'z'));
  ASSERT_FALSE(host->u.screenTerms.empty());
  EXPECT_EQ(host->u.screenTerms.front(), "Kubernetes");
}

TEST_F(DictationContextTest, StaleStartDropsResultsButTheWalkRuns) {
  ax->addNamed(window, AccessibleRole::heading, "Kubernetes Kubernetes");
  focusField("Dear Bob", Utf16Range{8, 0});
  DictationContext::beginContextCapture(host, true, true, true, {}, finisher());
  host->startedAt = clock->now() + std::chrono::seconds(1);  // a newer dictation began
  ASSERT_TRUE(waitFinished());
  EXPECT_GT(ax->summaryCount(), 0);
  EXPECT_EQ(host->u.context, "");
  EXPECT_EQ(host->u.windowTitle, "");
  EXPECT_EQ(host->u.selection, std::nullopt);
  EXPECT_TRUE(host->u.screenText.empty());
  EXPECT_TRUE(host->u.screenTerms.empty());
}

TEST_F(DictationContextTest, CommandSelectionEmptyOrUnreadable) {
  auto id = focusField("nothing selected", Utf16Range{7, 0});
  DictationContext::beginContextCapture(host, false, true, true, {}, finisher());
  ASSERT_TRUE(waitFinished());
  EXPECT_EQ(host->u.selection, std::string());
  EXPECT_EQ(ax->summaryCount(), 0);  // no walk without the before-text wish

  // An application that exposes no selected text: the stored value becomes none.
  ax->update(id, [](Node& n) { n.exposesSelectedText = false; });
  DictationContext::beginContextCapture(host, false, true, true, {}, finisher());
  ASSERT_TRUE(waitFinished());
  EXPECT_EQ(host->u.selection, std::nullopt);
}

TEST_F(DictationContextTest, SnapshotStoredForTheSamePasteOnly) {
  auto id = focusField("Dear Alice, see you", Utf16Range{19, 0});
  host->u.pastedText = "see you";
  host->u.pasteID = "P1";
  DictationContext::readFieldSnapshot(host, {}, finisher());
  ASSERT_TRUE(waitFinished());
  EXPECT_EQ(host->u.editedSnapshot, "Dear Alice, see you");

  // A new paste before the read returns: dropped.
  host->u.editedSnapshot.reset();
  DictationContext::readFieldSnapshot(host, {}, finisher());
  host->u.pasteID = "P2";
  ASSERT_TRUE(waitFinished());
  EXPECT_EQ(host->u.editedSnapshot, std::nullopt);

  // The field exposes nothing: the snapshot becomes none.
  host->u.editedSnapshot = "stale";
  ax->update(id, [](Node& n) {
    n.value.reset();
    n.exposesSelectedText = false;
  });
  DictationContext::readFieldSnapshot(host, {}, finisher());
  ASSERT_TRUE(waitFinished());
  EXPECT_EQ(host->u.editedSnapshot, std::nullopt);

  // Excluded application, or no paste watched: nothing is read at all.
  const int calls = ax->callCount();
  host->u.editedSnapshot = "kept";
  DictationContext::readFieldSnapshot(host, {kBundle}, finisher());
  ASSERT_TRUE(waitFinished());
  host->u.pastedText.reset();
  DictationContext::readFieldSnapshot(host, {}, finisher());
  ASSERT_TRUE(waitFinished());
  EXPECT_EQ(ax->callCount(), calls);
  EXPECT_EQ(host->u.editedSnapshot, "kept");
}

TEST_F(DictationContextTest, InsertionAroundRetriesOnceAndChecksThePaste) {
  // Not there at the first look, there at the second (0.7 s later).
  auto id = focusField("Dear Alice, ", Utf16Range{12, 0});
  host->u.pasteID = "P1";
  DictationContext::captureInsertionAround(host, "see you", {}, finisher());
  ASSERT_TRUE(test::eventually([&] { return clock->pendingCount() > 0; }));
  const int before = ax->callCount();
  clock->advance(Duration(0.3));  // first read: not found; then it waits again
  ASSERT_TRUE(test::eventually([&] {
    main->runFor(Duration(0.002));
    return ax->callCount() > before && clock->pendingCount() > 0;
  }));
  ax->update(id, [](Node& n) {
    n.value = "Dear Alice, see you soon";
    n.selectedRange = Utf16Range{19, 0};
  });
  ASSERT_TRUE(waitFinished());
  EXPECT_EQ(host->u.insertionAround, (TextAround{"Dear Alice, ", " soon"}));

  // Never found: stored as none. A newer paste: nothing stored.
  host->u.insertionAround = TextAround{"x", "y"};
  DictationContext::captureInsertionAround(host, "absent", {}, finisher());
  ASSERT_TRUE(waitFinished());
  EXPECT_EQ(host->u.insertionAround, std::nullopt);
  host->u.insertionAround = TextAround{"x", "y"};
  DictationContext::captureInsertionAround(host, "see you", {}, finisher());
  host->u.pasteID = "P2";
  ASSERT_TRUE(waitFinished());
  EXPECT_EQ(host->u.insertionAround, (TextAround{"x", "y"}));

  // Excluded: nothing read.
  const int calls = ax->callCount();
  DictationContext::captureInsertionAround(host, "see you", {kBundle}, finisher());
  ASSERT_TRUE(waitFinished());
  EXPECT_EQ(ax->callCount(), calls);
}

}  // namespace
}  // namespace sayloom
