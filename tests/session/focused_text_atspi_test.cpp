// The focused-field reads against a real application over AT-SPI: the test
// field program on the test display, with a line edit, a text edit holding an
// emoji (Qt counts UTF-16 units), a password field and labels. Every answer
// must equal the in-memory tree's for the same content, and the password
// field must yield nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/desktop/AtspiAccessibility.h"
#include "platform/desktop/Workspace.h"
#include "session/FocusedTextReader.h"
#include "support/DisplayTurn.h"
#include "support/TestFieldApp.h"
#include "support/TestSupport.h"
#include "support/platform/FakeAccessibility.h"
#include "support/platform/FakeWorkspace.h"

namespace sayloom {
namespace {

using Selecting = FocusedTextReader::Selecting;
// Serves as both the bundle identifier and the name of the frontmost application. The screen-text
// reads below filter on it.
constexpr const char* kBundle = "sayloom-test-field";
constexpr const char* kTitle = "Sayloom Test Field";

// What the reader says about the focused field.
struct Answers {
  std::pair<std::optional<std::string>, std::optional<std::string>> context;
  std::pair<std::optional<std::string>, std::optional<std::string>> shortContext;
  std::optional<std::string> text;
  std::optional<std::string> title;
  std::optional<FocusedTextReader::TextAround> around;
  // Defaulted equality lets one EXPECT_EQ compare every read at once against the in-memory
  // answers.
  bool operator==(const Answers&) const = default;
};

// Prints none apart from quoted text, so a failure tells a missing value from an empty one.
std::ostream& operator<<(std::ostream& out, const std::optional<std::string>& s) {
  return out << (s ? "\"" + *s + "\"" : std::string("none"));
}

std::ostream& operator<<(std::ostream& out, const Answers& a) {
  out << "context (" << a.context.first << ", " << a.context.second << ") short (" << a.shortContext.first << ", "
      << a.shortContext.second << ") text " << a.text << " title " << a.title << " around ";
  if (a.around) return out << "(" << a.around->before << " | " << a.around->after << ")";
  return out << "none";
}

// Makes five reads of the current focus. The two readContext calls differ in their flags and in a
// limit of 500 or 7, which compares the truncated form as well.
Answers answers(const std::string& inserted) {
  return {FocusedTextReader::readContext(true, true, 500), FocusedTextReader::readContext(true, false, 7),
          FocusedTextReader::focusedText(), FocusedTextReader::windowTitle(),
          FocusedTextReader::textAround(inserted)};
}

class FocusedTextAtspiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* name = std::getenv("DISPLAY");
    // Skipping inside SetUp skips the test body too.
    if (!name || !*name) GTEST_SKIP() << "no X display (run under with-test-services)";
    turn.emplace(name);
    ASSERT_TRUE(turn->held());
    std::string error;
    field = test::TestFieldApp::start(SAYLOOM_TEST_FIELD, std::chrono::milliseconds(10000), &error);
    ASSERT_TRUE(field) << error;
    // The workspace names the test program as frontmost, with kBundle as both identifier and name.
    // The AT-SPI install follows only after the program runs.
    workspace.emplace(std::make_shared<FakeWorkspace>());
    (*workspace)->setFrontmost(RunningApplication{field->pid(), kBundle, kBundle, field->window()});
    atspi.emplace(std::make_shared<AtspiAccessibility>());
    // The program shows up on the accessibility desktop about a second after it starts.
    ASSERT_TRUE(test::eventually([] { return FocusedTextReader::focusedElement() != nullptr; }))
        << "the test field never appeared on the accessibility bus";
  }

  // Moves the keyboard focus and waits until the tree says so.
  void focus(const std::string& which, const std::string& role) {
    // The program takes the focus request, but the accessibility tree may report it later. The
    // wait polls until the focused element has the expected role.
    ASSERT_TRUE(field->focus(which));
    ASSERT_TRUE(test::eventually([&] {
      auto element = Accessibility::shared()->focusedElement();
      return element && Accessibility::shared()->role(element) == role;
    })) << which;
  }

  // The same reads on an in-memory field with this content.
  Answers fakeAnswers(const std::string& text, Utf16Range range, const std::string& inserted) {
    // The scoped install lasts only for this call. answers() therefore reads the in-memory field
    // built with the same process, title and caret as the real one.
    test::Installed<Accessibility, FakeAccessibility> fake;
    auto window = fake->addWindow(field->pid(), kTitle, AccessibleRole::filler);
    fake->setFocus(fake->addField(window, text, range));
    return answers(inserted);
  }

  // Members are destroyed in reverse order. Accessibility and workspace go first, then the program
  // stops, and the display turn is released last.
  std::optional<test::DisplayTurn> turn;
  std::unique_ptr<test::TestFieldApp> field;
  std::optional<test::Installed<Workspace, FakeWorkspace>> workspace;
  std::optional<test::Installed<Accessibility, AtspiAccessibility>> atspi;
};

TEST_F(FocusedTextAtspiTest, AnswersMatchTheInMemoryTree) {
  struct Case {
    const char* widget;
    const char* role;
    std::string text;
    Utf16Range caret;
    std::string inserted;
  };
  // The emoji counts as two UTF-16 units. "a😀bc def" ends at 1 + 2 + 6 = 9, caret 3 falls right
  // after the emoji, and "two\nlines 😀" ends at 3 + 1 + 6 + 2 = 12.
  const std::vector<Case> cases = {
      {"line", AccessibleRole::text, "hello world", {11, 0}, "world"},
      {"line", AccessibleRole::text, "hello world", {5, 0}, "hello"},
      {"text", AccessibleRole::text, "a😀bc def", {9, 0}, "bc def"},
      {"text", AccessibleRole::text, "a😀bc def", {3, 0}, "😀"},
      {"text", AccessibleRole::text, "two\nlines 😀", {12, 0}, "lines 😀"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(field->setText(c.widget, c.text)) << c.widget;
    focus(c.widget, c.role);
    auto element = Accessibility::shared()->focusedElement();
    ASSERT_TRUE(element);
    // The program applies the caret asynchronously, so the reads wait until the caret reads back
    // as set.
    ASSERT_TRUE(Accessibility::shared()->setSelectedRange(element, c.caret)) << c.text;
    ASSERT_TRUE(test::eventually([&] { return FocusedTextReader::selectedRange(element) == c.caret; }))
        << c.text;
    Answers real = answers(c.inserted);
    EXPECT_EQ(real, fakeAnswers(c.text, c.caret, c.inserted)) << c.widget << " " << c.text;
  }
}

// With the caret at unit 9, selecting "def" takes the three units before it, giving {6, 3}. The
// selected text then reads back as "def".
TEST_F(FocusedTextAtspiTest, SelectsInUtf16Units) {
  ASSERT_TRUE(field->setText("text", "a😀bc def"));
  focus("text", AccessibleRole::text);
  auto element = Accessibility::shared()->focusedElement();
  ASSERT_TRUE(Accessibility::shared()->setSelectedRange(element, Utf16Range{9, 0}));
  ASSERT_TRUE(test::eventually([&] { return FocusedTextReader::selectedRange(element) == Utf16Range{9, 0}; }));
  EXPECT_EQ(FocusedTextReader::select("def"), Selecting::selected);
  EXPECT_EQ(FocusedTextReader::selectedRange(element), (Utf16Range{6, 3}));
  EXPECT_EQ(FocusedTextReader::readContext(false, true, 500).second, "def");
  // With a selection, nothing stands right before the caret.
  EXPECT_EQ(FocusedTextReader::select("def"), Selecting::notThere);
}

// Each read on a password field comes back empty or unreadable, and so do the title and the screen
// text.
TEST_F(FocusedTextAtspiTest, PasswordFieldYieldsNothing) {
  focus("password", AccessibleRole::passwordText);
  EXPECT_EQ(FocusedTextReader::readContext(true, true, 500),
            std::make_pair(std::optional<std::string>(), std::optional<std::string>()));
  EXPECT_EQ(FocusedTextReader::focusedText(), std::nullopt);
  EXPECT_EQ(FocusedTextReader::select("x"), Selecting::unreadable);
  EXPECT_EQ(FocusedTextReader::windowTitle(), std::nullopt);
  EXPECT_EQ(FocusedTextReader::screenText(kBundle, {}, Duration(0.4)), std::nullopt);
}

// The screen text is the title followed by each label, one per line. It is none when the bundle is
// excluded or when the asked bundle is not the frontmost one.
TEST_F(FocusedTextAtspiTest, ScreenTextHasTheTitleThenTheLabels) {
  focus("line", AccessibleRole::text);
  EXPECT_EQ(FocusedTextReader::windowTitle(), kTitle);
  auto text = FocusedTextReader::screenText(kBundle, {}, Duration(0.4));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, std::string(kTitle) + "\nName:\nNotes");
  EXPECT_EQ(FocusedTextReader::screenText(kBundle, {kBundle}, Duration(0.4)), std::nullopt);
  EXPECT_EQ(FocusedTextReader::screenText("org.example.other", {}, Duration(0.4)), std::nullopt);
}

}  // namespace
}  // namespace sayloom
