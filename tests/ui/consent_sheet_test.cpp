/*
 * Drives the AI consent sheet, its window and the privacy rows as offscreen Qt widgets against a
 * real AIConsentPrompter, each test with its own test::TempHome. Screenshots in English and
 * Chinese go to SAYLOOM_SCREENSHOT_DIR and are checked for ink and for real glyphs. The other
 * tests check that the buttons stack when the sheet is narrow, that only an answer ends a
 * question, that the window follows the prompter's queue, and how the privacy switches map onto
 * stored decisions.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QAbstractButton>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QWindow>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "support/QtPump.h"
#include "support/platform/FakeWorkspace.h"
#include "core/AIConsentWindow.h"
#include "platform/store/Defaults.h"
#include "platform/qt/QtMainQueue.h"
#include "support/TempHome.h"
#include "support/OffscreenQt.h"
#include "support/QtPixels.h"
#include "support/TestSupport.h"
#include "ui/consent/AIConsentRowsView.h"
#include "ui/consent/AIConsentSheetView.h"
#include "ui/consent/AIConsentWindowView.h"

namespace sayloom {
namespace {

using test::pumpUntil;

using AIConsent::Role;
namespace fs = std::filesystem;
using test::glyph;
using test::inkPixels;

using test::application;

// Twenty rounds of at most 5 ms each let layout, paint and posted main-queue work run; the
// function returns after the rounds whether or not anything was pending.
void pumpBriefly() {
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Builds a request for the OpenAI provider with speech and text in both role lists; the
// dereference relies on providerForHost knowing the host.
AIConsent::Request openAI() {
  auto provider = AIConsent::providerForHost("api.openai.com");
  return {*provider, {Role::speech, Role::text}, {Role::speech, Role::text}};
}

class ConsentSheetTest : public ::testing::Test {
 protected:
  // The Qt-backed main queue lets the prompter and the views post work that the event pumps run;
  // the destructor uninstalls it so later tests find no queue.
  ConsentSheetTest() {
    application();
    MainQueue::install(std::make_shared<QtMainQueue>());
  }
  ~ConsentSheetTest() override { MainQueue::install(nullptr); }

  void language(const char* value) { Defaults::standard().setString("interfaceLanguage", value); }

  test::TempHome home;
  AIConsentPrompter prompter;
};

TEST_F(ConsentSheetTest, ScreenshotsInEnglishAndChinese) {
  // The directory comes from the build definition and is created if it is absent.
  fs::path dir = SAYLOOM_SCREENSHOT_DIR;
  fs::create_directories(dir);
  for (const char* lang : {"en", "zh"}) {
    SCOPED_TRACE(lang);
    language(lang);
    // A fresh prompter for each language, so each pass builds its window from a new question.
    AIConsentPrompter asking;
    asking.ask({openAI()});
    AIConsentWindowView window(asking);
    window.present();
    pumpBriefly();
    EXPECT_EQ(window.size(), QSize(440, 520));
    QImage shot = window.grab().toImage();
    fs::path file = dir / ("consent-sheet-" + std::string(lang) + ".png");
    ASSERT_TRUE(shot.save(QString::fromStdString(file.string())));
    ASSERT_TRUE(fs::exists(file));

    // The pixel at (3, 3) is taken as the background. More than one pixel in fifty must differ
    // from it: at 440×520, more than 4576.
    QRgb background = shot.pixel(3, 3);
    EXPECT_GT(inkPixels(shot, background), shot.width() * shot.height() / 50) << "the sheet looks blank";

    auto labels = window.sheet()->questionWidget()->findChildren<QLabel*>();
    ASSERT_FALSE(labels.empty());
    // The first QLabel under the question widget is taken as the title; it must carry the model's
    // title and ink more than 150 pixels against its corner pixel.
    QLabel* title = labels.front();
    EXPECT_EQ(title->text().toStdString(), window.sheet()->model().title);
    QImage titleShot = title->grab().toImage();
    EXPECT_GT(inkPixels(titleShot, titleShot.pixel(0, 0)), 150) << "the title drew no text";
    if (std::string(lang) == "zh") {
      // Missing glyphs all draw as the same box.
      QImage fa = glyph(QStringLiteral("发"), title->font());
      QImage song = glyph(QStringLiteral("送"), title->font());
      EXPECT_GT(inkPixels(fa, qRgb(255, 255, 255)), 20);
      EXPECT_NE(fa, song) << "Chinese characters render as boxes";
    }
  }
}

TEST_F(ConsentSheetTest, ButtonsStackWhenNarrow) {
  language("en");
  prompter.ask({openAI()});
  AIConsentSheetView sheet(prompter);
  sheet.resize(440, 520);
  sheet.show();
  pumpBriefly();
  // At 440 wide the buttons sit side by side, with Don't Allow to the left. Allow is not
  // auto-default, so a key press alone does not pick it.
  EXPECT_FALSE(sheet.buttonsStacked());
  EXPECT_LT(sheet.dontAllowButton()->geometry().x(), sheet.allowButton()->geometry().x());
  EXPECT_EQ(sheet.allowButton()->text(), "Allow");
  EXPECT_FALSE(sheet.allowButton()->autoDefault());

  // At 120 wide the row no longer fits, so the buttons stack with Allow on top.
  sheet.resize(120, 520);
  pumpBriefly();
  EXPECT_TRUE(sheet.buttonsStacked());
  EXPECT_LT(sheet.allowButton()->geometry().y(), sheet.dontAllowButton()->geometry().y());
}

TEST_F(ConsentSheetTest, NothingShownWithoutAQuestion) {
  // Without ask() the model is empty, Allow is hidden and the question widget holds no labels.
  AIConsentSheetView sheet(prompter);
  sheet.resize(440, 520);
  sheet.show();
  pumpBriefly();
  EXPECT_TRUE(sheet.model().isEmpty);
  EXPECT_FALSE(sheet.allowButton()->isVisible());
  EXPECT_TRUE(sheet.questionWidget()->findChildren<QLabel*>().empty());
}

TEST_F(ConsentSheetTest, OnlyAnAnswerEndsTheQuestion) {
  language("en");
  // The second request copies the OpenAI one with only the provider changed to Groq, so one ask()
  // queues two questions.
  auto groq = openAI();
  groq.provider = *AIConsent::providerForHost("api.groq.com");
  prompter.ask({openAI(), groq});
  AIConsentWindowView window(prompter);
  window.present();
  pumpBriefly();
  // The window has no close button, and both close() and Escape are refused: the window stays
  // visible and the question stays current.
  EXPECT_FALSE(window.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_EQ(window.windowTitle(), "Data sent to AI");

  EXPECT_FALSE(window.close());
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &escape);
  pumpBriefly();
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(prompter.current());

  // The window takes the focus from where the user was typing: keys that go
  // on arriving must not answer, neither at first nor after a mouse answer.
  auto typeOn = [&](const std::string& expectedHost) {
    for (int key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
      // Keys go to whatever widget has focus, or to the window when nothing does, as real typing
      // would.
      QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
      // Space carries a space as its text; Return and Enter carry a carriage return.
      QString text = key == Qt::Key_Space ? QStringLiteral(" ") : QStringLiteral("\r");
      QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
      QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
      QCoreApplication::sendEvent(target, &press);
      QCoreApplication::sendEvent(target, &release);
      pumpBriefly();
      // After each key the same host must still be asked, which shows that the key answered
      // nothing.
      ASSERT_TRUE(prompter.current()) << "key " << key;
      EXPECT_EQ(prompter.current()->provider.host, expectedHost) << "key " << key;
    }
  };
  typeOn("api.openai.com");

  // A real click, through the window, so the focus moves as a click moves it.
  QPushButton* refuse = window.sheet()->dontAllowButton();
  // The centre of Don't Allow in window coordinates. The press and release go to the QWindow
  // handle, so Qt routes the click and moves the focus itself.
  QPointF at = refuse->mapTo(&window, QRectF(refuse->rect()).center());
  QWindow* handle = window.windowHandle();
  ASSERT_TRUE(handle);
  QMouseEvent down(QEvent::MouseButtonPress, at, handle->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                   Qt::NoModifier);
  QMouseEvent up(QEvent::MouseButtonRelease, at, handle->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                 Qt::NoModifier);
  QCoreApplication::sendEvent(handle, &down);
  QCoreApplication::sendEvent(handle, &up);
  pumpBriefly();
  ASSERT_TRUE(prompter.current());
  EXPECT_EQ(prompter.current()->provider.host, "api.groq.com");
  typeOn("api.groq.com");

  // The refusal is stored as a denial of both roles for OpenAI. Groq was never answered, so it has
  // no decision.
  auto decisions = AIConsent::loadDecisions();
  auto decision = AIConsent::decisionForHost("api.openai.com", decisions);
  ASSERT_TRUE(decision);
  EXPECT_EQ(decision->denied, (AIConsent::RoleSet{Role::speech, Role::text}));
  EXPECT_FALSE(AIConsent::decisionForHost("api.groq.com", decisions));
}

// The window's logic drives the Qt window: shown for the questions, gone
// after the last answer, one window for both questions.
TEST_F(ConsentSheetTest, TheWindowFollowsThePrompter) {
  language("zh");
  test::Installed<Workspace, FakeWorkspace> workspace;
  auto presenter = std::make_shared<AIConsentWindowPresenter>(prompter);
  AIConsentWindow logic(prompter);
  logic.setPresenter(presenter);
  logic.startWatching();

  auto second = openAI();
  second.provider = *AIConsent::providerForHost("api.groq.com");
  prompter.ask({openAI(), second});
  // The window appears asynchronously. The QPointer taken next becomes null when the window is
  // deleted, which is how its disappearance is detected later.
  ASSERT_TRUE(pumpUntil([&] { return presenter->window() != nullptr; }));
  QPointer<AIConsentWindowView> window = presenter->window();
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), "发送给 AI 的数据");

  window->sheet()->allowButton()->click();
  // After the first Allow, the same window object must show the Groq question rather than a new
  // window.
  ASSERT_TRUE(pumpUntil([&] { return window && window->sheet()->model().title.find("Groq") != std::string::npos; }));
  EXPECT_EQ(presenter->window(), window.data());

  window->sheet()->allowButton()->click();
  // The second Allow ends the queue and deletes the window. The prompter's revision is then 2,
  // after the two answers.
  ASSERT_TRUE(pumpUntil([&] { return window.isNull(); }));
  EXPECT_FALSE(logic.isShown());
  EXPECT_EQ(prompter.revision(), 2);
}

// The privacy page's switches: on only while every role is allowed; turning
// one on asks again, turning one off refuses both roles at once.
TEST_F(ConsentSheetTest, PrivacyRowsFollowTheDecisions) {
  language("en");
  // Groq has a recorded allow for text only, while OpenAI has no decision yet.
  ASSERT_TRUE(AIConsent::record("api.groq.com", true, {Role::text}));
  AIConsentRowsView rows({{"https://api.openai.com/v1/audio/transcriptions", Role::speech},
                          {"http://127.0.0.1:8080/v1", Role::text},  // local: no row
                          {"https://api.groq.com/openai/v1", Role::text}},
                         prompter);
  rows.show();
  pumpBriefly();
  // Three endpoints give two rows, because the loopback address gets none.
  ASSERT_EQ(rows.items().size(), 2u);
  EXPECT_EQ(rows.nameAt(0)->text(), "OpenAI");
  EXPECT_EQ(rows.statusAt(0)->text(), "api.openai.com · speech · not asked yet");
  EXPECT_FALSE(rows.switchAt(0)->isChecked());
  EXPECT_EQ(rows.nameAt(1)->text(), "Groq");
  EXPECT_TRUE(rows.statusAt(1)->text().startsWith("api.groq.com · text · allowed "));
  EXPECT_TRUE(rows.switchAt(1)->isChecked());

  // On: the question goes to the consent window, and the switch waits for the answer.
  rows.switchAt(0)->click();
  pumpBriefly();
  ASSERT_TRUE(prompter.current());
  EXPECT_EQ(prompter.current()->provider.host, "api.openai.com");
  EXPECT_EQ(prompter.current()->asking, std::vector<Role>{Role::speech});
  // The switch stays off while the question is pending and turns on only after answer(true) has
  // been processed.
  EXPECT_FALSE(rows.switchAt(0)->isChecked());
  prompter.answer(true);
  ASSERT_TRUE(pumpUntil([&] { return rows.switchAt(0)->isChecked(); }));
  EXPECT_TRUE(rows.statusAt(0)->text().startsWith("api.openai.com · speech · allowed "));

  // Off: both roles refused at once, though the host only gets text.
  rows.switchAt(1)->click();
  ASSERT_TRUE(pumpUntil([&] { return rows.statusAt(1)->text() == "api.groq.com · not allowed — on-device only"; }));
  EXPECT_FALSE(rows.switchAt(1)->isChecked());
  auto decision = AIConsent::decisionForHost("api.groq.com", AIConsent::loadDecisions());
  ASSERT_TRUE(decision);
  // Turning Groq off stores a denial of both speech and text and leaves no question pending.
  EXPECT_EQ(decision->denied, (AIConsent::RoleSet{Role::speech, Role::text}));
  EXPECT_FALSE(prompter.current());
}

}  // namespace
}  // namespace sayloom
