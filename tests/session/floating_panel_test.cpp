// The panel decides its size from the text it shows, and its delayed hides and
// fades race new shows: the generation and the replaced hide keep a panel up
// that someone still wants, and nothing resizes for level changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "session/FloatingPanel.h"
#include "support/RecordingPanelView.h"
#include "support/TestSupport.h"

namespace sayloom {
namespace {

using test::RecordingPanelView;

// The clock and the main queue are fakes for each test. A scheduled hide runs only when advance
// moves the clock and pump drains the queue. The panel draws into a view that records its calls.
class FloatingPanelTest : public ::testing::Test {
 protected:
  test::ScopedFakeClock clock;
  test::ScopedMainQueue main;
  std::shared_ptr<RecordingPanelView> view = std::make_shared<RecordingPanelView>();
  // Declared after view so the panel is built from the already-made view.
  FloatingPanel panel{view};

  void pump() { main->runUntilIdle(); }
  // Moving the clock alone only makes timers due. The pump lets what they queued run before the
  // test asserts.
  void advance(double seconds) {
    clock->advance(Duration(seconds));
    pump();
  }
};

// Width is the text's width plus 84, capped at 360, which leaves 276 for text. Height is at least
// 60, or 20 a line plus 12. So 28 bytes (280 wide) wrap to two lines, 52 high, and stay at 60.
// Five lines are cut to three, giving 72. A non-wrapping 300 becomes 384 and is capped at 360.
TEST(FloatingPanelSize, Table) {
  RecordingPanelView measurer;  // 10 a byte, 20 a line
  struct Case {
    std::optional<std::string> text;
    bool wrapping;
    PanelSize size;
  };
  const Case cases[] = {
      {std::nullopt, true, {60, 60}},
      {"", true, {60, 60}},
      {std::string(10, 'a'), true, {184, 60}},               // 100 wide
      {std::string(30, 'a'), false, {360, 60}},              // a notice wider than 276
      {std::string(27, 'a'), true, {354, 60}},               // 270: still one line
      {std::string(27 * 5, 'a'), true, {360, 3 * 20 + 12}},  // five lines: three shown
      {std::string(28, 'a'), true, {360, 60}},               // two lines: 52 < 60
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FloatingPanel::panelSize(c.text, c.wrapping, measurer), c.size)
        << (c.text ? *c.text : "nil") << " wrapping " << c.wrapping;
  }
}

// The shown text follows the same precedence as the pill choice, and only the partial text may
// wrap.
TEST(FloatingPanelSize, ErrorThenToastThenPartialAndOnlyThePartialWraps) {
  FloatingPanelModel model;
  model.setPartialText("heard");
  EXPECT_EQ(FloatingPanel::shownText(model).text, "heard");
  EXPECT_TRUE(FloatingPanel::shownText(model).wrapping);
  model.setToastText("saved");
  EXPECT_EQ(FloatingPanel::shownText(model).text, "saved");
  EXPECT_FALSE(FloatingPanel::shownText(model).wrapping);
  model.setErrorText("failed");
  EXPECT_EQ(FloatingPanel::shownText(model).text, "failed");
  EXPECT_FALSE(FloatingPanel::shownText(model).wrapping);
}

// Whitespace and newlines are trimmed from both ends, and text that trims to nothing becomes none.
TEST(FloatingPanelSize, TrimmedOrNil) {
  EXPECT_EQ(FloatingPanel::trimmedOrNil(std::nullopt), std::nullopt);
  EXPECT_EQ(FloatingPanel::trimmedOrNil(" \n\t "), std::nullopt);
  EXPECT_EQ(FloatingPanel::trimmedOrNil("\n Listening… \n"), "Listening…");
}

// "abc" is 30 wide plus 84, which gives 114. A hidden panel takes the new content size but is
// never placed. Once shown, level changes, refining changes and equal text make no view calls at
// all. "abcd" grows the frame to 124.
TEST_F(FloatingPanelTest, ResizesOnTextChangesOnlyAndPlacesOnlyWhenVisible) {
  panel.model().setPartialText("abc");
  pump();
  EXPECT_EQ(view->contentSize, (PanelSize{114, 60}));
  EXPECT_EQ(std::count(view->calls.begin(), view->calls.end(), "place"), 0);  // hidden

  panel.show();
  view->calls.clear();
  panel.model().setAudioLevel(0.7f);
  panel.model().setRefining(true);
  panel.model().setPartialText("abc");  // same text
  pump();
  EXPECT_TRUE(view->calls.empty());

  panel.model().setPartialText("abcd");
  pump();
  EXPECT_EQ(view->frameSize, (PanelSize{124, 60}));
}

// Fades are held open here. A show during the fade must win, so the panel stays visible with its
// text. A fade that completes hides it, restores opacity to 1 and clears the partial text.
TEST_F(FloatingPanelTest, ShowDuringFadeOutKeepsThePanelAndItsText) {
  view->finishFadesAtOnce = false;
  panel.model().setPartialText("words");
  panel.show();
  panel.fadeOut();
  panel.show();
  view->finishFades();
  pump();
  EXPECT_TRUE(view->visible);
  EXPECT_EQ(panel.model().partialText(), "words");

  panel.fadeOut();
  view->finishFades();
  EXPECT_FALSE(view->visible);
  EXPECT_EQ(view->opacity, 1);
  EXPECT_EQ(panel.model().partialText(), std::nullopt);
}

// The first hide was due at 3 s. At 3.5 s the panel is still up, so only the second hide, due at 4
// s, counts.
TEST_F(FloatingPanelTest, ALaterHideReplacesTheEarlierOne) {
  panel.show();
  panel.hide(3.0);
  advance(1);
  panel.hide(3.0);
  advance(2.5);  // the first one's time has passed
  EXPECT_TRUE(view->visible);
  advance(0.5);
  EXPECT_FALSE(view->visible);
}

// "Recording failed" is 16 bytes: 160 + 84 = 244, under the 360 cap. The error text stays until
// the hide fires at 3 s and is cleared with it.
TEST_F(FloatingPanelTest, ErrorWhileHiddenShowsThenClearsAndFades) {
  panel.model().setErrorText("Recording failed");
  if (!panel.isVisible()) panel.show();
  panel.hide(3.0);
  EXPECT_EQ(view->frameSize.width, std::min(10.0 * 16 + 84, 360.0));
  advance(2.9);
  EXPECT_EQ(panel.model().errorText(), "Recording failed");
  advance(0.1);
  EXPECT_EQ(panel.model().errorText(), std::nullopt);
  EXPECT_FALSE(view->visible);
}

TEST_F(FloatingPanelTest, ShowCancelsAPendingHide) {
  panel.show();
  panel.hide(1.0);
  panel.show();
  advance(5);
  EXPECT_TRUE(view->visible);
}

// The shared view stays visible after the destroyed panel's hide time, so queued work for that
// panel does not touch the view.
TEST_F(FloatingPanelTest, WorkQueuedForAPanelThatIsGoneDoesNothing) {
  auto other = std::make_unique<FloatingPanel>(view);
  other->show();
  other->hide(1.0);
  other->model().setPartialText("x");
  other.reset();
  advance(2);
  EXPECT_TRUE(view->visible);
}

}  // namespace
}  // namespace sayloom
