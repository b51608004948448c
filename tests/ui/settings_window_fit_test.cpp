// The settings window at every allowed size, in both languages and both
// appearances, with seeded data: every page fits its view, buttons read in
// every state, lists grow with the window, sheets and alerts size to their
// text, the scroll bar's handle stands out, the backdrop is smooth, Chinese
// titles are as bold as Latin ones, and the first picture of a page is the
// page. Screenshots of every page, sheet and alert go to build/screenshots.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTableView>
#include <QToolButton>

#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cleanup/VocabularyDB.h"
#include "core/AppProfileStore.h"
#include "history/SessionStore.h"
#include "knowledge/KnowledgeKeeper.h"
#include "platform/desktop/PermissionProbes.h"
#include "platform/desktop/Workspace.h"
#include "platform/qt/QtMainQueue.h"
#include "platform/store/Defaults.h"
#include "review/NightlyReviewer.h"
#include "settings/SettingsNavigation.h"
#include "support/HistorySeed.h"
#include "support/OffscreenQt.h"
#include "support/QtPixels.h"
#include "support/QtPump.h"
#include "support/TempHome.h"
#include "support/platform/FakePermissionProbes.h"
#include "support/platform/FakeSecureStore.h"
#include "support/platform/FakeWorkspace.h"
#include "ui/ConfirmDestructive.h"
#include "ui/ReadablePalette.h"
#include "ui/settings/AboutSection.h"
#include "ui/settings/GlassBackdrop.h"
#include "ui/settings/GlassGroupBox.h"
#include "ui/settings/SettingsControls.h"
#include "ui/settings/SettingsRootView.h"
#include "ui/settings/SettingsScroll.h"
#include "ui/settings/SettingsWindowController.h"
#include "ui/settings/Symbol.h"
#include "ui/settings/memory/UsageSection.h"
#include "ui/settings/words/AddVocabSheet.h"
#include "ui/settings/words/PerAppTab.h"
#include "ui/settings/words/VocabTab.h"

namespace sayloom {
namespace {

namespace fs = std::filesystem;
using test::application;
using test::inkPixels;
using test::pumpPosted;
using test::pumpUntil;

// Light looks use the style's own standard palette. The dark and careless palettes start from it.
QPalette lightPalette() { return QApplication::style()->standardPalette(); }

QPalette darkPalette() {
  // Only the roles the settings pages read are replaced with fixed dark values; the rest keep the
  // light palette's colours.
  QPalette p = lightPalette();
  p.setColor(QPalette::Window, QColor(30, 30, 34));
  p.setColor(QPalette::WindowText, QColor(235, 235, 240));
  p.setColor(QPalette::Base, QColor(40, 40, 44));
  p.setColor(QPalette::AlternateBase, QColor(48, 48, 52));
  p.setColor(QPalette::Text, QColor(235, 235, 240));
  p.setColor(QPalette::Button, QColor(50, 50, 56));
  p.setColor(QPalette::ButtonText, QColor(235, 235, 240));
  p.setColor(QPalette::Highlight, QColor(53, 132, 228));
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::Link, QColor(120, 170, 255));
  return p;
}

// A desktop theme at its worst: white on a light blue, disabled text as
// strong as enabled text, grey on grey.
QPalette carelessPalette() {
  // Only highlight and button roles are changed, giving low contrast that readablePalette must
  // correct.
  QPalette p = lightPalette();
  p.setColor(QPalette::Highlight, QColor(110, 170, 240));
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::Button, QColor(200, 200, 200));
  p.setColor(QPalette::ButtonText, QColor(110, 110, 110));
  return p;
}

// Pairs a name, used in traces and screenshot file names, with the function that builds the
// palette.
struct Look {
  const char* name;
  QPalette (*palette)();
};
const Look looks[] = {{"light", lightPalette}, {"dark", darkPalette}};

// Called for each save, so the folder exists even when a test saves before any other has run.
fs::path screenshotDir() {
  fs::path dir = SAYLOOM_SCREENSHOT_DIR;
  fs::create_directories(dir);
  return dir;
}

void save(const QImage& image, const std::string& name) {
  // A failing ASSERT here ends only this helper; the calling test goes on, with the failure
  // recorded.
  ASSERT_TRUE(image.save(QString::fromStdString((screenshotDir() / name).string()))) << name;
}

// The views have no meta-object of their own: find them by their C++ type.
template <class T>
T* findView(QWidget* root) {
  // Returns the first match in findChildren's order. The tests only use it for views they expect
  // once per page.
  for (QWidget* w : root->findChildren<QWidget*>())
    if (auto* view = dynamic_cast<T*>(w)) return view;
  return nullptr;
}

std::string describe(QWidget* w) {
  // Builds a failure line from the class name, the first 40 characters of any label or button
  // text, and the object name.
  std::string text;
  if (auto* label = qobject_cast<QLabel*>(w)) text = label->text().left(40).toStdString();
  if (auto* button = qobject_cast<QAbstractButton*>(w)) text = button->text().left(40).toStdString();
  return std::string(w->metaObject()->className()) + " '" + text + "' " + w->objectName().toStdString();
}

// Whether `w` lies inside a scrolling view of its own below `top`.
bool insideNestedView(QWidget* w, QWidget* top) {
  // Stops at top. Any scroll area in between can scroll its own content sideways, so that widget's
  // width need not fit the page.
  for (QWidget* p = w->parentWidget(); p && p != top; p = p->parentWidget())
    if (qobject_cast<QAbstractScrollArea*>(p)) return true;
  return false;
}

// What on a page reaches past the right edge of its view, or is narrower
// than its text needs.
std::vector<std::string> misfits(QWidget* pageView) {
  std::vector<std::string> out;
  auto* area = qobject_cast<QScrollArea*>(pageView);
  // A page that is not a QScrollArea is reported with a single message instead of being measured.
  if (!area) return {"the page is not a scrolling view"};
  QWidget* content = area->widget();
  // The viewport's width excludes a vertical scroll bar, so content must fit the space actually
  // shown.
  const int limit = area->viewport()->width();
  if (content->width() > limit) {
    out.push_back("content " + std::to_string(content->width()) + " > view " + std::to_string(limit));
    // Name the innermost widgets that ask for more than the view has.
    std::vector<QWidget*> wide;
    for (QWidget* w : content->findChildren<QWidget*>()) {
      if (!w->isVisibleTo(content) || insideNestedView(w, content)) continue;
      // A widget's left edge in content coordinates plus its least width. For example, at x 300
      // with a hint of 500 and a view of 760, it asks for 800 and is listed.
      if (w->mapTo(content, QPoint()).x() + w->minimumSizeHint().width() > limit) wide.push_back(w);
    }
    for (QWidget* w : wide) {
      // Only widgets with no listed descendant are reported. Parents that are wide only because of
      // one child then name just that child.
      bool inner = true;
      for (QWidget* other : wide) inner = inner && (other == w || !w->isAncestorOf(other));
      if (inner) out.push_back("  asks for " + std::to_string(w->minimumSizeHint().width()) + ": " + describe(w));
    }
  }
  // This pass runs whatever the content's width. It checks each widget's right edge, and whether
  // unwrapped labels and buttons got less width than their text asks.
  for (QWidget* w : content->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(content) || insideNestedView(w, content)) continue;
    int right = w->mapTo(content, QPoint(w->width(), 0)).x();
    if (right > limit) out.push_back(describe(w) + " ends at " + std::to_string(right) + " > " + std::to_string(limit));
    // Word-wrapped labels are skipped, because they can reflow into a narrower width than their
    // one-line hint.
    if (auto* label = qobject_cast<QLabel*>(w); label && !label->wordWrap() && !label->text().isEmpty()) {
      if (label->width() < label->minimumSizeHint().width())
        out.push_back(describe(w) + " clipped: " + std::to_string(label->width()) + " < " +
                      std::to_string(label->minimumSizeHint().width()));
    }
    if (auto* button = qobject_cast<QAbstractButton*>(w); button && !button->text().isEmpty()) {
      if (button->width() < button->minimumSizeHint().width())
        out.push_back(describe(w) + " clipped: " + std::to_string(button->width()) + " < " +
                      std::to_string(button->minimumSizeHint().width()));
    }
  }
  return out;
}

// Buttons whose text does not read on their face in their present state.
std::vector<std::string> unreadableButtons(QWidget* root) {
  std::vector<std::string> out;
  for (auto* button : root->findChildren<QAbstractButton*>()) {
    if (!button->isVisibleTo(root) || button->text().isEmpty()) continue;
    const QPalette& p = button->palette();
    // Enabled buttons are measured in the Active group and disabled ones in the Disabled group.
    // This way a dim disabled face must still read.
    QPalette::ColorGroup group = button->isEnabled() ? QPalette::Active : QPalette::Disabled;
    double r = contrast::ratio(p.color(group, QPalette::ButtonText), p.color(group, QPalette::Button));
    // Buttons that paint their own face are measured with the colours they actually draw. Links
    // have no face, so they are measured against the window ground.
    if (auto* prominent = dynamic_cast<ProminentButton*>(button))
      r = contrast::ratio(prominent->textColour(), prominent->fill());
    else if (auto* segment = dynamic_cast<Segment*>(button))
      r = contrast::ratio(segment->textColour(), segment->fill());
    else if (auto* link = dynamic_cast<LinkButton*>(button))
      r = contrast::ratio(link->textColour(), p.color(QPalette::Active, QPalette::Window));
    // contrast::text is the threshold every button text must reach; the failure line includes the
    // ratio found.
    if (r < contrast::text) out.push_back(describe(button) + " " + std::to_string(r));
  }
  return out;
}

class SettingsWindowFitTest : public ::testing::Test {
 protected:
  // The controller goes first and the pump runs its deferred deletions. Waiting for the knowledge
  // worker keeps background work from touching the shared stores while they are reset. The light
  // palette is restored for the next test.
  ~SettingsWindowFitTest() override {
    SettingsWindowController::shared().resetForTesting();
    pumpPosted();
    KnowledgeKeeper::shared().waitForIdle();
    NightlyReviewer::resetSharedForTesting();
    SessionStore::resetSharedForTesting();
    AppSettings::resetSharedForTesting();
    AppProfileStore::resetSharedForTesting();
    QApplication::setPalette(lightPalette());
  }

  // Made after the home and before the shared objects are first taken.
  struct Fresh {
    // Fresh is declared after the temp home and the fakes, and members are built in order. So
    // these resets run against the test's home, and before the queue member that needs the
    // QApplication made here.
    Fresh() {
      application();
      QApplication::setPalette(lightPalette());
      AppSettings::resetSharedForTesting();
      AppProfileStore::resetSharedForTesting();
      SettingsNavigation::resetSharedForTesting();
      SessionStore::resetSharedForTesting();
      NightlyReviewer::resetSharedForTesting();
    }
  };

  static void language(const char* value) {
    Defaults::standard().setString("interfaceLanguage", value);
    pumpPosted();
  }
  static SettingsWindowController& controller() { return SettingsWindowController::shared(); }
  static SettingsRootView& root() { return *controller().rootView(); }

  // Words, snippets, dictations: enough that lists have rows and figures have digits.
  void seed() {
    auto& vocab = VocabularyDB::shared();
    // 40 entries, with a source of "manual" when i is a multiple of 3 and "review" otherwise (i =
    // 0 manual, i = 1 review). That gives the vocabulary table enough rows to scroll and both
    // kinds of source.
    for (int i = 0; i < 40; ++i)
      ASSERT_TRUE(vocab.learn("heard phrase " + std::to_string(i), "Written Phrase " + std::to_string(i), 1.0,
                              i % 3 ? "review" : "manual"));
    ASSERT_TRUE(vocab.learn("深度求索", "DeepSeek", 1.0, "user_edit"));
    // One snippet title in Chinese and one multi-line body, so snippet rows are tried with both.
    AppSettings::shared().setSnippets({Snippet::make("我的地址", "上海市南京路 1 号"),
                                       Snippet::make("signature", "Best regards,\nAda Lovelace")});
    auto now = std::chrono::system_clock::now();
    // 30 dictations, each 5 hours apart and reaching 145 hours back, each made distinct by its
    // index. The usage figures then have several days of digits.
    for (int i = 0; i < 30; ++i)
      test::logAt(now - std::chrono::hours(i * 5), "org.gnome.TextEditor", "Text Editor",
                  "A dictation long enough to count a good many words in every usage row of the table " +
                      std::to_string(i));
  }

  // Shows `page` and lets it settle (the usage figures load on a worker).
  void showPage(SettingsPage page) {
    controller().show(page);
    pumpPosted();
    // The memory page loads usage on a worker. The pump that follows lets the layout update posted
    // after loading run before any measurement.
    if (page == SettingsPage::memory) {
      ASSERT_TRUE(pumpUntil([&] {
        auto usage = controller().window()->findChildren<UsageSection*>();
        return !usage.empty() && usage[0]->loaded();
      }));
      pumpPosted();
    }
  }

  test::TempHome home;
  test::Installed<SecureStore, FakeSecureStore> keys;
  test::Installed<PermissionProbes, FakePermissionProbes> probes;
  test::Installed<Workspace, FakeWorkspace> workspace;
  Fresh fresh;
  test::Installed<MainQueue, QtMainQueue> queue;
};

TEST_F(SettingsWindowFitTest, ButtonTextReadsInEveryStateAndDisabledIsPlainlyDimmer) {
  for (auto make : {lightPalette, darkPalette, carelessPalette}) {
    // readablePalette must lift all three palettes, including the careless one, to 4.5 for text in
    // every colour group.
    QPalette p = readablePalette(make());
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
      SCOPED_TRACE(group);
      EXPECT_GE(contrast::ratio(p.color(group, QPalette::ButtonText), p.color(group, QPalette::Button)), 4.5);
      EXPECT_GE(contrast::ratio(p.color(group, QPalette::WindowText), p.color(group, QPalette::Window)), 4.5);
      EXPECT_GE(contrast::ratio(p.color(group, QPalette::Text), p.color(group, QPalette::Base)), 4.5);
    }
    // Highlighted text is checked only in the Active and Inactive groups.
    for (auto group : {QPalette::Active, QPalette::Inactive})
      EXPECT_GE(contrast::ratio(p.color(group, QPalette::HighlightedText), p.color(group, QPalette::Highlight)), 4.5);
    // Enabled text must have at least 1.4 times the contrast of disabled text. For example, 7.0
    // against 5.0 passes, and 7.0 against 6.0 fails.
    double enabled = contrast::ratio(p.color(QPalette::Active, QPalette::ButtonText), p.color(QPalette::Button));
    double disabled =
        contrast::ratio(p.color(QPalette::Disabled, QPalette::ButtonText), p.color(QPalette::Disabled, QPalette::Button));
    EXPECT_GE(enabled / disabled, 1.4) << enabled << " vs " << disabled;
    // The destructive red must read on an ordinary button face.
    EXPECT_GE(contrast::ratio(destructiveRed(p), p.color(QPalette::Active, QPalette::Button)), 4.5);
  }

  // The add-word sheet's main button, drawn, in both appearances.
  seed();
  for (const Look& look : looks) {
    SCOPED_TRACE(look.name);
    QApplication::setPalette(look.palette());
    language("en");
    showPage(SettingsPage::words);
    auto* vocab = findView<VocabTab>(root().pageView());
    ASSERT_TRUE(vocab);
    // QPointer turns null if the sheet deletes itself, so later uses can be guarded.
    QPointer<AddVocabSheet> sheet = vocab->openAddSheet();
    pumpPosted();
    ProminentButton* add = sheet->mainButton();
    // The sheet opens with empty fields, so its main button starts disabled. That off fill is kept
    // for the comparison below.
    ASSERT_FALSE(add->isEnabled());
    QColor offFill = add->fill();
    EXPECT_GE(contrast::ratio(add->textColour(), offFill), 4.5);
    EXPECT_EQ(unreadableButtons(sheet), std::vector<std::string>{});
    save(sheet->grab().toImage(), std::string("sheet-add-word-disabled-") + look.name + ".png");
    // Filling both fields enables the main button.
    sheet->originalField()->setText(QStringLiteral("gpt four"));
    sheet->correctedField()->setText(QStringLiteral("GPT-4"));
    pumpPosted();
    ASSERT_TRUE(add->isEnabled());
    EXPECT_GE(contrast::ratio(add->textColour(), add->fill()), 4.5);
    EXPECT_EQ(unreadableButtons(sheet), std::vector<std::string>{});
    // Told apart at a glance: a coloured face against a plain one.
    EXPECT_GE(contrast::ratio(add->fill(), offFill), 1.8) << "enabled and disabled faces look alike";
    // Reads the pixel 5 from the left at mid height, which must be exactly fill(). This proves the
    // button paints the colour the contrast check measured.
    QImage shot = add->grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(5, shot.height() / 2)).rgb(), add->fill().rgb()) << "the face drawn is the fill";
    save(sheet->grab().toImage(), std::string("sheet-add-word-") + look.name + ".png");
    sheet->close();
    pumpPosted();
    // Every button of every page.
    for (SettingsPage page : allCases<SettingsPage>()) {
      SCOPED_TRACE(std::string(toString(page)));
      showPage(page);
      EXPECT_EQ(unreadableButtons(root().pageView()), std::vector<std::string>{});
    }
    // Resetting makes the next look build a fresh window with its palette from the start.
    controller().resetForTesting();
    pumpPosted();
  }
}

TEST_F(SettingsWindowFitTest, AnOpenWindowFollowsTheDesktopIntoTheDark) {
  language("en");
  showPage(SettingsPage::words);
  EXPECT_FALSE(root().backdrop()->isDark());
  // The palette changes while the window is open. The backdrop, the window palette and every
  // button must follow without a rebuild.
  QApplication::setPalette(darkPalette());
  pumpPosted();
  EXPECT_TRUE(root().backdrop()->isDark());
  const QPalette& p = controller().window()->palette();
  EXPECT_EQ(p.color(QPalette::Window), darkPalette().color(QPalette::Window));
  EXPECT_GE(contrast::ratio(p.color(QPalette::HighlightedText), p.color(QPalette::Highlight)), 4.5);
  EXPECT_EQ(unreadableButtons(root().pageView()), std::vector<std::string>{});
}

TEST_F(SettingsWindowFitTest, EveryPageFitsEveryWidthInBothLanguagesAndAppearances) {
  seed();
  for (const Look& look : looks) {
    QApplication::setPalette(look.palette());
    for (const char* lang : {"en", "zh"}) {
      language(lang);
      // Two widths are tried; each picture is named by page, width, look and language joined by
      // dashes.
      for (QSize size : {QSize(760, 640), QSize(1200, 800)}) {
        for (SettingsPage page : allCases<SettingsPage>()) {
          std::string name = std::string(toString(page)) + "-" + std::to_string(size.width()) + "-" + look.name +
                             "-" + lang;
          SCOPED_TRACE(name);
          showPage(page);
          // Resizing happens after the page shows. The size check then proves the window allows
          // these sizes, instead of clamping them.
          controller().window()->resize(size);
          pumpPosted();
          ASSERT_EQ(controller().window()->size(), size);
          EXPECT_EQ(misfits(root().pageView()), std::vector<std::string>{});
          QImage shot = controller().window()->grab().toImage();
          save(shot, "settings-" + name + ".png");
          // More than 1% of pixels must differ from the bottom-left background, or the window
          // counts as blank.
          EXPECT_GT(inkPixels(shot, shot.pixel(5, shot.height() - 5)), shot.width() * shot.height() / 100)
              << "the window looks blank";
        }
      }
    }
    controller().resetForTesting();
    pumpPosted();
  }
}

TEST_F(SettingsWindowFitTest, ListsKeepTheirLeastHeightAndGrowWithATallWindow) {
  seed();
  language("en");
  showPage(SettingsPage::words);
  // Counts rows drawn wholly inside the viewport. Hidden rows give an invalid rect and are not
  // counted.
  auto visibleRows = [](QAbstractItemView* view) {
    int rows = 0;
    for (int r = 0; r < view->model()->rowCount(); ++r) {
      QRect at = view->visualRect(view->model()->index(r, 0));
      if (at.isValid() && at.top() >= 0 && at.bottom() <= view->viewport()->height()) ++rows;
    }
    return rows;
  };
  auto* vocab = findView<VocabTab>(root().pageView());
  auto* perApp = findView<PerAppTab>(root().pageView());
  ASSERT_TRUE(vocab && perApp);
  ASSERT_EQ(perApp->list()->count(), 20);

  // A short window: the vocabulary and per-app views must still keep at least 280 and 240 pixels
  // of height.
  controller().window()->resize(760, 520);
  pumpPosted();
  EXPECT_GE(vocab->height(), 280);
  EXPECT_GE(perApp->height(), 240);
  int shortVocab = visibleRows(vocab->table()), shortApps = visibleRows(perApp->list());

  // At 1400 high, at least 6 more vocabulary rows and 4 more app rows must show than at 520.
  controller().window()->resize(920, 1400);
  pumpPosted();
  int tallVocab = visibleRows(vocab->table()), tallApps = visibleRows(perApp->list());
  EXPECT_GE(tallVocab, shortVocab + 6) << shortVocab << " rows at 520 high";
  EXPECT_GE(tallApps, shortApps + 4) << shortApps << " rows at 520 high";
  // The page fills the window and no longer scrolls.
  auto* scroll = qobject_cast<QScrollArea*>(root().pageView());
  ASSERT_TRUE(scroll);
  // A maximum of 0 means nothing is left to scroll vertically.
  EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
  save(controller().window()->grab().toImage(), "settings-words-tall-en.png");
}

TEST_F(SettingsWindowFitTest, FixedColumnsFitTheirTitlesWithARowSelected) {
  seed();
  for (const char* lang : {"en", "zh"}) {
    SCOPED_TRACE(lang);
    language(lang);
    showPage(SettingsPage::words);
    auto* vocab = findView<VocabTab>(root().pageView());
    ASSERT_TRUE(vocab);
    // A row is selected because the test measures the titles in bold, the way they may be drawn
    // once a row is selected.
    vocab->table()->selectRow(1);
    pumpPosted();
    QHeaderView* header = vocab->table()->horizontalHeader();
    QFont bold = header->font();
    bold.setBold(true);
    // Columns 2 and 3 are the fixed-width columns whose titles must fit.
    for (int section : {2, 3}) {
      QString title = vocab->table()->model()->headerData(section, Qt::Horizontal).toString();
      SCOPED_TRACE(title.toStdString());
      EXPECT_GE(header->sectionSize(section), header->sectionSizeHint(section));
      // Room for the title set in bold and the sort arrow beside it.
      EXPECT_GE(header->sectionSize(section), QFontMetrics(bold).horizontalAdvance(title) + header->height());
    }
    save(vocab->grab().toImage(), std::string("settings-words-vocabulary-selected-") + lang + ".png");
  }
}

TEST_F(SettingsWindowFitTest, TheAddWordSheetShrinksBackWhenItsRuleTextHides) {
  language("en");
  showPage(SettingsPage::words);
  auto* vocab = findView<VocabTab>(root().pageView());
  ASSERT_TRUE(vocab);
  QPointer<AddVocabSheet> sheet = vocab->openAddSheet();
  pumpPosted();
  // The sheet's height with the rule text hidden, to compare both after it shows and after it
  // hides again.
  const int plain = sheet->height();
  sheet->originalField()->setText(QStringLiteral("gpt"));
  sheet->correctedField()->setText(QStringLiteral("GPT-4o"));
  sheet->mainButton()->click();  // the pair breaks the rule: its text shows
  pumpPosted();
  ASSERT_TRUE(sheet);
  ASSERT_TRUE(sheet->notice()->isVisibleTo(sheet));
  EXPECT_GT(sheet->height(), plain);
  save(sheet->grab().toImage(), "sheet-add-word-rule-en.png");
  // This pair no longer breaks the rule, so the notice hides and the sheet must return to exactly
  // its plain height.
  sheet->originalField()->setText(QStringLiteral("gpt4"));
  pumpPosted();
  ASSERT_FALSE(sheet->notice()->isVisibleTo(sheet));
  EXPECT_EQ(sheet->height(), plain);
}

TEST_F(SettingsWindowFitTest, AlertsKeepAShortSentenceOnOneLine) {
  for (const Look& look : looks) {
    QApplication::setPalette(look.palette());
    for (const char* lang : {"en", "zh"}) {
      SCOPED_TRACE(std::string(look.name) + " " + lang);
      bool en = std::string(lang) == "en";
      // The alert is owned here, so it is deleted at the end of each pass.
      std::unique_ptr<QMessageBox> box(makeDestructiveAlert(en ? "Delete 1 vocabulary entry?" : "删除 1 条词汇？",
                                                            en ? "This cannot be undone." : "删了就找不回来。",
                                                            en ? "Delete" : "删除"));
      box->show();
      pumpPosted();
      // The object names QMessageBox gives its own text and informative labels.
      auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
      auto* title = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
      ASSERT_TRUE(informative && title);
      for (QLabel* label : {informative, title}) {
        // Each label must be as wide as its text on one line. Its height at its width must also
        // equal its height at unlimited width, which means it did not wrap.
        EXPECT_GE(label->width(), QFontMetrics(label->font()).horizontalAdvance(label->text()))
            << label->text().toStdString();
        EXPECT_EQ(label->heightForWidth(label->width()), label->heightForWidth(QWIDGETSIZE_MAX))
            << "wrapped: " << label->text().toStdString();
      }
      EXPECT_EQ(unreadableButtons(box.get()), std::vector<std::string>{});
      save(box->grab().toImage(), std::string("alert-delete-") + look.name + "-" + lang + ".png");
      box->close();
    }
  }
}

TEST_F(SettingsWindowFitTest, TheScrollBarHandleStandsOutFromItsTrack) {
  seed();
  language("en");
  for (const Look& look : looks) {
    SCOPED_TRACE(look.name);
    QApplication::setPalette(look.palette());
    showPage(SettingsPage::words);
    auto* scroll = qobject_cast<QScrollArea*>(root().pageView());
    ASSERT_TRUE(scroll);
    QScrollBar* bar = scroll->verticalScrollBar();
    // The seeded words page must scroll, or there would be no handle to measure.
    ASSERT_GT(bar->maximum(), 0);
    // The option mirrors the bar's state, so the style returns the handle's rect as it is drawn
    // now.
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    option.subControls = QStyle::SC_All;
    QRect handle = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
    ASSERT_TRUE(handle.isValid());
    QImage shot = bar->grab().toImage();
    QColor onHandle = shot.pixel(handle.center());
    // The track sample is 40 pixels below the handle, kept at least 4 pixels from the bar's end,
    // so it falls on track and not on the handle or an arrow.
    QColor onTrack = shot.pixel(handle.center().x(), std::min(shot.height() - 4, handle.bottom() + 40));
    // The contrast asked of the parts of a control.
    EXPECT_GE(contrast::ratio(onHandle, onTrack), 3.0)
        << onHandle.name().toStdString() << " on " << onTrack.name().toStdString();
    save(controller().window()->grab().toImage(), std::string("settings-words-scrollbar-") + look.name + ".png");
    controller().resetForTesting();
    pumpPosted();
  }
}

// The left edge of what `w` draws, in `top`'s coordinates.
int inkLeft(QWidget* w, QWidget* top) {
  QImage image = w->grab().toImage();
  // The bottom-right pixel is taken as the ground.
  QRgb ground = image.pixel(image.width() - 1, image.height() - 1);
  // Columns are scanned left to right. The first pixel whose red, green and blue differences sum
  // past 90 marks the edge, which is mapped into top's coordinates. It returns -1 when nothing is
  // drawn.
  for (int x = 0; x < image.width(); ++x)
    for (int y = 0; y < image.height(); ++y) {
      QRgb p = image.pixel(x, y);
      if (std::abs(qRed(p) - qRed(ground)) + std::abs(qGreen(p) - qGreen(ground)) + std::abs(qBlue(p) - qBlue(ground)) > 90)
        return w->mapTo(top, QPoint(x, 0)).x();
    }
  return -1;
}

TEST_F(SettingsWindowFitTest, TheAboutLinkStartsOnTheTextColumn) {
  language("en");
  // An explicit version, so the version label has text to find.
  AboutSection about(std::string("1.4.0"));
  about.resize(600, 300);
  about.show();
  pumpPosted();
  int text = inkLeft(about.versionLabel(), &about);
  int link = inkLeft(about.websiteLink(), &about);
  ASSERT_GE(text, 0);
  // The link's ink must start within 1 pixel of the version text's.
  EXPECT_LE(std::abs(link - text), 1) << "text at " << text << ", link at " << link;
  // The link keeps its own height and is not stretched by the layout.
  EXPECT_EQ(about.websiteLink()->height(), about.websiteLink()->sizeHint().height());
}

// How much of the fine detail of `image` sits on one column (or row) of
// every eight: 1 when spread evenly, up to 8 when a grid of blocks shows.
double blockTexture(const QImage& image, bool across) {
  const int w = image.width(), h = image.height();
  auto luma = [&](int x, int y) {
    QRgb p = image.pixel(x, y);
    // Brightness uses the Rec. 709 weights.
    return 0.2126 * qRed(p) + 0.7152 * qGreen(p) + 0.0722 * qBlue(p);
  };
  double phase[8] = {};
  const int lines = across ? h : w, length = across ? w : h;
  // Every third line is sampled, which is enough for an average.
  for (int l = 0; l < lines; l += 3) {
    for (int i = 1; i + 1 < length; ++i) {
      auto at = [&](int k) { return across ? luma(k, l) : luma(l, k); };
      // The second difference: zero along a straight ramp, large at its bends.
      phase[i % 8] += std::abs(at(i - 1) - 2 * at(i) + at(i + 1));
    }
  }
  // The result is the largest of the eight phase sums over their mean. For example, equal sums
  // give 1, and all detail in one phase gives 8.
  double total = 0, most = 0;
  for (double v : phase) {
    total += v;
    most = std::max(most, v);
  }
  // An image with no detail at all counts as even.
  return total > 0 ? most / (total / 8) : 1.0;
}

TEST_F(SettingsWindowFitTest, TheBackdropShowsNoBlockTexture) {
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    GlassBackdrop backdrop;
    QPalette palette = dark ? darkPalette() : lightPalette();
    backdrop.setPalette(palette);
    backdrop.resize(960, 720);
    QImage image = backdrop.grab().toImage();
    save(image, std::string("backdrop-") + (dark ? "dark" : "light") + ".png");
    // Below 1.5 in both directions means no eight-pixel grid shows through the smoothing.
    EXPECT_LT(blockTexture(image, true), 1.5);
    EXPECT_LT(blockTexture(image, false), 1.5);
    // Still the soft spots: light and dark grounds, colour that varies.
    EXPECT_NE(image.pixel(100, 60), image.pixel(900, 700));
  }
}

// The share of a glyph's box that `font` inks.
double inkShare(const QString& text, const QFont& font) {
  QImage image = test::glyph(text, font);
  // The share of the glyph image's pixels that differ from white.
  return inkPixels(image, qRgb(255, 255, 255)) / double(image.width() * image.height());
}

TEST_F(SettingsWindowFitTest, ChineseTitlesAreAsBoldAsLatinOnes) {
  QFont title = settingsstyle::font(settingsstyle::TextStyle::headline);
  QFont plain = title;
  plain.setWeight(QFont::Normal);
  // How much bolder the headline draws Latin letters than the same font at normal weight.
  double latin = inkShare(QStringLiteral("App"), title) / inkShare(QStringLiteral("App"), plain);
  for (QString han : {QStringLiteral("因"), QStringLiteral("发"), QStringLiteral("词")}) {
    double cjk = inkShare(han, title) / inkShare(han, plain);
    // Each Chinese character must thicken by over 12% and by more than a third of Latin's gain.
    // For example, if Latin gains 60% (1.6), Chinese must exceed 1.2.
    EXPECT_GT(cjk, 1.12) << han.toStdString() << " is drawn no bolder in a title";
    EXPECT_GT(cjk, 1.0 + (latin - 1.0) / 3) << "Latin thickens " << latin << ", Chinese " << cjk;
  }
  // The group titles on screen use that font.
  language("zh");
  showPage(SettingsPage::words);
  auto boxes = root().pageView()->findChildren<GlassGroupBox*>();
  ASSERT_FALSE(boxes.empty());
  // Every group title on the Chinese words page must use at least bold weight.
  for (auto* box : boxes) EXPECT_GE(box->titleLabel()->font().weight(), QFont::Bold);
  save(boxes.back()->grab().toImage(), "settings-words-title-zh.png");
}

TEST_F(SettingsWindowFitTest, TheFirstPictureOfARebuiltPageIsThePage) {
  seed();
  // Two grabs in a row must match. If the first caught a page before its layout or content
  // settled, it would differ from the second.
  auto firstEqualsSecond = [] {
    QImage first = controller().window()->grab().toImage();
    QImage second = controller().window()->grab().toImage();
    return first == second;
  };
  for (const char* lang : {"en", "zh"}) {
    SCOPED_TRACE(lang);
    language(lang);
    // A window made anew, a page changed, a page scrolled.
    showPage(SettingsPage::words);
    EXPECT_TRUE(firstEqualsSecond()) << "a new window";
    // Moving to another page, including memory with its loaded figures, must show the finished
    // page in the first picture.
    for (SettingsPage page : {SettingsPage::about, SettingsPage::memory, SettingsPage::words}) {
      SCOPED_TRACE(std::string(toString(page)));
      showPage(page);
      EXPECT_TRUE(firstEqualsSecond()) << "a page changed";
    }
    auto* scroll = qobject_cast<QScrollArea*>(root().pageView());
    ASSERT_TRUE(scroll);
    // Scrolling to the bottom must also repaint fully before the first grab.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    pumpPosted();
    EXPECT_TRUE(firstEqualsSecond()) << "a page scrolled";
    controller().resetForTesting();
    pumpPosted();
  }
  // A change of language rebuilds everything.
  showPage(SettingsPage::general);
  language("en");
  EXPECT_TRUE(firstEqualsSecond()) << "a language changed";
}

}  // namespace
}  // namespace sayloom
