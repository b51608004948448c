// The settings window offscreen: where the first show() puts it and on which
// page, show(page) on an open window, the least size, the title's lag, a
// language switch, pages made afresh, labelled rows, the backdrop in both
// appearances, the General page's controls, the permissions rows, and
// screenshots of every page (build/screenshots).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QScreen>
#include <QKeyEvent>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop/PermissionProbes.h"
#include "platform/desktop/Workspace.h"
#include "platform/qt/QtMainQueue.h"
#include "settings/SettingsNavigation.h"
#include "support/OffscreenQt.h"
#include "support/QtPixels.h"
#include "support/QtPump.h"
#include "support/SettingsFixture.h"
#include "support/platform/FakePermissionProbes.h"
#include "support/platform/FakeWorkspace.h"
#include "ui/settings/GeneralTab.h"
#include "ui/settings/GlassBackdrop.h"
#include "ui/settings/GlassGroupBox.h"
#include "ui/settings/LabeledField.h"
#include "ui/settings/PermissionsSection.h"
#include "ui/settings/SettingsControls.h"
#include "ui/settings/SettingsRootView.h"
#include "ui/settings/SettingsWindowController.h"
#include "ui/settings/Symbol.h"

namespace sayloom {
namespace {

namespace fs = std::filesystem;
using test::application;
using test::pumpPosted;
using test::glyph;
using test::inkPixels;

// Averages relative luminance over every pixel with the Rec. 709 weights, giving a value from 0
// (all black) to 1 (all white); a mid grey of (128,128,128) gives about 0.502. Callers pass grabs
// of shown, sized widgets, so width times height is never zero here.
double meanLuminance(const QImage& image) {
  double sum = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      QRgb p = image.pixel(x, y);
      sum += (0.2126 * qRed(p) + 0.7152 * qGreen(p) + 0.0722 * qBlue(p)) / 255.0;
    }
  return sum / (image.width() * image.height());
}

// Only six roles are set and the rest keep their defaults. The window colour (30,30,34) has a
// luminance of about 30.3/255 ≈ 0.119, well under the 0.3 that the dark-backdrop checks demand.
QPalette darkPalette() {
  QPalette p;
  p.setColor(QPalette::Window, QColor(30, 30, 34));
  p.setColor(QPalette::WindowText, QColor(235, 235, 240));
  p.setColor(QPalette::Base, QColor(40, 40, 44));
  p.setColor(QPalette::Text, QColor(235, 235, 240));
  p.setColor(QPalette::Button, QColor(50, 50, 56));
  p.setColor(QPalette::ButtonText, QColor(235, 235, 240));
  return p;
}

// Collects item texts in row order, so index i is the title of the page whose enum value is i, the
// same mapping choose() relies on.
std::vector<std::string> sidebarTitles(QListWidget* list) {
  std::vector<std::string> out;
  for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
  return out;
}

// Only boxes that have a title label count; titles come in the order findChildren returns them,
// and the expected vectors rely on that order.
std::vector<std::string> groupTitles(QWidget* page) {
  std::vector<std::string> out;
  for (auto* box : page->findChildren<GlassGroupBox*>()) {
    if (box->titleLabel()) out.push_back(box->titleLabel()->text().toStdString());
  }
  return out;
}

// Each test starts from a fresh home, fake stores, probes and workspace, and reset shared settings
// and navigation, so no test sees another's window or language.
class SettingsWindowTest : public ::testing::Test {
 protected:
  SettingsWindowTest() {
    // The QApplication must exist before any widget or queue is made.
    application();
    // The queue lives in an optional so it can be installed in the body, after the other fixture
    // members exist.
    queue.emplace(std::make_shared<QtMainQueue>());
    AppSettings::resetSharedForTesting();
    SettingsNavigation::resetSharedForTesting();
  }
  // Drops the shared window first and pumps posted events so its deferred deletions run before
  // settings are reset. The application palette is restored because the screenshot test sets a
  // dark one for the whole app.
  ~SettingsWindowTest() override {
    controller().resetForTesting();
    pumpPosted();
    AppSettings::resetSharedForTesting();
    QApplication::setPalette(QPalette());
  }

  static SettingsWindowController& controller() { return SettingsWindowController::shared(); }
  static SettingsRootView& root() { return *controller().rootView(); }
  // The pump lets the posted rebuild that follows a language change run before the test looks at
  // the window.
  static void language(const char* value) {
    Defaults::standard().setString("interfaceLanguage", value);
    pumpPosted();
  }
  // The sidebar row index equals the page's enum value; selecting it goes through the same posted
  // path as a click.
  static void choose(SettingsPage page) {
    root().sidebar()->item(static_cast<int>(page))->setSelected(true);
    pumpPosted();
  }

  test::TempHome home;
  test::Installed<SecureStore, FakeSecureStore> keys;
  // Tests script probe answers through this member's arrow operator, as in
  // PermissionRowsFollowActivations.
  test::Installed<PermissionProbes, FakePermissionProbes> probes;
  test::Installed<Workspace, FakeWorkspace> workspace;
  std::optional<test::Installed<MainQueue, QtMainQueue>> queue;
};

// The window does not exist until the first show(); that show centres it at 920 × 640 on General,
// and later shows keep whatever place and size the user left.
TEST_F(SettingsWindowTest, FirstShowIsCentredOnGeneralAndLaterShowsKeepThePlace) {
  EXPECT_FALSE(controller().window());
  controller().show();
  pumpPosted();
  QWidget* window = controller().window();
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->size(), QSize(920, 640));
  // Centred (the offscreen platform may shift a window by its frame of a few pixels).
  QPoint off = window->geometry().center() - QApplication::primaryScreen()->availableGeometry().center();
  // A tolerance of 8 in Manhattan length allows a frame offset of a few pixels on each axis.
  EXPECT_LE(off.manhattanLength(), 8) << off.x() << "," << off.y();
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Sayloom设置"));
  EXPECT_EQ(root().shownPage(), SettingsPage::general);
  EXPECT_TRUE(dynamic_cast<GeneralTab*>(root().pageView()));
  ASSERT_EQ(root().sidebar()->selectedItems().size(), 1);
  EXPECT_EQ(root().sidebar()->row(root().sidebar()->selectedItems().front()), 0);
  EXPECT_EQ(sidebarTitles(root().sidebar()),
            (std::vector<std::string>{"通用与快捷键", "语音识别", "润色", "词库与快捷短语", "记忆与知识", "接入你的 AI",
                                      "隐私与数据", "关于Sayloom"}));

  // Moved and resized by the user, then asked for the speech page.
  window->setGeometry(30, 40, 1000, 700);
  // Saved so the following show(page) can be checked to change the page only, never the geometry.
  QRect moved = window->geometry();
  controller().show(SettingsPage::speech);
  pumpPosted();
  EXPECT_EQ(controller().window(), window);
  EXPECT_EQ(window->geometry(), moved);
  EXPECT_EQ(root().shownPage(), SettingsPage::speech);
  EXPECT_EQ(root().detailTitle()->text(), QStringLiteral("语音识别"));
  EXPECT_EQ(root().sidebar()->row(root().sidebar()->selectedItems().value(0)), 1);

  // Closing hides; the next show() brings the same window on the same page.
  window->close();
  // Closing only hides: controller().window() stays the same object, so the next show() reuses it.
  pumpPosted();
  EXPECT_FALSE(window->isVisible());
  controller().show();
  pumpPosted();
  EXPECT_EQ(controller().window(), window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->geometry(), moved);
  EXPECT_EQ(root().shownPage(), SettingsPage::speech);

  // Nothing below 760 × 520.
  window->resize(100, 100);
  // The minimum size is enforced, so a 100 × 100 request ends at no less than 760 × 520, and the
  // sidebar keeps at least 200 px.
  pumpPosted();
  EXPECT_GE(window->width(), 760);
  EXPECT_GE(window->height(), 520);
  EXPECT_GE(root().sidebar()->width(), 200);
  // At the least width the General page still fits across: long titles wrap.
  controller().show(SettingsPage::general);
  pumpPosted();
  auto* general = dynamic_cast<GeneralTab*>(root().pageView());
  ASSERT_TRUE(general);
  // Both the content and its minimum hint fit the viewport, so General never needs a horizontal
  // scroll bar at the least width.
  EXPECT_LE(general->widget()->width(), general->viewport()->width());
  EXPECT_LE(general->widget()->minimumSizeHint().width(), general->viewport()->width());
}

// A language change rebuilds sidebar, detail title and page at once, counted by builds(); the
// window title changes only on the next show().
TEST_F(SettingsWindowTest, ALanguageSwitchRetitlesEverythingAtOnceButTheWindowTitleWaits) {
  controller().show();
  pumpPosted();
  auto* general = dynamic_cast<GeneralTab*>(root().pageView());
  ASSERT_TRUE(general);
  EXPECT_EQ(groupTitles(general), (std::vector<std::string>{"权限", "言语", "落笔", "习惯", "快捷键"}));
  // The user picks "English" under "界面语言".
  general->appLanguage()->button(1)->click();
  pumpPosted();
  EXPECT_EQ(Defaults::standard().getString("interfaceLanguage"), "en");
  // One build on the first show plus one for the switch.
  EXPECT_EQ(root().builds(), 2);
  EXPECT_EQ(sidebarTitles(root().sidebar()).front(), "General & Shortcuts");
  EXPECT_EQ(sidebarTitles(root().sidebar()).back(), "About");
  EXPECT_EQ(root().detailTitle()->text(), QStringLiteral("General & Shortcuts"));
  EXPECT_EQ(root().shownPage(), SettingsPage::general);
  EXPECT_EQ(root().sidebar()->row(root().sidebar()->selectedItems().value(0)), 0);
  // The page was rebuilt, so the old GeneralTab pointer is stale and must be fetched again.
  general = dynamic_cast<GeneralTab*>(root().pageView());
  ASSERT_TRUE(general);
  EXPECT_EQ(groupTitles(general), (std::vector<std::string>{"Permissions", "Language", "Output", "Behavior", "Shortcuts"}));
  EXPECT_EQ(general->appLanguage()->selected(), 1);
  // Still the old title: it is applied on show(), not on the rebuild.
  EXPECT_EQ(controller().window()->windowTitle(), QStringLiteral("Sayloom设置"));
  controller().show();
  EXPECT_EQ(controller().window()->windowTitle(), QStringLiteral("Sayloom Settings"));

  // A change made elsewhere (the menu, another process's write then a reload) rebuilds too.
  Defaults::standard().setString("interfaceLanguage", "zh");
  // A direct write to the defaults triggers the same rebuild as the control, making the third
  // build.
  pumpPosted();
  EXPECT_EQ(root().builds(), 3);
  EXPECT_EQ(root().detailTitle()->text(), QStringLiteral("通用与快捷键"));
}

// Each page switch builds a fresh page and destroys the old one, so unsaved text is lost; a
// cleared selection sets navigation to none and falls back to General.
TEST_F(SettingsWindowTest, LeavingAPageDropsWhatWasTypedAndNoSelectionShowsGeneral) {
  language("en");
  controller().show(SettingsPage::words);
  pumpPosted();
  // QPointer turns null once the page is destroyed, which is how the test sees the page thrown
  // away.
  QPointer<QWidget> words = root().pageView();
  ASSERT_TRUE(words);
  EXPECT_EQ(groupTitles(words), (std::vector<std::string>{"Vocabulary", "Snippets", "Per-app styles"}));
  // A field parented to the page stands in for text the user typed but never saved.
  auto* typed = new QLineEdit(words);
  typed->setText("half-typed word");
  choose(SettingsPage::about);
  EXPECT_FALSE(words) << "the page left is thrown away";
  EXPECT_EQ(SettingsNavigation::shared().page.get(), SettingsPage::about);
  EXPECT_EQ(root().detailTitle()->text(), QStringLiteral("About"));
  choose(SettingsPage::words);
  ASSERT_TRUE(root().pageView());
  // No field on the rebuilt page may still hold the typed text.
  for (auto* field : root().pageView()->findChildren<QLineEdit*>()) EXPECT_NE(field->text(), "half-typed word");

  // The selection cleared: General shows and no row is highlighted.
  root().sidebar()->clearSelection();
  // Clearing the selection writes nullopt to the shared navigation, yet the root still shows
  // General with no row highlighted.
  pumpPosted();
  EXPECT_EQ(SettingsNavigation::shared().page.get(), std::nullopt);
  EXPECT_EQ(root().shownPage(), SettingsPage::general);
  EXPECT_TRUE(root().sidebar()->selectedItems().isEmpty());
  EXPECT_TRUE(dynamic_cast<GeneralTab*>(root().pageView()));

  // Set from outside, the sidebar follows.
  SettingsNavigation::shared().page.set(SettingsPage::privacy);
  // Setting navigation from outside moves the sidebar: privacy is row 6, the seventh title.
  pumpPosted();
  EXPECT_EQ(root().shownPage(), SettingsPage::privacy);
  EXPECT_EQ(root().sidebar()->row(root().sidebar()->selectedItems().value(0)), 6);
}

// Both rows get an 80 px right-aligned label column, so the entries start at the same x even when
// a label is wider than its column.
TEST_F(SettingsWindowTest, LabelledRowsLineUpDespiteLongLabels) {
  QWidget form;
  auto* column = new QVBoxLayout(&form);
  std::string edited;
  // The callback records what the user types, so the test can tell user edits from programmatic
  // changes.
  auto* shortRow = new LabeledField("Key", "", "sk-…", [&](const std::string& v) { edited = v; });
  // A secure field shows its entry in Password echo mode; a null callback is accepted.
  auto* longRow = new LabeledSecureField("A label far wider than its column", "secret", "token", nullptr);
  column->addWidget(shortRow);
  column->addWidget(longRow);
  form.resize(500, 120);
  form.show();
  pumpPosted();
  EXPECT_EQ(shortRow->label()->width(), 80);
  EXPECT_EQ(longRow->label()->width(), 80);
  EXPECT_EQ(shortRow->entry()->mapTo(&form, QPoint()).x(), longRow->entry()->mapTo(&form, QPoint()).x());
  EXPECT_TRUE(shortRow->label()->alignment() & Qt::AlignRight);
  EXPECT_EQ(longRow->entry()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(shortRow->entry()->placeholderText(), QStringLiteral("sk-…"));
  // Key presses go to the focused entry; each event carries one character of text with key code 0,
  // so "ab" arrives as two presses.
  shortRow->entry()->setFocus();
  {
    for (QChar c : QStringLiteral("ab")) {
      QKeyEvent down(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
      QCoreApplication::sendEvent(shortRow->entry(), &down);
    }
  }
  EXPECT_EQ(edited, "ab");
  // setText must not reach the callback, so edited still holds "ab".
  shortRow->setText("from elsewhere");
  EXPECT_EQ(edited, "ab") << "a change made elsewhere is not an edit";
}

// The backdrop picks dark or light from the inherited palette and repaints when a palette change
// reaches it.
TEST_F(SettingsWindowTest, BackdropIsDarkOrLightWithThePaletteAndFollowsItsChange) {
  QWidget holder;
  auto* layout = new QVBoxLayout(&holder);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* backdrop = new GlassBackdrop;
  layout->addWidget(backdrop);
  holder.resize(700, 500);
  QPalette light;
  light.setColor(QPalette::Window, QColor(239, 239, 239));
  // Set on the holder and inherited by the backdrop child, whose window colour (239,239,239) makes
  // it light.
  holder.setPalette(light);
  holder.show();
  pumpPosted();
  EXPECT_FALSE(backdrop->isDark());
  double lit = meanLuminance(backdrop->grab().toImage());
  EXPECT_GT(lit, 0.7);
  holder.setPalette(darkPalette());  // reaches the backdrop as a PaletteChange
  pumpPosted();
  EXPECT_TRUE(backdrop->isDark());
  double dim = meanLuminance(backdrop->grab().toImage());
  EXPECT_LT(dim, 0.3);
  // The spots show: the picture is not one flat colour.
  QImage shot = backdrop->grab().toImage();
  // Opposite corners of a 700 × 500 grab differ, so the backdrop is not painted in one flat
  // colour.
  EXPECT_NE(shot.pixel(100, 50), shot.pixel(690, 490));
}

// General-page controls write through to AppSettings, and changes made to the settings elsewhere
// show on the page after a pump.
TEST_F(SettingsWindowTest, GeneralPageControlsWriteAndFollowTheSettings) {
  language("en");
  auto& settings = AppSettings::shared();
  // "Italiano" is not among the combo's entries, so the combo selects nothing, and the stored
  // value must stay as it is.
  settings.setTranslationTarget("Italiano");
  GeneralTab tab(settings, Defaults::standard(), PlatformCapabilities{true, true});
  tab.resize(700, 900);
  tab.show();
  pumpPosted();
  EXPECT_EQ(tab.translationTarget()->currentIndex(), -1) << "a value outside the list marks nothing";
  EXPECT_EQ(settings.translationTarget(), "Italiano");
  EXPECT_EQ(tab.speakingLanguage()->currentText(), QStringLiteral("中英混合"));
  EXPECT_EQ(tab.outputMode()->selected(), 1);
  EXPECT_EQ(tab.modeDescription()->text(), QStringLiteral("Requires LLM; falls back to Raw if offline."));
  ASSERT_TRUE(tab.showsTextWhileSpeaking());
  EXPECT_FALSE(tab.autoSendRows()->isVisible());

  // Button 2 selects polish mode, and the description below follows the choice.
  tab.outputMode()->button(2)->click();
  pumpPosted();
  EXPECT_EQ(settings.dictationOutputMode(), DictationOutputMode::polish);
  EXPECT_EQ(tab.modeDescription()->text(),
            QStringLiteral("For longer notes. Requires LLM; adds paragraphs, lists, and light structure."));

  // Turning focused context off disables the screen-terms option and gives it a non-empty tool
  // tip.
  tab.useFocusedContext()->click();
  pumpPosted();
  EXPECT_FALSE(settings.useFocusedContext());
  EXPECT_FALSE(tab.useScreenTerms()->isEnabled());
  EXPECT_FALSE(tab.useScreenTerms()->toolTip().isEmpty());

  // The auto-send rows are hidden until auto-send is on; the delay starts at 0.0 s with its down
  // button disabled at the floor.
  tab.autoSend()->click();
  pumpPosted();
  EXPECT_TRUE(tab.autoSendRows()->isVisible());
  EXPECT_EQ(tab.delay()->title()->text(), QStringLiteral("0.0 s"));
  EXPECT_FALSE(tab.delay()->down()->isEnabled());
  // Fifteen presses take the delay from 0.0 to 1.5, so each press adds 0.1 s.
  for (int i = 0; i < 15; ++i) tab.delay()->up()->click();
  pumpPosted();
  EXPECT_EQ(settings.autoSendDelay(), 1.5);
  EXPECT_EQ(tab.delay()->title()->text(), QStringLiteral("1.5 s"));
  // The stored value is cmdEnter, but the button's label reads "Ctrl+Enter".
  tab.sendKey()->button(1)->click();
  EXPECT_EQ(settings.sendKey(), SendKeyType::cmdEnter);
  EXPECT_EQ(tab.sendKey()->button(1)->text(), QStringLiteral("Ctrl+Enter"));

  // A change made elsewhere shows at once.
  settings.setAutoSend(false);
  // These writes go straight to the settings, not through the tab; after the pump the tab shows
  // both.
  settings.setSelectedLanguage("ko");
  pumpPosted();
  EXPECT_FALSE(tab.autoSendRows()->isVisible());
  EXPECT_EQ(tab.speakingLanguage()->currentText(), QStringLiteral("한국어"));

  // The key column fits the longest combination and all descriptions start together.
  auto keys = tab.shortcutKeyLabels();
  // Six shortcut rows share one key-column width of at least 150 px that fits every key text, so
  // all descriptions start at the same x.
  ASSERT_EQ(keys.size(), 6);
  for (auto* k : keys) {
    EXPECT_EQ(k->width(), keys.front()->width());
    EXPECT_GE(k->width(), 150);
    EXPECT_GE(k->width(), k->fontMetrics().horizontalAdvance(k->text()));
  }

  // With both capabilities false, the text-while-speaking option is absent and only two permission
  // rows are built.
  GeneralTab without(settings, Defaults::standard(), PlatformCapabilities{false, false});
  EXPECT_FALSE(without.showsTextWhileSpeaking());
  EXPECT_EQ(without.permissions()->rowWidgets().size(), 2);
}

// Permission statuses are probed again when any app is activated and when the settings window
// itself is activated; the open-settings button appears only when the probes report a settings
// page.
TEST_F(SettingsWindowTest, PermissionRowsFollowActivations) {
  language("en");
  probes->microphoneAnswer = PermissionProbes::Authorization::authorized;
  probes->speechAnswer = PermissionProbes::Authorization::notDetermined;
  probes->accessibility = false;
  controller().show();
  pumpPosted();
  auto* general = dynamic_cast<GeneralTab*>(root().pageView());
  ASSERT_TRUE(general);
  // Reads each row's "permissionStatus" label in row order: microphone, speech, then
  // accessibility, going by the expected vectors.
  auto statuses = [&] {
    std::vector<std::string> out;
    for (QWidget* row : general->permissions()->rowWidgets())
      out.push_back(row->findChild<QLabel*>("permissionStatus")->text().toStdString());
    return out;
  };
  EXPECT_EQ(statuses(), (std::vector<std::string>{"Granted", "Not determined", "Denied"}));
  EXPECT_FALSE(general->findChild<QWidget*>("openSystemSettings")) << "no settings page on this desktop";

  probes->accessibility = true;
  // Activating another app makes the page probe again, so the accessibility row turns Granted.
  workspace->simulateActivation(RunningApplication{4242, "org.example.Other", "other", 9});
  pumpPosted();
  EXPECT_EQ(statuses(), (std::vector<std::string>{"Granted", "Not determined", "Granted"}));

  // Our own window's activation refreshes too.
  probes->microphoneAnswer = PermissionProbes::Authorization::denied;
  probes->settingsOpen = true;
  // A WindowActivate sent to the settings window itself also triggers a probe, which picks up the
  // denied microphone and the now-available settings page.
  QEvent activate(QEvent::WindowActivate);
  QCoreApplication::sendEvent(controller().window(), &activate);
  pumpPosted();
  EXPECT_EQ(statuses().front(), "Denied");
  auto* open = general->findChild<QPushButton*>("openSystemSettings");
  ASSERT_TRUE(open);
  open->click();
  // One click opens exactly one address through the probes.
  EXPECT_EQ(probes->openedAddresses().size(), 1u);
}

// Each page badge's symbol and the other names the window uses must draw visible ink and differ
// from every other symbol, apart from the listed pairs.
TEST_F(SettingsWindowTest, EverySymbolTheWindowNamesDrawsItsOwnShape) {
  std::vector<std::string> names;
  for (SettingsPage page : allCases<SettingsPage>()) names.emplace_back(badge(page).symbol);
  for (const char* n : {"globe", "text.bubble", "gear", "keyboard", "lock.shield", "checkmark.circle.fill",
                        "xmark.circle.fill", "text.book.closed", "text.badge.plus", "app.badge"})
    names.emplace_back(n);
  std::vector<QImage> drawn;
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    // Converting to ARGB32 makes qAlpha read the real coverage whatever format the pixmap came in.
    QImage image = Symbol::pixmap(name, 22, Qt::black).toImage().convertToFormat(QImage::Format_ARGB32);
    int inked = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) inked += qAlpha(image.pixel(x, y)) > 128;
    // More than 12 inked pixels means a shape was drawn; fewer than 22·22·9/10 = 435 (integer
    // division) means it is not a filled square.
    EXPECT_GT(inked, 12);
    EXPECT_LT(inked, 22 * 22 * 9 / 10);
    drawn.push_back(image);
  }
  // Pairs that share a shape on purpose; every other pair differs.
  auto shared = [](const std::string& a, const std::string& b) {
    auto same = [&](const char* x, const char* y) { return (a == x && b == y) || (a == y && b == x); };
    return same("gearshape", "gear") || same("character.book.closed", "text.book.closed") ||
           same("lock.fill", "lock.shield");
  };
  // Compares every unordered pair once, j > i, and skips the shared pairs.
  for (size_t i = 0; i < names.size(); ++i) {
    for (size_t j = i + 1; j < names.size(); ++j) {
      if (shared(names[i], names[j])) continue;
      EXPECT_NE(drawn[i], drawn[j]) << names[i] << " / " << names[j];
    }
  }
}

// Each page in both languages is shown at 920 × 640 and saved as settings-<page>-<lang>.png, then
// checked for drawn content; General is also captured under a dark palette.
TEST_F(SettingsWindowTest, ScreenshotsOfEveryPage) {
  // The directory comes from a build-time definition and is created if it is missing.
  fs::path dir = SAYLOOM_SCREENSHOT_DIR;
  fs::create_directories(dir);
  for (const char* lang : {"en", "zh"}) {
    SCOPED_TRACE(lang);
    language(lang);
    for (SettingsPage page : allCases<SettingsPage>()) {
      SCOPED_TRACE(std::string(toString(page)));
      controller().show(page);
      pumpPosted();
      ASSERT_EQ(controller().window()->size(), QSize(920, 640));
      QImage shot = controller().window()->grab().toImage();
      fs::path file = dir / ("settings-" + std::string(toString(page)) + "-" + lang + ".png");
      ASSERT_TRUE(shot.save(QString::fromStdString(file.string())));
      // Against the sidebar's plain ground: the page, badges and titles drew.
      EXPECT_GT(inkPixels(shot, shot.pixel(5, shot.height() - 5)), shot.width() * shot.height() / 100)
          << "the window looks blank";
      QImage title = root().detailTitle()->grab().toImage();
      // The title's top-left pixel serves as its background; over 50 differing pixels means text
      // drew.
      EXPECT_GT(inkPixels(title, title.pixel(0, 0)), 50) << "the page title drew nothing";
    }
    QFont sidebarFont = root().sidebar()->font();
    // Two different CJK glyphs in the sidebar font must both carry ink and differ, which fails
    // when every character falls back to the same box.
    QImage tong = glyph(QStringLiteral("通"), sidebarFont);
    QImage yu = glyph(QStringLiteral("语"), sidebarFont);
    EXPECT_GT(inkPixels(tong, qRgb(255, 255, 255)), 20);
    EXPECT_NE(tong, yu) << "Chinese characters render as boxes";
  }
  // General in the dark: a desktop in dark appearance from the start.
  language("en");
  // The window is dropped so the next show() builds it under the dark application palette from the
  // start, not through a later change.
  controller().resetForTesting();
  QApplication::setPalette(darkPalette());
  controller().show(SettingsPage::general);
  pumpPosted();
  EXPECT_TRUE(root().backdrop()->isDark());
  QImage dark = controller().window()->grab().toImage();
  ASSERT_TRUE(dark.save(QString::fromStdString((dir / "settings-general-dark-en.png").string())));
  EXPECT_LT(meanLuminance(root().backdrop()->grab().toImage()), 0.3);
  // The dark grab's reference pixel lies near the bottom-right, inside the page area rather than
  // the sidebar, and again more than 1% of pixels must differ from it.
  EXPECT_GT(inkPixels(dark, dark.pixel(dark.width() - 30, dark.height() - 5)), dark.width() * dark.height() / 100);
}

}  // namespace
}  // namespace sayloom
