// The focused-field reads on an in-memory tree: positions in UTF-16 units,
// the empty answers where nothing may or can be read, the selection round
// trip, one tree request per process, and the bounded window walk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/Workspace.h"
#include "session/FocusedTextReader.h"
#include "support/TestSupport.h"
#include "support/platform/FakeAccessibility.h"
#include "support/platform/FakeWorkspace.h"

namespace sayloom {
namespace {

using Node = FakeAccessibility::Node;
using Selecting = FocusedTextReader::Selecting;

// Every test's application gets a process of its own, so the once-per-process
// tree request of one test never hides another's.
pid_t freshPid() {
  // Shared by every test in the binary and never reset, so successive calls return 40001, 40002
  // and so on, and no two calls in one run give the same pid.
  static pid_t next = 40000;
  return ++next;
}

// Each test starts with one window owned by a new pid and titled "Draft — Editor". That pid's
// application is reported as frontmost under "org.example.editor", the bundle that screenText is
// later asked for.
class FocusedTextReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pid = freshPid();
    window = ax->addWindow(pid, "Draft — Editor");
    workspace->setFrontmost(RunningApplication{pid, "org.example.editor", "Editor", 0});
  }

  // A focused field in the window.
  FakeAccessibility::NodeID focusField(std::string text, std::optional<Utf16Range> range,
                                       std::string role = "text") {
    // Fields are only added, never removed. Each call leaves the earlier fields in the window and
    // moves the focus to the new one, and the focus is all the field reads look at.
    auto id = ax->addField(window, std::move(text), range, std::move(role));
    ax->setFocus(id);
    return id;
  }

  test::Installed<Accessibility, FakeAccessibility> ax;
  test::Installed<Workspace, FakeWorkspace> workspace;
  test::ScopedFakeClock clock;  // the walk's deadline never passes
  pid_t pid = 0;
  FakeAccessibility::NodeID window = 0;
};

// One readContext row. limit caps the text before the caret in UTF-16 units, and nullopt in before
// or selection is the expected empty answer, which is not the same as an empty string.
struct ContextCase {
  const char* name;
  std::string text;
  std::optional<Utf16Range> range;
  std::size_t limit;
  std::optional<std::string> before;
  std::optional<std::string> selection;
};

// 1000 letters cycling a to z. With the caret at 700 and a limit of 500, only units 200 to 699
// survive, which is thousand.substr(200, 500).
TEST_F(FocusedTextReaderTest, ReadContextTable) {
  const std::string thousand = [] {
    std::string s;
    for (int i = 0; i < 1000; ++i) s += static_cast<char>('a' + i % 26);
    return s;
  }();
  // With no range the caret is taken as the end. A caret at 10 in "abc" clamps to 3 but leaves the
  // selection unreadable. Whitespace-only text before the caret is nullopt, yet text with content
  // comes back untrimmed. With a selection, the text before ends at its start, 6. With limit 8,
  // the last 8 of 9 units are the emoji's 2 plus "bc def". With limit 7 the cut would fall inside
  // the surrogate pair, so the half is dropped and 6 units remain.
  const std::vector<ContextCase> cases = {
      {"caret at the end of 11", "hello world", Utf16Range{11, 0}, 500, "hello world", ""},
      {"no range: caret at the end", "hello world", std::nullopt, 500, "hello world", std::nullopt},
      {"700 of 1000", thousand, Utf16Range{700, 0}, 500, thousand.substr(200, 500), ""},
      {"caret past the end is clamped", "abc", Utf16Range{10, 0}, 500, "abc", std::nullopt},
      {"blank before the caret", "  \n\t \n", Utf16Range{6, 0}, 500, std::nullopt, ""},
      {"untrimmed", "\n so far ", Utf16Range{9, 0}, 500, "\n so far ", ""},
      {"empty field", "", Utf16Range{0, 0}, 500, std::nullopt, ""},
      {"selection: caret at its start", "hello world", Utf16Range{6, 5}, 500, "hello ", "world"},
      // "a😀bc def" is 9 UTF-16 units: the emoji counts 2.
      {"non-BMP counts 2", "a😀bc def", Utf16Range{9, 0}, 8, "😀bc def", ""},
      {"limit inside a pair", "a😀bc def", Utf16Range{9, 0}, 7, "bc def", ""},
      {"non-BMP selection", "a😀bc def", Utf16Range{1, 2}, 500, "a", "😀"},
  };
  for (const auto& c : cases) {
    focusField(c.text, c.range);
    // true, true asks for both the text before the caret and the selection. A part not asked for
    // comes back nullopt, as the last check of the next test shows.
    auto [before, selection] = FocusedTextReader::readContext(true, true, c.limit);
    EXPECT_EQ(before, c.before) << c.name;
    EXPECT_EQ(selection, c.selection) << c.name;
  }
}

TEST_F(FocusedTextReaderTest, SelectionThatIsNotExposedIsUnreadable) {
  // Length 3 reported, but the selected text comes back empty: nil, not "".
  auto id = focusField("abcdef", Utf16Range{0, 3});
  ax->update(id, [](Node& n) { n.selectedTextOverride = ""; });
  EXPECT_EQ(FocusedTextReader::readContext(false, true, 500).second, std::nullopt);

  // No selected text at all.
  ax->update(id, [](Node& n) { n.exposesSelectedText = false; });
  EXPECT_EQ(FocusedTextReader::readContext(false, true, 500).second, std::nullopt);

  // Nothing selected: the empty string.
  ax->update(id, [](Node& n) {
    n.exposesSelectedText = true;
    n.selectedTextOverride.reset();
    // A zero-length range at 2, with selected text exposed again, is the one case in this test
    // that yields the empty string rather than nullopt.
    n.selectedRange = Utf16Range{2, 0};
  });
  EXPECT_EQ(FocusedTextReader::readContext(false, true, 500).second, std::string());
  // Only what was asked for.
  EXPECT_EQ(FocusedTextReader::readContext(false, false, 500), std::make_pair(std::optional<std::string>(),
                                                                              std::optional<std::string>()));
}

// Each row leaves the focus somewhere nothing may be read, and every kind of read must then give
// its empty answer.
TEST_F(FocusedTextReaderTest, NothingFromOwnWindowsPasswordsOrNoFocus) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const std::vector<Case> cases = {
      {"no focus", [&] { ax->setFocus(std::nullopt); }},
      {"own process",
       [&] {
         // getpid() is the test binary's own process, so this window counts as the reader's own
         // and gets nothing read from it.
         auto own = ax->addWindow(getpid(), "Settings");
         ax->setFocus(ax->addField(own, "mine", Utf16Range{4, 0}));
       }},
      {"password field", [&] { focusField("hunter22", Utf16Range{8, 0}, AccessibleRole::passwordText); }},
  };
  for (const auto& c : cases) {
    c.arrange();
    EXPECT_EQ(FocusedTextReader::readContext(true, true, 500),
              std::make_pair(std::optional<std::string>(), std::optional<std::string>()))
        << c.name;
    EXPECT_EQ(FocusedTextReader::focusedText(), std::nullopt) << c.name;
    EXPECT_EQ(FocusedTextReader::textAround("22"), std::nullopt) << c.name;
    EXPECT_EQ(FocusedTextReader::select("22"), Selecting::unreadable) << c.name;
    EXPECT_EQ(FocusedTextReader::windowTitle(), std::nullopt) << c.name;
    EXPECT_EQ(FocusedTextReader::screenText("org.example.editor", {}, Duration(0.4)), std::nullopt) << c.name;
  }
  // Checked after all three rows: none of these refusals goes as far as requesting the
  // application's tree.
  EXPECT_EQ(ax->requestTreesCount(), 0);
}

// A value wins when present, even an empty one. Without a value, the selected text stands in,
// still without a tree request. Only when neither is exposed does the reader request the tree,
// once, and it still returns nullopt.
TEST_F(FocusedTextReaderTest, FocusedText) {
  auto id = focusField("", Utf16Range{0, 0});
  EXPECT_EQ(FocusedTextReader::focusedText(), std::string());  // empty, not nil
  ax->update(id, [](Node& n) {
    n.value.reset();
    n.selectedTextOverride = "only the selection";
  });
  EXPECT_EQ(FocusedTextReader::focusedText(), "only the selection");
  EXPECT_EQ(ax->requestTreesCount(), 0);
  ax->update(id, [](Node& n) { n.exposesSelectedText = false; });
  EXPECT_EQ(FocusedTextReader::focusedText(), std::nullopt);
  EXPECT_EQ(ax->requestTreesCount(), 1);
}

TEST_F(FocusedTextReaderTest, TreeRequestedOncePerProcess) {
  // A field exposing neither value nor selection.
  auto id = focusField("", std::nullopt);
  ax->update(id, [](Node& n) {
    n.value.reset();
    n.exposesSelectedText = false;
  });
  EXPECT_EQ(FocusedTextReader::readContext(true, true, 500).first, std::nullopt);
  EXPECT_EQ(FocusedTextReader::readContext(true, false, 500).first, std::nullopt);
  EXPECT_EQ(FocusedTextReader::focusedText(), std::nullopt);
  // Three reads that all find nothing in the same pid add up to a single tree request.
  EXPECT_EQ(ax->requestTreesCount(), 1);

  // Another application asks again.
  auto other = ax->addWindow(freshPid(), "Other");
  // freshPid gives a process not asked before, so its first failed read requests the tree again
  // and the count reaches 2.
  auto field = ax->addField(other, "", std::nullopt);
  ax->update(field, [](Node& n) {
    n.value.reset();
    n.exposesSelectedText = false;
  });
  ax->setFocus(field);
  EXPECT_EQ(FocusedTextReader::readContext(false, true, 500).second, std::nullopt);
  EXPECT_EQ(ax->requestTreesCount(), 2);
}

// select succeeds only when wanted ends exactly at a bare caret. The new range starts len units
// back, so "say abc" with caret 7 and len 3 becomes {4, 3}. An existing selection, other text at
// the caret, or too little text gives notThere and leaves the range alone. A refusing application
// keeps {7, 0} and answers atCaret. "x 😀b" is 5 units and "😀b" is 3, so the result is {2, 3}.
TEST_F(FocusedTextReaderTest, SelectTable) {
  struct Case {
    const char* name;
    std::string text;
    Utf16Range range;
    std::string wanted;
    bool refuses;
    Selecting expected;
    std::optional<Utf16Range> after;
  };
  const std::vector<Case> cases = {
      {"right before the caret", "say abc", {7, 0}, "abc", false, Selecting::selected, Utf16Range{4, 3}},
      {"something selected", "say abc", {4, 3}, "abc", false, Selecting::notThere, Utf16Range{4, 3}},
      {"not before the caret", "say abc!", {8, 0}, "abc", false, Selecting::notThere, Utf16Range{8, 0}},
      {"longer than the text before", "bc", {2, 0}, "abc", false, Selecting::notThere, Utf16Range{2, 0}},
      {"application refuses", "say abc", {7, 0}, "abc", true, Selecting::atCaret, Utf16Range{7, 0}},
      {"non-BMP counts 2", "x 😀b", {5, 0}, "😀b", false, Selecting::selected, Utf16Range{2, 3}},
  };
  for (const auto& c : cases) {
    auto id = focusField(c.text, c.range);
    ax->update(id, [&](Node& n) { n.refusesSelection = c.refuses; });
    EXPECT_EQ(FocusedTextReader::select(c.wanted), c.expected) << c.name;
    EXPECT_EQ(ax->node(id).selectedRange, c.after) << c.name;
  }
  // No range: unreadable.
  focusField("abc", std::nullopt);
  EXPECT_EQ(FocusedTextReader::select("abc"), Selecting::unreadable);
}

TEST_F(FocusedTextReaderTest, TextAroundAnInsertion) {
  // The text ending at caret 11 must equal the inserted text. The answer is what lies before it
  // and what follows the caret.
  focusField("hello brave world", Utf16Range{11, 0});
  EXPECT_EQ(FocusedTextReader::textAround("brave"), (FocusedTextReader::TextAround{"hello ", " world"}));
  EXPECT_EQ(FocusedTextReader::textAround("brav"), std::nullopt);
  // The range's length is ignored: the caret is its start.
  focusField("hello brave world", Utf16Range{11, 6});
  EXPECT_EQ(FocusedTextReader::textAround("brave"), (FocusedTextReader::TextAround{"hello ", " world"}));
  // UTF-16 positions: the emoji is two units.
  focusField("a😀bc def", Utf16Range{5, 0});
  EXPECT_EQ(FocusedTextReader::textAround("😀bc"), (FocusedTextReader::TextAround{"a", " def"}));
  // Only "ab" precedes the caret, which is shorter than the 3-unit insertion, so nothing is
  // located.
  focusField("abc", Utf16Range{2, 0});
  EXPECT_EQ(FocusedTextReader::textAround("abc"), std::nullopt);
}

// The title comes from the top-level element above the focus, however deep the field sits inside
// fillers. An empty name gives nullopt rather than an empty string.
TEST_F(FocusedTextReaderTest, WindowTitleIsTheTopLevelName) {
  auto inner = ax->addNamed(window, AccessibleRole::filler, "");
  ax->setFocus(ax->addField(inner, "x", Utf16Range{1, 0}));
  EXPECT_EQ(FocusedTextReader::windowTitle(), "Draft — Editor");

  // A plain widget as the top level: its name, whatever its role.
  auto plain = ax->addWindow(pid, "Plain", AccessibleRole::filler);
  ax->setFocus(ax->addField(plain, "x", Utf16Range{1, 0}));
  EXPECT_EQ(FocusedTextReader::windowTitle(), "Plain");

  auto untitled = ax->addWindow(pid, "");
  ax->setFocus(ax->addField(untitled, "x", Utf16Range{1, 0}));
  EXPECT_EQ(FocusedTextReader::windowTitle(), std::nullopt);
}

// The walk goes breadth first from the window. First comes its title, then its children in order
// (the heading, and the long label cut to 2000 characters), then the button's child one level
// down. The button and the focused field add nothing themselves, and lines are joined by newlines.
TEST_F(FocusedTextReaderTest, ScreenTextWalksBreadthFirstWithinBounds) {
  // Labels and headings count; buttons and fields do not, but their children do.
  auto send = ax->addNamed(window, AccessibleRole::pushButton, "Send");
  ax->addNamed(send, AccessibleRole::label, "inside the button");
  ax->addNamed(window, AccessibleRole::heading, "Meeting with Alice");
  ax->addNamed(window, AccessibleRole::label, std::string(5000, 'x'));
  ax->setFocus(ax->addField(window, "typed text", Utf16Range{10, 0}));
  auto text = FocusedTextReader::screenText("org.example.editor", {}, Duration(0.4));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "Draft — Editor\nMeeting with Alice\n" + std::string(2000, 'x') + "\ninside the button");

  // Another application named, or the named one excluded (by family): nothing.
  EXPECT_EQ(FocusedTextReader::screenText("org.example.other", {}, Duration(0.4)), std::nullopt);
  EXPECT_EQ(FocusedTextReader::screenText("org.example.editor", {"org.example.editor"}, Duration(0.4)),
            std::nullopt);
  // The focused element's application is no longer the one in front.
  workspace->setFrontmost(RunningApplication{freshPid(), "org.example.editor", "Editor", 0});
  // The bundle is the same but a new pid is in front. The focused element's process must be the
  // frontmost one, not just share its bundle.
  EXPECT_EQ(FocusedTextReader::screenText("org.example.editor", {}, Duration(0.4)), std::nullopt);
}

TEST_F(FocusedTextReaderTest, ScreenTextQueuesAtMost600Elements) {
  // 700 labels: the window and 599 of them are queued, in order.
  for (int i = 0; i < 700; ++i) ax->addNamed(window, AccessibleRole::label, "L" + std::to_string(i));
  ax->setFocus(ax->addField(window, "", Utf16Range{0, 0}));
  auto text = FocusedTextReader::screenText("org.example.editor", {}, Duration(0.4));
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("Draft — Editor\nL0\nL1\n"));
  EXPECT_TRUE(text->ends_with("\nL598"));
  EXPECT_EQ(ax->summaryCount(), 600);

  // Nothing readable: no text.
  auto bare = ax->addWindow(pid, "");
  ax->setFocus(ax->addField(bare, "x", Utf16Range{1, 0}));
  EXPECT_EQ(FocusedTextReader::screenText("org.example.editor", {}, Duration(0.4)), std::nullopt);
}

}  // namespace
}  // namespace sayloom
