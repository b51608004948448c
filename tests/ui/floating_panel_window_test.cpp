// The panel's Qt window, offscreen: it never asks for focus, measures with its
// own font consistently, resizes for texts only, fades for real while the
// delayed hides run on the fake clock, tells assistive technologies what it
// shows, and draws every pill (screenshots under build/screenshots).
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/SharedTypes.h"
#include "platform/qt/QtMainQueue.h"
#include "platform/store/Defaults.h"
#include "session/FloatingPanel.h"
#include "support/QtPump.h"
#include "support/OffscreenQt.h"
#include "support/QtPixels.h"
#include "support/TempHome.h"
#include "support/TestSupport.h"
#include "ui/panel/FloatingPanelWindow.h"

namespace sayloom {
namespace {

using test::pumpUntil;
using test::pumpFor;

namespace fs = std::filesystem;
using test::application;
using test::glyph;
using test::inkPixels;

// The offscreen platform has no opacity and says so at every step of a fade.
const QtMessageHandler previousHandler = qInstallMessageHandler(
    [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
      // Only the offscreen opacity warning is dropped; every other message goes on to the handler
      // that was installed before this one, or, when there was none, to stderr in Qt's own log
      // format. The lambda can use previousHandler without capturing it because it is a
      // namespace-scope constant.
      if (message.contains(QStringLiteral("does not support setting window opacity"))) return;
      if (previousHandler) {
        previousHandler(type, context, message);
      } else {
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
      }
    });

// Counts the Resize events reaching the object it filters; returning false lets the window still
// handle each event as usual.
class ResizeCounter : public QObject {
 public:
  int resizes = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize) ++resizes;
    return false;
  }
};

// Its single-line width must exceed three wrap widths (asserted in
// MeasuresConsistentlyWithItsFont), so it is the text that hits the three-line cap.
const std::string kLong =
    "the quick brown fox jumps over the lazy dog while the words keep coming and coming, "
    "far more than three lines of the panel can hold at once, so the rest is cut";

// Members are built before the constructor body runs, so clock and panel exist before the queue is
// installed. The destructor drops the panel while the Qt main queue is still installed, then
// uninstalls the queue.
class FloatingPanelWindowTest : public ::testing::Test {
 protected:
  FloatingPanelWindowTest() {
    application();
    MainQueue::install(std::make_shared<QtMainQueue>());
  }
  ~FloatingPanelWindowTest() override {
    panel.reset();
    MainQueue::install(nullptr);
  }

  // Relies on FloatingPanelWindow::makePanel building its view as a FloatingPanelWindow.
  FloatingPanelWindow& window() { return static_cast<FloatingPanelWindow&>(panel->view()); }
  FloatingPanelModel& model() { return panel->model(); }
  void pumpBriefly() { pumpFor(std::chrono::milliseconds(30)); }
  // Waits until the fade-in has reached full opacity. A failed ASSERT here returns only from this
  // helper, not from the calling test.
  void showFully() {
    panel->show();
    ASSERT_TRUE(pumpUntil([&] { return window().windowOpacity() == 1.0; }));
  }
  // Delayed hides run on the fake clock, so moving it is what makes them due. The short pump that
  // follows lets the resulting work run; for example, hide(3.0) followed by advance(2.9) and then
  // advance(0.1) fires the hide on the second call.
  void advance(double seconds) {
    clock->advance(Duration(seconds));
    pumpBriefly();
  }
  QString accessible(QAccessible::Text text) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&window());
    return iface ? iface->text(text) : QStringLiteral("<none>");
  }

  // Declared before panel, so the fake clock is in place when the panel is made.
  test::ScopedFakeClock clock;
  // Calls application() itself because this initializer runs before the constructor body does.
  std::unique_ptr<FloatingPanel> panel = [] {
    application();
    return FloatingPanelWindow::makePanel();
  }();
};

TEST_F(FloatingPanelWindowTest, NeverTakesFocusAndSitsCentredAboveTheBottom) {
  Qt::WindowFlags flags = window().windowFlags();
  for (Qt::WindowType f : {Qt::Tool, Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint, Qt::WindowDoesNotAcceptFocus,
                           Qt::X11BypassWindowManagerHint}) {
    EXPECT_TRUE(flags.testFlag(f)) << std::hex << f;
  }
  EXPECT_TRUE(window().testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_TRUE(window().testAttribute(Qt::WA_TranslucentBackground));
  EXPECT_EQ(window().focusPolicy(), Qt::NoFocus);
  EXPECT_FALSE(window().isVisible());

  model().setPartialText("hello there");
  showFully();
  EXPECT_TRUE(window().isVisible());
  QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  QRect frame = window().geometry();
  EXPECT_LE(std::abs(frame.center().x() - area.center().x()), 1);
  // QRect::bottom() is top + height − 1, so adding 1 on both sides compares real bottom edges: the
  // panel's lower edge sits exactly 100 px above the available area's.
  EXPECT_EQ(frame.bottom() + 1, area.bottom() + 1 - 100);
  PanelSize size = panel->panelSize(model().partialText(), true);
  // The window takes the size rule's width and height, each rounded up to whole pixels.
  EXPECT_EQ(frame.size(), QSize(static_cast<int>(std::ceil(size.width)), static_cast<int>(std::ceil(size.height))));
}

TEST_F(FloatingPanelWindowTest, MeasuresConsistentlyWithItsFont) {
  FloatingPanelWindow& w = window();
  double line = w.lineHeight();
  ASSERT_GT(line, 8);
  EXPECT_DOUBLE_EQ(w.singleLineWidth(""), 0);
  double hello = w.singleLineWidth("hello");
  EXPECT_GT(hello, 0);
  // Strictly greater, because the space between the words adds width.
  EXPECT_GT(w.singleLineWidth("hello hello"), 2 * hello);
  EXPECT_GT(w.singleLineWidth("录到别人"), 0);

  // One line when it fits, more as the column narrows, never fewer.
  EXPECT_NEAR(w.wrappedHeight("hello", 1000), line, 0.5);
  double longWidth = w.singleLineWidth(kLong);
  ASSERT_GT(longWidth, 3 * FloatingPanel::wrapWidth);
  double wrapped = w.wrappedHeight(kLong, FloatingPanel::wrapWidth);
  // Turns the height into a line count; the next check requires that the height is a whole number
  // of lines, within half a pixel.
  int lines = static_cast<int>(std::lround(wrapped / line));
  EXPECT_NEAR(wrapped, lines * line, 0.5);
  // Wrapping at word boundaries can only add lines: with a single-line width of 1000 and a column
  // of 300, for example, ceil gives 4, so 4 to 6 lines pass.
  EXPECT_GE(lines, static_cast<int>(std::ceil(longWidth / FloatingPanel::wrapWidth)));
  EXPECT_LE(lines, static_cast<int>(std::ceil(longWidth / FloatingPanel::wrapWidth)) + 2);
  EXPECT_GE(w.wrappedHeight(kLong, 150), wrapped);
  std::string chinese;
  // Twelve copies of a sentence with no spaces, which must still wrap to about three lines or
  // more, so the wrapping has to break between characters.
  for (int i = 0; i < 12; ++i) chinese += "录到别人？请先告诉对方并征得同意。";
  EXPECT_GE(w.wrappedHeight(chinese, FloatingPanel::wrapWidth), 3 * line - 0.5);

  // The size rule over this measurer: long recording text caps at three lines.
  EXPECT_EQ(panel->panelSize(kLong, true), (PanelSize{360, std::max(std::ceil(3 * line) + 12, 60.0)}));
  // Without the flag, the width is the text's own width plus 84 and the height is 60.
  EXPECT_EQ(panel->panelSize("hello", false), (PanelSize{hello + 84, 60}));
}

TEST_F(FloatingPanelWindowTest, OnlyTextChangesResizeTheWindow) {
  ResizeCounter counter;
  window().installEventFilter(&counter);
  model().setPartialText("hello");
  showFully();
  QRect before = window().geometry();
  // Reset after the show, so the resizes made while showing are not counted.
  counter.resizes = 0;

  // Twenty level steps from 0.05 up to 1.0, each given time to draw.
  for (int i = 1; i <= 20; ++i) {
    model().setAudioLevel(static_cast<float>(i) / 20);
    pumpBriefly();
  }
  model().setRefining(true);
  model().setPartialText("hello");  // the same text again
  pumpFor(std::chrono::milliseconds(200));
  EXPECT_EQ(counter.resizes, 0);
  EXPECT_EQ(window().geometry(), before);

  model().setPartialText(kLong);
  pumpBriefly();
  // Exactly one resize for the new text: to 360 wide and three lines high.
  EXPECT_EQ(counter.resizes, 1);
  EXPECT_EQ(window().width(), 360);
  EXPECT_EQ(window().height(), static_cast<int>(std::max(std::ceil(3 * window().lineHeight()) + 12, 60.0)));
  EXPECT_EQ(window().geometry().bottom(), before.bottom());  // grows upwards
  window().removeEventFilter(&counter);
}

TEST_F(FloatingPanelWindowTest, ShowDuringAFadeOutStaysUpAndKeepsTheText) {
  model().setPartialText("words so far");
  showFully();
  panel->fadeOut();
  ASSERT_TRUE(pumpUntil([&] { return window().windowOpacity() < 1.0; }));
  // Showing during the fade-out must cancel it and fade back in, not let the hide finish.
  panel->show();
  pumpFor(std::chrono::milliseconds(400));  // past both fades
  EXPECT_TRUE(window().isVisible());
  EXPECT_EQ(window().windowOpacity(), 1.0);
  EXPECT_EQ(model().partialText(), "words so far");

  // A completed fade-out hides the window, puts its opacity back to 1.0 for the next show and
  // clears the partial text.
  panel->fadeOut();
  ASSERT_TRUE(pumpUntil([&] { return !window().isVisible(); }));
  EXPECT_EQ(window().windowOpacity(), 1.0);
  EXPECT_EQ(model().partialText(), std::nullopt);
}

TEST_F(FloatingPanelWindowTest, ALaterHideReplacesTheEarlierOne) {
  showFully();
  // The first hide is due at t = 3; the second, made at t = 1, is due at t = 4 and replaces it. At
  // t = 3.5 the window must still be up, and at t = 4 it goes.
  panel->hide(3.0);
  advance(1);
  panel->hide(3.0);
  advance(2.5);  // the first one's time has passed
  // Real time for a fade to start, had the first hide wrongly fired.
  pumpFor(std::chrono::milliseconds(250));
  EXPECT_TRUE(window().isVisible());
  EXPECT_EQ(window().windowOpacity(), 1.0);
  advance(0.5);
  EXPECT_TRUE(pumpUntil([&] { return !window().isVisible(); }));
}

TEST_F(FloatingPanelWindowTest, AnErrorShownWhileHiddenIsClearedAndFadedAfterThreeSeconds) {
  model().setErrorText(STTError::network("timed out").shortText());
  // Shows the panel only if it is hidden, then schedules the hide three seconds out.
  if (!panel->isVisible()) panel->show();
  panel->hide(3.0);
  pumpBriefly();
  EXPECT_TRUE(window().isVisible());
  EXPECT_EQ(accessible(QAccessible::Name), "Sayloom error");
  EXPECT_EQ(accessible(QAccessible::Value), "Network error");
  advance(2.9);
  EXPECT_EQ(model().errorText(), "Network error");
  // At exactly 3.0 s the error is cleared, and the accessible name falls back to recording.
  advance(0.1);
  EXPECT_EQ(model().errorText(), std::nullopt);
  EXPECT_EQ(accessible(QAccessible::Name), "Sayloom recording");
  EXPECT_TRUE(pumpUntil([&] { return !window().isVisible(); }));
  EXPECT_EQ(window().windowOpacity(), 1.0);
}

TEST_F(FloatingPanelWindowTest, TellsAssistiveTechnologiesWhatItShows) {
  model().setToastText("Copied");
  // An empty error text does not take the pill from the toast.
  model().setErrorText("");
  EXPECT_EQ(window().content().pill, FloatingContent::Pill::notice);
  EXPECT_EQ(accessible(QAccessible::Name), "Sayloom notification");
  EXPECT_EQ(accessible(QAccessible::Value), "Copied");

  model().setToastText(std::nullopt);
  model().setAudioLevel(0.57f);
  EXPECT_EQ(accessible(QAccessible::Name), "Sayloom recording");
  // The audio level 0.57 is reported as a whole percentage.
  EXPECT_EQ(accessible(QAccessible::Value), "Audio level 57 percent");
  // These are the glow values the content derives from level 0.57.
  EXPECT_NEAR(window().content().glowOpacity, 0.2925, 1e-6);
  EXPECT_NEAR(window().content().glowScale, 1.342, 1e-6);

  model().setRefining(true);
  EXPECT_EQ(accessible(QAccessible::Name), "Sayloom refining");
  // While refining, the value is empty and no glow is drawn.
  EXPECT_EQ(accessible(QAccessible::Value), "");
  EXPECT_FALSE(window().content().glow);
}

TEST_F(FloatingPanelWindowTest, DrawsFromItsOwnCopySoTheModelMayGoFirst) {
  FloatingPanelWindow standalone;
  {
    FloatingPanelModel gone;
    gone.setPartialText("gone");
    // The model is destroyed at the end of this block, before anything is placed or drawn; the
    // window must still draw "gone" from the copy it took when attached.
    standalone.attach(gone);
  }
  standalone.place({120, 60});
  standalone.fadeIn();
  pumpBriefly();
  EXPECT_EQ(standalone.content().text, "gone");
  EXPECT_FALSE(standalone.grab().toImage().isNull());
}

// Screenshots ----------------------------------------------------------------

struct Scene {
  // name goes into the file name, language into interfaceLanguage, set prepares the model, and
  // chinese turns on the glyph checks.
  const char* name;
  const char* language;
  std::function<void(FloatingPanelModel&)> set;
  bool chinese = false;
};

std::string liveBanner(bool chinese) {
  return std::string("Live — pause and it's written · Fn+Ctrl to finish\n") +
         (chinese ? "录到别人？请先告诉对方并征得同意。"
                  : "Recording other people? Let them know and get their consent first.");
}

// Adds a temporary home for the duration of each test, around the interfaceLanguage writes below.
class FloatingPanelScreenshots : public FloatingPanelWindowTest {
 protected:
  test::TempHome home;
};

TEST_F(FloatingPanelScreenshots, EveryPillDrawsInEnglishAndChinese) {
  fs::path dir = SAYLOOM_SCREENSHOT_DIR;
  fs::create_directories(dir);
  const Scene scenes[] = {
      {"recording", "en",
       [](FloatingPanelModel& m) {
         m.setAudioLevel(0.6f);
         m.setPartialText("so the plan for tomorrow is to");
       }},
      {"recording-badge", "en", [](FloatingPanelModel& m) { m.setAudioLevel(0.6f); }},
      {"refining", "en",
       [](FloatingPanelModel& m) {
         m.setRefining(true);
         m.setPartialText("Finishing…");
       }},
      {"toast", "en", [](FloatingPanelModel& m) { m.setToastText("Copied — paste with Ctrl+V"); }},
      {"error", "en", [](FloatingPanelModel& m) { m.setErrorText("Recording failed"); }},
      {"error-long", "en",
       [](FloatingPanelModel& m) {
         m.setErrorText("STT server: HTTP 503 — the speech service did not answer in time, try again later");
       }},
      {"live-banner-en", "en", [](FloatingPanelModel& m) { m.setPartialText(liveBanner(false)); }},
      {"live-banner-zh", "zh", [](FloatingPanelModel& m) { m.setPartialText(liveBanner(true)); }, true},
      {"error-not-configured-zh", "zh",
       [](FloatingPanelModel& m) { m.setErrorText(STTError::notConfigured().shortText()); }, true},
      {"recording-long", "en",
       [](FloatingPanelModel& m) {
         m.setAudioLevel(0.3f);
         m.setPartialText(kLong);
       }},
  };
  for (const Scene& scene : scenes) {
    SCOPED_TRACE(scene.name);
    // Set before makePanel, so each scene's panel is built under that scene's language.
    Defaults::standard().setString("interfaceLanguage", scene.language);
    auto shown = FloatingPanelWindow::makePanel();
    scene.set(shown->model());
    shown->show();
    auto& w = static_cast<FloatingPanelWindow&>(shown->view());
    ASSERT_TRUE(pumpUntil([&] { return w.windowOpacity() == 1.0; }));
    pumpFor(std::chrono::milliseconds(200));  // the level animations settle

    // On a desktop-like grey, as people see it.
    QImage panelImage = w.grab().toImage();
    // The panel has a translucent background, so it is painted over an opaque grey. inkPixels then
    // counts the pixels that differ from that grey, and more than 600 of them are required.
    QImage shot(panelImage.size(), QImage::Format_RGB32);
    const QRgb desk = qRgb(200, 200, 205);
    shot.fill(desk);
    {
      QPainter painter(&shot);
      painter.drawImage(0, 0, panelImage);
    }
    fs::path file = dir / ("floating-panel-" + std::string(scene.name) + ".png");
    ASSERT_TRUE(shot.save(QString::fromStdString(file.string())));
    EXPECT_GT(inkPixels(shot, desk), 600) << "the panel looks blank";

    // The text beside the badge drew in its colour (white, or red for errors).
    if (!w.content().text.empty()) {
      bool red = w.content().pill == FloatingContent::Pill::error;
      int textPixels = 0;
      for (int y = 0; y < shot.height(); ++y) {
        // Columns from 75 on leave out the badge. Errors count pixels that are strongly red (R >
        // 180, G and B < 120); the rest count near-white pixels (all channels > 225).
        for (int x = 75; x < shot.width(); ++x) {
          QRgb p = shot.pixel(x, y);
          bool hit = red ? qRed(p) > 180 && qGreen(p) < 120 && qBlue(p) < 120
                         : qRed(p) > 225 && qGreen(p) > 225 && qBlue(p) > 225;
          textPixels += hit;
        }
      }
      EXPECT_GT(textPixels, 40) << "no text drawn";
    }
    if (scene.chinese) {
      // The not-configured error's short text must come out in Chinese under this scene's
      // language.
      EXPECT_EQ(STTError::notConfigured().shortText(), "识别服务还没设好");
      // Missing glyphs all draw as the same box.
      QImage lu = glyph(QStringLiteral("录"), w.bodyFont());
      QImage shi = glyph(QStringLiteral("识"), w.bodyFont());
      EXPECT_GT(inkPixels(lu, qRgb(255, 255, 255)), 20);
      EXPECT_NE(lu, shi) << "Chinese characters render as boxes";
    }
  }
  // Puts English back so later tests do not inherit the last scene's language.
  Defaults::standard().setString("interfaceLanguage", "en");
}

}  // namespace
}  // namespace sayloom
