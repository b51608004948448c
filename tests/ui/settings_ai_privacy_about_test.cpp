// The "Your AI (MCP)", Privacy & Data and About pages offscreen: the access
// key never in any text, tooltip or accessible text of the page until Show,
// Copy onto the real Qt clipboard with its concealment markers, the red
// lines, the consent rows as the settings and answers change, the About
// card's version, and screenshots of the three pages in both languages
// (build/screenshots).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/AIConsentPrompter.h"
#include "core/AppSettings.h"
#include "core/BuildVersion.h"
#include "core/SettingsHooks.h"
#include "mcp/MCPServer.h"
#include "platform/desktop/PermissionProbes.h"
#include "platform/desktop/UrlOpener.h"
#include "platform/desktop/Workspace.h"
#include "platform/qt/QtMainQueue.h"
#include "platform/qt/QtPasteboard.h"
#include "platform/store/Defaults.h"
#include "settings/SettingsNavigation.h"
#include "support/OffscreenQt.h"
#include "support/QtPixels.h"
#include "support/QtPump.h"
#include "support/TempHome.h"
#include "support/TestSupport.h"
#include "support/platform/FakePermissionProbes.h"
#include "support/platform/FakeSecureStore.h"
#include "support/platform/FakeUrlOpener.h"
#include "support/platform/FakeWorkspace.h"
#include "ui/consent/AIConsentRowsView.h"
#include "ui/settings/AIAccessSection.h"
#include "ui/settings/AboutSection.h"
#include "ui/settings/PrivacySection.h"
#include "ui/settings/SettingsRootView.h"
#include "ui/settings/SettingsWindowController.h"
#include "ui/settings/Symbol.h"

namespace sayloom {
namespace {

namespace fs = std::filesystem;
using AIConsent::Role;
using test::glyph;
using test::inkPixels;
using test::pumpPosted;
using test::pumpUntil;

// A key whose hidden part is easy to search for.
const std::string kFakeKey = "sl_" + std::string(30, 'a') + "0123456789abcdef0123456789ab" + "c0de42";

// Every text the page offers to eyes or assistive technology.
std::vector<std::string> textsOf(QWidget* root) {
  // Start with the root itself, because findChildren returns only descendants and the page's own
  // tooltip or accessible name would otherwise go unchecked.
  std::vector<QWidget*> widgets = {root};
  for (QWidget* w : root->findChildren<QWidget*>()) widgets.push_back(w);
  std::vector<std::string> out;
  // Empty strings are skipped, so the list holds only texts a widget actually offers.
  auto add = [&](const QString& s) {
    if (!s.isEmpty()) out.push_back(s.toStdString());
  };
  for (QWidget* w : widgets) {
    add(w->toolTip());
    add(w->whatsThis());
    add(w->accessibleName());
    add(w->accessibleDescription());
    add(w->windowTitle());
    // QWidget has no common text property, so labels and buttons are cast to read the visible text
    // they draw.
    if (auto* label = qobject_cast<QLabel*>(w)) add(label->text());
    if (auto* button = qobject_cast<QAbstractButton*>(w)) add(button->text());
    // The accessible interface can report texts of its own, such as a label's Value, that differ
    // from the widget's properties. All four kinds are read so nothing a screen reader could speak
    // escapes the search. The call can return null when a widget has no interface.
    if (QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w)) {
      for (auto kind : {QAccessible::Name, QAccessible::Description, QAccessible::Value, QAccessible::Help})
        add(a->text(kind));
    }
  }
  return out;
}

// Substring search, so a run of the key inside a longer command or sentence still counts as a
// match.
bool anyHolds(const std::vector<std::string>& texts, const std::string& needle) {
  for (const auto& t : texts)
    if (t.find(needle) != std::string::npos) return true;
  return false;
}

class InfoPagesTest : public ::testing::Test {
 protected:
  // The application must exist before any Qt object, so it comes first. The key cache and shared
  // settings are then reset, so a key or a setting left by an earlier test cannot leak in.
  InfoPagesTest() {
    test::application();
    // Members are built before this body runs, so the queue is an optional that gets filled only
    // here, after test::application() has made the QApplication.
    queue.emplace(std::make_shared<QtMainQueue>());
    MCPServer::resetAccessKeyCacheForTesting();
    AppSettings::resetSharedForTesting();
    SettingsNavigation::resetSharedForTesting();
    language("en");
  }
  // Tear-down order matters. The controller's window goes first, and the pump runs its posted
  // deletions. The settings hook is dropped before the server, because the hook's lambda calls
  // server->applySettings() and would otherwise reach a destroyed server.
  ~InfoPagesTest() override {
    SettingsWindowController::shared().resetForTesting();
    pumpPosted();
    SettingsHooks::mcpServerApplySettings.reset();
    server.reset();
    MCPServer::resetAccessKeyCacheForTesting();
    AppSettings::resetSharedForTesting();
    // Clearing the version lets a later About test start with none set, which it needs to see the
    // dash.
    QCoreApplication::setApplicationVersion(QString());
  }

  // The language is read through a posted notification, so the pump makes the switch take effect
  // before the caller builds or checks anything.
  static void language(const char* value) {
    Defaults::standard().setString("interfaceLanguage", value);
    pumpPosted();
  }
  void startServer() {
    MCPServer::Options options;
    options.port = 0;
    server = std::make_unique<MCPServer>(options);
    // Routes settings changes made on the page, such as turning access off, to this test's server.
    SettingsHooks::mcpServerApplySettings.set([this] { server->applySettings(); });
  }

  test::TempHome home;
  test::Installed<SecureStore, FakeSecureStore> keys;
  test::Installed<PermissionProbes, FakePermissionProbes> probes;
  test::Installed<Workspace, FakeWorkspace> workspace;
  test::Installed<UrlOpener, FakeUrlOpener> opener;
  std::optional<test::Installed<MainQueue, QtMainQueue>> queue;
  std::unique_ptr<MCPServer> server;
};

TEST_F(InfoPagesTest, TheKeyStaysOutOfEveryTextUntilShowAndCopyMarksItConcealed) {
  // The key must be stored before the server starts, so the server's command is built from this
  // known key.
  keys->put(MCPServer::kKeyAccount, kFakeKey);
  startServer();
  AppSettings::shared().setMcpEnabled(true);
  auto clipboard = std::make_shared<QtPasteboard>();
  AIAccessSection section(AppSettings::shared(), *server, clipboard);
  section.resize(640, 480);
  section.show();
  pumpPosted();
  // The model yields a command only when a server exists and access is enabled. Both are set up
  // above.
  ASSERT_TRUE(section.model().command());
  const std::string command = *section.model().command();
  ASSERT_NE(command.find(kFakeKey), std::string::npos);
  // Drops the three-character prefix and the last four characters, which the mask leaves visible.
  // The key is 3 + 30 + 28 + 6 = 67 characters, so 60 characters starting at index 3 must never
  // appear; only "sl_" and "de42" may.
  const std::string hidden = kFakeKey.substr(3, kFakeKey.size() - 3 - 4);

  auto texts = textsOf(&section);
  EXPECT_FALSE(anyHolds(texts, hidden)) << "the key's hidden digits reached a text";
  EXPECT_TRUE(section.commandLabel()->isVisible());
  EXPECT_EQ(section.commandLabel()->text().toStdString(), AIAccessSectionModel::masked(command));
  // The closing quote is part of the expected text, so the key must end the command, inside
  // quotes.
  EXPECT_TRUE(section.commandLabel()->text().endsWith(QStringLiteral("sl_••••••••de42\"")));
  EXPECT_EQ(section.newKeyButton()->toolTip(), "Disconnects every AI client set up with the old key");
  EXPECT_FALSE(section.unreadableLabel()->isVisible());

  // Show puts the full command into a text, and a second click must take it out again.
  section.revealButton()->click();
  pumpPosted();
  EXPECT_EQ(section.revealButton()->text(), "Hide");
  EXPECT_TRUE(anyHolds(textsOf(&section), command));
  section.revealButton()->click();
  pumpPosted();
  EXPECT_EQ(section.revealButton()->text(), "Show");
  EXPECT_FALSE(anyHolds(textsOf(&section), hidden));

  // The clipboard gets other text first, so the later check proves that Copy wrote the command
  // rather than that some earlier content was left over.
  QApplication::clipboard()->setText(QStringLiteral("earlier"));
  EXPECT_EQ(section.copyButton()->text(), "Copy Command");
  section.copyButton()->click();
  pumpPosted();
  EXPECT_EQ(section.copyButton()->text(), "Copied");
  const QMimeData* copied = QApplication::clipboard()->mimeData();
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->text().toStdString(), command);
  // Besides plain text, the copy carries the app's concealed type and the desktop password-manager
  // hint. Clipboard history tools that honour these formats can then leave the command out.
  EXPECT_TRUE(copied->hasFormat(QString::fromLatin1(Pasteboard::concealedType)));
  EXPECT_EQ(copied->data(QStringLiteral("x-kde-passwordManagerHint")), "secret");
  EXPECT_FALSE(anyHolds(textsOf(&section), hidden)) << "copying shows nothing more";

  // New Key: a different masked command, Copy again; off hides everything below the description.
  section.newKeyButton()->click();
  // A new key replaces the stored one, so the command no longer holds kFakeKey and the Copy label
  // goes back to its idle text.
  pumpPosted();
  EXPECT_EQ(section.copyButton()->text(), "Copy Command");
  EXPECT_EQ(section.model().command()->find(kFakeKey), std::string::npos);
  // Allow-control is clicked before access is switched off, to show that the choice is kept in
  // settings even when its rows are hidden.
  section.allowControlBox()->click();
  section.enableBox()->click();
  pumpPosted();
  EXPECT_FALSE(section.enableBox()->isChecked());
  EXPECT_FALSE(section.serverRows()->isVisible());
  EXPECT_TRUE(section.descriptionLabel()->isVisible());
  EXPECT_TRUE(AppSettings::shared().mcpAllowControl());
}

TEST_F(InfoPagesTest, RedLinesForAnUnreadableKeyAndARefusedNewKey) {
  // The stored value is not valid text, so the server cannot read a key. The page must then show
  // the red line, hide the command and disable Copy.
  keys->put(MCPServer::kKeyAccount, "\xff not text");
  startServer();
  AppSettings::shared().setMcpEnabled(true);
  // The language is set before the section is built, so every text checked below is the Chinese
  // wording.
  language("zh");
  AIAccessSection section(AppSettings::shared(), *server, std::make_shared<QtPasteboard>());
  section.show();
  pumpPosted();
  EXPECT_TRUE(section.unreadableLabel()->isVisible());
  EXPECT_EQ(section.unreadableLabel()->text(),
            "密钥环里读不到密钥。点「换新密钥」生成一个；用旧密钥接上的 AI 要换新命令。");
  EXPECT_FALSE(section.commandLabel()->isVisible());
  EXPECT_FALSE(section.copyButton()->isEnabled());
  EXPECT_EQ(section.copyButton()->text(), "复制命令");
  EXPECT_EQ(section.revealButton()->text(), "显示");

  // Making a new key repairs the store, so the unreadable line goes and Copy becomes usable.
  section.newKeyButton()->click();
  pumpPosted();
  EXPECT_FALSE(section.unreadableLabel()->isVisible());
  EXPECT_TRUE(section.copyButton()->isEnabled());
  // Kept so the check after a refused store can prove that the command did not change.
  std::string before = *section.model().command();

  // Every later write to this account fails, so the next New Key cannot be saved and the old key
  // must stay in use.
  keys->failAccount(MCPServer::kKeyAccount);
  section.newKeyButton()->click();
  pumpPosted();
  EXPECT_TRUE(section.storeFailedLabel()->isVisible());
  EXPECT_EQ(section.storeFailedLabel()->text(), "新密钥没能存进密钥环，旧密钥仍然有效。请再点一次「换新密钥」。");
  EXPECT_EQ(*section.model().command(), before);
}

TEST_F(InfoPagesTest, PrivacyRowsFollowSettingsAndAnswers) {
  // The prompter holds the open consent question; current() is empty until a switch asks.
  AIConsentPrompter prompter;
  auto& settings = AppSettings::shared();
  // On-device speech with text processing off means nothing leaves the computer, which is the
  // first state checked.
  settings.setSttEngineType(STTEngineType::apple);
  settings.setLlmEnabled(false);
  PrivacySection section(settings, prompter);
  section.resize(640, 480);
  section.show();
  pumpPosted();
  // Nothing goes out: the line and the link, no footnote.
  EXPECT_TRUE(section.nothingLeavesLabel()->isVisible());
  EXPECT_FALSE(section.rows()->isVisible());
  EXPECT_FALSE(section.footnoteLabel()->isVisible());
  EXPECT_TRUE(section.policyLink()->isVisible());

  // Speech to a server on this computer: no rows, but the footnote.
  settings.setSttEngineType(STTEngineType::cloud);
  // A loopback endpoint counts as this computer, so no consent rows appear, only the footnote.
  settings.setSttEndpoint("http://127.0.0.1:9000/v1/audio/transcriptions");
  // Settings changes reach the page through posted updates, so the test waits for the result
  // instead of checking at once.
  ASSERT_TRUE(pumpUntil([&] { return section.footnoteLabel()->isVisible(); }));
  EXPECT_FALSE(section.nothingLeavesLabel()->isVisible());
  EXPECT_TRUE(section.rows()->items().empty());

  // One service for speech and text, allowed for speech only: partial and off.
  ASSERT_TRUE(AIConsent::record("api.groq.com", true, {Role::speech}));
  settings.setSttEndpoint("https://api.groq.com/openai/v1/audio/transcriptions");
  settings.setLlmEnabled(true);
  settings.setLlmBaseURL("https://api.groq.com/openai/v1");
  // One host serves both speech and text, so the two uses merge into one row.
  ASSERT_TRUE(pumpUntil([&] { return section.rows()->items().size() == 1; }));
  EXPECT_EQ(section.rows()->statusAt(0)->text(), "api.groq.com · only speech allowed");
  // The switch shows on only when every role the host serves is allowed.
  EXPECT_FALSE(section.rows()->switchAt(0)->isChecked());

  // Checking asks and stays off until allowed; unchecking refuses at once.
  section.rows()->switchAt(0)->click();
  pumpPosted();
  ASSERT_TRUE(prompter.current());
  EXPECT_EQ(prompter.current()->provider.host, "api.groq.com");
  EXPECT_FALSE(section.rows()->switchAt(0)->isChecked());
  // A yes grants the remaining role, and the switch turns on once the page catches up.
  prompter.answer(true);
  ASSERT_TRUE(pumpUntil([&] { return section.rows()->switchAt(0)->isChecked(); }));
  // Unchecking needs no question; the status text switches straight to the refused wording.
  section.rows()->switchAt(0)->click();
  ASSERT_TRUE(pumpUntil(
      [&] { return section.rows()->statusAt(0)->text() == "api.groq.com · not allowed — on-device only"; }));
  EXPECT_FALSE(section.rows()->switchAt(0)->isChecked());

  // The link goes through the fake opener, which records the address. The English page opens the
  // English policy.
  section.policyLink()->click();
  EXPECT_EQ(opener->opened(), std::vector<std::string>{"https://corvane.com/en/sayloom/privacy"});
}

TEST_F(InfoPagesTest, AboutShowsTheApplicationsVersionOrADash) {
  // No application version is set (the fixture clears it), so the label falls back to a dash.
  AboutSection none;
  EXPECT_EQ(none.versionLabel()->text(), "Version —");
  // As the program sets it at start-up.
  QCoreApplication::setApplicationVersion(
      QString::fromUtf8(BuildVersion::version.data(), static_cast<qsizetype>(BuildVersion::version.size())));
  AboutSection about;
  // SAYLOOM_TEST_VERSION comes from the build, so the label must show exactly the version the
  // program was built with.
  EXPECT_EQ(about.versionLabel()->text().toStdString(), "Version " + std::string(SAYLOOM_TEST_VERSION));
  EXPECT_EQ(about.nameLabel()->text(), "Sayloom");
  EXPECT_EQ(about.mottoLabel()->text(), "Speak, and it's written.");
  EXPECT_EQ(about.websiteLink()->text(), "corvane.com");
  about.websiteLink()->click();
  EXPECT_EQ(opener->opened(), std::vector<std::string>{"https://corvane.com/"});
}

TEST_F(InfoPagesTest, ThePrivacySymbolIsAHandNotTheFallbackDot) {
  auto draw = [](const char* name) {
    // ARGB32 makes qAlpha read each pixel's own alpha, whatever format the pixmap had.
    return Symbol::pixmap(name, 22, Qt::black).toImage().convertToFormat(QImage::Format_ARGB32);
  };
  QImage hand = draw("hand.raised");
  int inked = 0;
  for (int y = 0; y < hand.height(); ++y)
    for (int x = 0; x < hand.width(); ++x) inked += qAlpha(hand.pixel(x, y)) > 128;
  // More than 12 inked pixels at 22 pixels means a real shape was drawn. Differing from an unknown
  // name's image shows it is not the fallback.
  EXPECT_GT(inked, 12);
  EXPECT_NE(hand, draw("no.such.symbol"));
}

TEST_F(InfoPagesTest, ScreenshotsOfTheThreePages) {
  // SAYLOOM_SCREENSHOT_DIR comes from the build. create_directories does nothing if the folder
  // already exists.
  fs::path dir = SAYLOOM_SCREENSHOT_DIR;
  fs::create_directories(dir);
  keys->put(MCPServer::kKeyAccount, kFakeKey);
  // The shared server is not started: the page only builds its command.
  AppSettings::shared().setMcpEnabled(true);
  // Speech and text point at different hosts, so the privacy page has outside services to list in
  // the pictures.
  AppSettings::shared().setSttEngineType(STTEngineType::cloud);
  AppSettings::shared().setSttEndpoint("https://api.groq.com/openai/v1/audio/transcriptions");
  AppSettings::shared().setLlmEnabled(true);
  AppSettings::shared().setLlmBaseURL("https://api.openai.com/v1");
  QCoreApplication::setApplicationVersion(
      QString::fromUtf8(BuildVersion::version.data(), static_cast<qsizetype>(BuildVersion::version.size())));
  const std::string hidden = kFakeKey.substr(3, kFakeKey.size() - 3 - 4);
  auto& controller = SettingsWindowController::shared();
  // The same shared window is reused for both languages. Each language switch goes through
  // language(), so the pages are rebuilt in that language.
  for (const char* lang : {"en", "zh"}) {
    SCOPED_TRACE(lang);
    language(lang);
    for (SettingsPage page : {SettingsPage::ai, SettingsPage::privacy, SettingsPage::about}) {
      SCOPED_TRACE(std::string(toString(page)));
      controller.show(page);
      pumpPosted();
      QWidget* window = controller.window();
      // The controller opens the window at 920 by 640, so the pictures from different runs line
      // up.
      ASSERT_EQ(window->size(), QSize(920, 640));
      QImage shot = window->grab().toImage();
      fs::path file = dir / ("settings-page-" + std::string(toString(page)) + "-" + lang + ".png");
      ASSERT_TRUE(shot.save(QString::fromStdString(file.string())));
      // Background is taken from near the bottom-left corner. More than 1% of pixels must differ
      // from it; at 920 by 640 that is over 5888 pixels.
      EXPECT_GT(inkPixels(shot, shot.pixel(5, shot.height() - 5)), shot.width() * shot.height() / 100)
          << "the window looks blank";
      // The whole window is searched, not just the AI section, so no other page or chrome shows
      // the key either.
      EXPECT_FALSE(anyHolds(textsOf(window), hidden)) << "the key's hidden digits reached a text";
      if (page == SettingsPage::ai) {
        auto* section = window->findChild<AIAccessSection*>();
        ASSERT_TRUE(section);
        ASSERT_TRUE(section->commandLabel()->isVisible());
        EXPECT_TRUE(section->commandLabel()->text().contains(QStringLiteral("sl_••••••••de42")));
      }
    }
    // Uses the About motto's real font. If that font lacked Chinese glyphs, both characters would
    // come out as the same box.
    QFont font = controller.window()->findChild<AboutSection*>()->mottoLabel()->font();
    QImage yan = glyph(QStringLiteral("言"), font);
    QImage wen = glyph(QStringLiteral("文"), font);
    // More than 20 non-white pixels means something is drawn, and the two images must differ.
    EXPECT_GT(inkPixels(yan, qRgb(255, 255, 255)), 20);
    EXPECT_NE(yan, wen) << "Chinese characters render as boxes";
  }
}

}  // namespace
}  // namespace sayloom
