// The engine pages as widgets, offscreen: what each engine state shows, the
// Cleanup page's rows, the key-transfer dialog and links, a running test
// that never holds up the event loop, keys that never appear in the clear,
// and screenshots in both languages (build/screenshots).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/AIConsentPrompter.h"
#include "core/LLMProvider.h"
#include "platform/desktop/PermissionProbes.h"
#include "platform/desktop/Workspace.h"
#include "platform/qt/QtMainQueue.h"
#include "platform/store/Defaults.h"
#include "settings/SettingsNavigation.h"
#include "support/ChatCompletionsServer.h"
#include "support/LoopbackServer.h"
#include "support/OffscreenQt.h"
#include "support/QtPixels.h"
#include "support/QtPump.h"
#include "support/SchedulerTimes.h"
#include "support/TempHome.h"
#include "support/TestSupport.h"
#include "support/platform/FakePermissionProbes.h"
#include "support/platform/FakeSecureStore.h"
#include "support/platform/FakeUrlOpener.h"
#include "support/platform/FakeWorkspace.h"
#include "ui/keytransfer/KeyTransferDialog.h"
#include "ui/settings/EngineTab.h"
#include "ui/settings/GlassGroupBox.h"
#include "ui/settings/LabeledField.h"
#include "ui/settings/SettingsControls.h"
#include "ui/settings/SettingsRootView.h"
#include "ui/settings/SettingsWindowController.h"
#include "ui/settings/Symbol.h"

namespace sayloom {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::application;
using test::pumpPosted;
using test::glyph;
using test::inkPixels;
using Model = EngineTabModel;

// The values written into the settings. The screenshot test fails if kSecret appears in any
// visible text.
const std::string kAccount = "0123456789abcdef0123456789abcdef";
const std::string kSecret = "sk-SECRET-4f9a2c";

// Shown on screen means visible up to the page (hidden parents hide it).
bool shown(const QWidget* w, const QWidget* page) {
  // Walks from w up to, but not including, page; any hidden widget on the way means w is not
  // shown. A null w, or w equal to page, counts as shown, and widgets above page are never
  // checked.
  for (; w && w != page; w = w->parentWidget()) {
    if (w->isHidden()) return false;
  }
  return true;
}

// Every text and accessible name the page shows; entries as displayed.
std::vector<std::string> visibleTexts(QWidget* root) {
  // displayText is used because, for a password field, it is the mask rather than the stored text.
  // Empty strings are skipped.
  std::vector<std::string> out;
  auto add = [&](const QString& s) {
    if (!s.isEmpty()) out.push_back(s.toStdString());
  };
  // findChildren is recursive, so every descendant is scanned, but root's own texts are not.
  for (QWidget* w : root->findChildren<QWidget*>()) {
    add(w->accessibleName());
    add(w->accessibleDescription());
    add(w->toolTip());
    add(w->windowTitle());
    if (auto* l = qobject_cast<QLabel*>(w)) add(l->text());
    if (auto* b = qobject_cast<QAbstractButton*>(w)) add(b->text());
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
      add(e->displayText());
      add(e->placeholderText());
    }
  }
  return out;
}

void expectNoSecret(QWidget* root, const std::string& secret) {
  // Each visible text that contains the secret fails the test with that text printed.
  for (const auto& text : visibleTexts(root)) EXPECT_EQ(text.find(secret), std::string::npos) << text;
}

class EngineTabTest : public ::testing::Test {
 protected:
  EngineTabTest() {
    application();
    // The queue is emplaced in the constructor body, so it is built only after application() has
    // run.
    queue.emplace(std::make_shared<QtMainQueue>());
    // Shared settings and navigation are reset, so no state carries over from an earlier test;
    // English is the starting language.
    AppSettings::resetSharedForTesting();
    SettingsNavigation::resetSharedForTesting();
    Defaults::standard().setString("interfaceLanguage", "en");
  }
  ~EngineTabTest() override {
    // The tab is destroyed first, then the shared settings window is reset and posted work is
    // drained; only after that are the shared settings reset.
    tab.reset();
    SettingsWindowController::shared().resetForTesting();
    pumpPosted();
    AppSettings::resetSharedForTesting();
  }

  EngineTab& make(Model::Part part, Duration probeTimeout = Duration(10)) {
    // Cloudflare setup requests are not run. Their completions are stored in setup, so a test can
    // finish one later with any result.
    Model::Services services{prompter, [this](CloudflareSetupSession::Completion c) { setup.push_back(std::move(c)); },
                             Clock::shared(), opener, probeTimeout};
    tab = std::make_unique<EngineTab>(part, settings(), services);
    tab->resize(872, 640);
    tab->show();
    pumpPosted();
    return *tab;
  }
  static AppSettings& settings() { return AppSettings::shared(); }
  // Switches speech to the cloud engine at the given endpoint and lets the tab render the change.
  void onServer(const std::string& endpoint) {
    settings().setSttEngineType(STTEngineType::cloud);
    settings().setSttEndpoint(endpoint);
    pumpPosted();
  }
  // Returns the index of the one shown check mark, or -1 if none is shown. A second shown mark
  // fails the test, and the last index wins.
  int checkedRow() {
    int found = -1;
    for (size_t i = 0; i < tab->checkmarks().size(); ++i) {
      if (shown(tab->checkmarks()[i], tab.get())) {
        EXPECT_EQ(found, -1) << "two check marks";
        found = static_cast<int>(i);
      }
    }
    return found;
  }

  test::TempHome home;
  test::Installed<SecureStore, FakeSecureStore> keys;
  test::Installed<PermissionProbes, FakePermissionProbes> probes;
  test::Installed<Workspace, FakeWorkspace> workspace;
  std::optional<test::Installed<MainQueue, QtMainQueue>> queue;
  AIConsentPrompter prompter;
  // Records the URLs the page opens through its services.
  std::shared_ptr<FakeUrlOpener> opener = std::make_shared<FakeUrlOpener>();
  std::vector<CloudflareSetupSession::Completion> setup;
  std::unique_ptr<EngineTab> tab;
};

TEST_F(EngineTabTest, SpeechPageFollowsTheEngineChoice) {
  EngineTab& page = make(Model::Part::speech);
  // Rows: device, Groq, Cloudflare, OpenAI, tailnet, custom.
  ASSERT_EQ(page.engineButtons().size(), 6u);
  // On a fresh settings store the device row is checked, the server group is hidden and Send Keys
  // is shown.
  EXPECT_EQ(checkedRow(), 0);
  EXPECT_FALSE(shown(page.serverGroup(), &page));
  EXPECT_TRUE(shown(page.sendKeysButton(), &page));

  page.engineButtons()[5]->click();  // Custom
  pumpPosted();
  EXPECT_EQ(checkedRow(), 5);
  EXPECT_TRUE(shown(page.serverGroup(), &page));
  EXPECT_EQ(page.serverGroup()->titleLabel()->text(), "Custom Server");
  EXPECT_TRUE(shown(page.serverFields(), &page));
  EXPECT_EQ(page.endpointField()->entry()->placeholderText(), "https://stt.example.com/v1/audio/transcriptions");
  EXPECT_FALSE(page.speechTest().button->isEnabled()) << "no endpoint yet";

  // Typing a preset's address selects it on the next render.
  page.endpointField()->entry()->setText(QString::fromStdString(ServicePreset::groq().sttEndpoint));
  // setText does not emit textEdited, so the signal is emitted by hand, as typing would emit it.
  emit page.endpointField()->entry()->textEdited(page.endpointField()->entry()->text());
  pumpPosted();
  EXPECT_EQ(checkedRow(), 1);
  EXPECT_EQ(page.serverGroup()->titleLabel()->text(), "Connection");
  EXPECT_FALSE(shown(page.serverFields(), &page));
  EXPECT_TRUE(shown(page.presetKeyRow(), &page));
  EXPECT_EQ(page.presetKeyField()->entry()->placeholderText(), "Paste your Groq (free tier) key");
  // Activating the key link goes through the UrlOpener, which must have recorded exactly the
  // preset's key URL.
  emit page.presetKeyLink()->linkActivated(QString::fromStdString(*ServicePreset::groq().keyURL));
  EXPECT_EQ(opener->opened(), std::vector<std::string>{*ServicePreset::groq().keyURL});

  // A key with a trailing newline (pasted) is stored trimmed.
  emit page.presetKeyField()->entry()->textEdited(QString::fromStdString(kSecret + "\n"));
  pumpPosted();
  EXPECT_EQ(keys->stored("presetKey.groq"), kSecret);
  // The stored key stays masked in its field.
  EXPECT_EQ(page.presetKeyField()->entry()->echoMode(), QLineEdit::Password);

  page.engineButtons()[2]->click();  // Cloudflare
  pumpPosted();
  EXPECT_EQ(checkedRow(), 2);
  EXPECT_TRUE(shown(page.sendKeysButton(), &page)) << "in every state";
  // Index 0 is the block shown for the Cloudflare engine; the backup test uses index 1.
  CloudflareSetupBlock* block = page.cloudflareBlocks()[0];
  EXPECT_TRUE(shown(block, &page));
  EXPECT_TRUE(shown(block->setupButton(), &page));
  EXPECT_FALSE(shown(block->fields(), &page)) << "collapsed at first";
  EXPECT_FALSE(shown(page.backupSection(), &page));
  EXPECT_FALSE(shown(page.presetKeyRow(), &page));

  block->setupButton()->click();
  ASSERT_EQ(setup.size(), 1u);
  setup[0](std::nullopt);  // cancelled: nothing changes
  pumpPosted();
  EXPECT_EQ(checkedRow(), 2);
  EXPECT_TRUE(shown(block->setupButton(), &page));

  // Pasting the app's own Worker address turns the block into the connected text.
  block->disclosure()->click();
  pumpPosted();
  EXPECT_TRUE(shown(block->accountField(), &page));
  block->accountField()->setText("https://sayloom-ai.someone.workers.dev");
  emit block->accountField()->textEdited(block->accountField()->text());
  pumpPosted();
  EXPECT_TRUE(shown(block->connectedText(), &page));
  EXPECT_EQ(block->connectedText()->text(), "Cloudflare connected: sayloom-ai.someone.workers.dev");
  EXPECT_FALSE(shown(block->setupButton(), &page));
}

TEST_F(EngineTabTest, BackupSectionAndLastErrorRow) {
  EngineTab& page = make(Model::Part::speech);
  // A custom server offers the backup toggle. Enabling it without Cloudflare shows the second
  // Cloudflare block and a caption that asks for setup.
  onServer("https://stt.mine.test/v1/audio/transcriptions");
  EXPECT_TRUE(shown(page.backupToggle(), &page));
  EXPECT_FALSE(shown(page.backupCaption(), &page));
  page.backupToggle()->click();
  pumpPosted();
  ASSERT_TRUE(settings().sttBackupEnabled());
  EXPECT_TRUE(shown(page.cloudflareBlocks()[1], &page));
  EXPECT_TRUE(page.backupCaption()->text().startsWith("Needs Cloudflare set up"));
  // Connecting Cloudflare with a token hides that block and switches the caption to the fallback
  // explanation.
  settings().connectCloudflare(kAccount);
  settings().setCloudflareToken("cf-token");
  pumpPosted();
  EXPECT_FALSE(shown(page.cloudflareBlocks()[1], &page));
  EXPECT_TRUE(page.backupCaption()->text().startsWith("If the server hasn't answered"));

  EXPECT_FALSE(shown(page.lastErrorRow(), &page));
  // Posting speechErrorNotification with a message fills the last-error row. Because the error has
  // just happened, its age reads 0s.
  NotificationCenter::shared().post(Model::speechErrorNotification, {{"message", "Server said no"}});
  pumpPosted();
  EXPECT_TRUE(shown(page.lastErrorRow(), &page));
  EXPECT_EQ(page.lastErrorMessage()->text(), "Last error: Server said no");
  EXPECT_EQ(page.lastErrorAge()->text(), "0s ago");
}

TEST_F(EngineTabTest, CleanupPageRowsFollowTheSwitchAndTheProvider) {
  settings().setLlmEnabled(false);
  EngineTab& page = make(Model::Part::cleanup);
  EXPECT_TRUE(shown(page.cleanupSwitch(), &page));
  EXPECT_FALSE(shown(page.cleanupRows(), &page));

  // With an empty base URL, turning cleanup on shows the generic hint and the free-text model
  // field, and the test button stays disabled.
  settings().setLlmBaseURL("");
  page.cleanupSwitch()->click();
  pumpPosted();
  EXPECT_TRUE(shown(page.cleanupRows(), &page));
  EXPECT_TRUE(shown(page.hintText(), &page));
  EXPECT_EQ(page.hintText()->text(), "Or any OpenAI-compatible server below.");
  EXPECT_TRUE(shown(page.cleanupModelField(), &page));
  EXPECT_EQ(page.cleanupModelField()->entry()->placeholderText(), "gpt-4o-mini");
  EXPECT_EQ(page.baseURLField()->entry()->placeholderText(), "https://api.openai.com/v1");
  EXPECT_FALSE(page.cleanupTest().button->isEnabled());
  EXPECT_FALSE(shown(page.serviceButton(), &page));

  page.providerButtons()[1]->click();  // Claude
  pumpPosted();
  // The chosen provider gets a check in its label. Its two-model picker replaces the free-text
  // field, and picking model 1 stores that model's id and enables the test.
  EXPECT_EQ(page.providerButtons()[1]->text(), "✓ Claude");
  EXPECT_TRUE(shown(page.hintLink(), &page));
  EXPECT_EQ(page.hintLink()->accessibleName(), "Get a Claude key");
  ASSERT_TRUE(page.modelPicker());
  EXPECT_TRUE(shown(page.modelPicker(), &page));
  EXPECT_EQ(page.modelPicker()->count(), 2);
  EXPECT_EQ(page.modelPicker()->selected(), 0);
  page.modelPicker()->button(1)->click();
  pumpPosted();
  EXPECT_EQ(settings().llmModel(), LLMProvider::claude().models[1].id);
  EXPECT_FALSE(shown(page.cleanupModelField(), &page));
  EXPECT_TRUE(page.cleanupTest().button->isEnabled());

  page.providerButtons()[2]->click();  // DeepSeek: no model row
  pumpPosted();
  EXPECT_FALSE(shown(page.modelPicker(), &page));
  EXPECT_FALSE(shown(page.cleanupModelField(), &page));

  page.providerButtons()[0]->click();  // Cloudflare, speech on the device: the block shows
  pumpPosted();
  EXPECT_TRUE(shown(page.cloudflareBlocks()[0], &page));
  EXPECT_FALSE(shown(page.hintLink(), &page));
}

TEST_F(EngineTabTest, AStalledProbeNeverHoldsUpTheEventLoop) {
  LoopbackServer server;
  // /v1/models never answers and /health answers 404. With a probe timeout of Duration(1), the
  // expected verdict is the 404.
  server.on("/v1/models", LoopbackServer::Reply::hangUntilStopped());
  server.on("/health", LoopbackServer::Reply::text(404));
  EngineTab& page = make(Model::Part::speech, Duration(1));
  onServer(server.url("/v1/audio/transcriptions"));
  page.speechTest().button->click();
  pumpPosted();
  EXPECT_TRUE(page.speechTest().spinner->isVisible());
  EXPECT_FALSE(page.speechTest().button->isEnabled());
  // Waits until the server has received a request, so the probe is in flight while the loop's
  // turns are timed below.
  ASSERT_TRUE(server.waitForRequests(1));

  // A turn's gap is the time the loop slept in it: its wall time less the
  // time it ran and the time it waited for a processor, so a busy machine
  // that preempts the test does not count as the loop waiting.
  auto longestAsleep = std::chrono::nanoseconds::zero();
  auto longestWall = std::chrono::nanoseconds::zero();
  // Ten seconds bound the loop in case the probe never ends; the assertion after the loop then
  // fails.
  auto until = std::chrono::steady_clock::now() + 10s;
  while (page.model().sttIsTesting() && std::chrono::steady_clock::now() < until) {
    auto before = test::schedulerTimes();
    auto start = std::chrono::steady_clock::now();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    auto wall = std::chrono::steady_clock::now() - start;
    auto after = test::schedulerTimes();
    // Only turns spent waiting count; the turn that shows the verdict lays the page out anew.
    if (!page.model().sttIsTesting()) break;
    longestWall = std::max(longestWall, std::chrono::duration_cast<std::chrono::nanoseconds>(wall));
    // For example, a 30 ms turn that ran for 4 ms and queued for 8 ms slept for 18 ms, which is
    // within the 20 ms limit.
    longestAsleep = std::max(longestAsleep, wall - (after.ran - before.ran) - (after.queued - before.queued));
  }
  ASSERT_FALSE(page.model().sttIsTesting());
  EXPECT_LE(longestAsleep, 20ms);
  EXPECT_LT(longestWall, 500ms) << "a turn as long as the stall itself";
  pumpPosted();
  EXPECT_FALSE(page.speechTest().spinner->isVisible());
  EXPECT_EQ(page.speechTest().verdict->text(), "HTTP 404");
  EXPECT_EQ(page.speechTest().verdict->palette().color(QPalette::WindowText), QColor(Qt::red));

  // Once /v1/models answers 200, a second run must end with OK in a colour other than red.
  server.on("/v1/models", LoopbackServer::Reply::text(200));
  page.speechTest().button->click();
  ASSERT_TRUE(test::pumpUntil([&] { return !page.model().sttIsTesting(); }));
  pumpPosted();
  EXPECT_EQ(page.speechTest().verdict->text(), "OK");
  EXPECT_NE(page.speechTest().verdict->palette().color(QPalette::WindowText), QColor(Qt::red));

  page.engineButtons()[0]->click();  // any engine button clears the verdict
  pumpPosted();
  EXPECT_FALSE(page.speechTest().verdict->isVisible());
}

TEST_F(EngineTabTest, AnErrorThatHappensToHoldOKIsStillRed) {
  EngineTab& page = make(Model::Part::speech);
  onServer("http://OK.localhost:1/v1/audio/transcriptions");  // nothing listens on port 1
  page.speechTest().button->click();
  ASSERT_TRUE(test::pumpUntil([&] { return !page.model().sttIsTesting(); }));
  pumpPosted();
  // The verdict contains OK, from the host name, yet is red: the colour follows the result, not
  // the text.
  ASSERT_NE(page.speechTest().verdict->text().indexOf("OK"), -1) << page.speechTest().verdict->text().toStdString();
  EXPECT_EQ(page.speechTest().verdict->palette().color(QPalette::WindowText), QColor(Qt::red));
}

TEST_F(EngineTabTest, SendKeysOpensTheKeyTransferDialogEveryTime) {
  EngineTab& page = make(Model::Part::speech);
  page.sendKeysButton()->click();
  pumpPosted();
  EXPECT_TRUE(page.model().showsKeyTransfer());
  // The dialog is created as a child of the page, and Done removes it again and clears
  // showsKeyTransfer.
  auto dialogs = page.findChildren<KeyTransferDialog*>();
  ASSERT_EQ(dialogs.size(), 1);
  dialogs[0]->doneButton()->click();
  pumpPosted();
  EXPECT_FALSE(page.model().showsKeyTransfer());
  EXPECT_TRUE(page.findChildren<KeyTransferDialog*>().isEmpty());
}

TEST_F(EngineTabTest, ThePagesSymbolsHaveShapesOfTheirOwn) {
  auto draw = [](const char* name) {
    // Each symbol is drawn at 22 px in black and converted to ARGB32, so alpha values can be read
    // and images compared.
    return Symbol::pixmap(name, 22, Qt::black).toImage().convertToFormat(QImage::Format_ARGB32);
  };
  // An unknown name gives the fallback drawing. Each named symbol must ink more than 12 pixels
  // above alpha 128 and differ from the fallback and from every symbol drawn before it.
  QImage fallback = draw("no.such.symbol");
  std::vector<QImage> drawn;
  for (const char* name : {"waveform", "cloud", "checkmark"}) {
    SCOPED_TRACE(name);
    QImage image = draw(name);
    int inked = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) inked += qAlpha(image.pixel(x, y)) > 128;
    EXPECT_GT(inked, 12);
    EXPECT_NE(image, fallback);
    for (const auto& other : drawn) EXPECT_NE(image, other);
    drawn.push_back(image);
  }
}

// The window as the user sees it, in each state worth a look, with fake keys
// that must never be readable on the page.
TEST_F(EngineTabTest, ScreenshotsInBothLanguagesShowNoKeyInTheClear) {
  fs::path dir = SAYLOOM_SCREENSHOT_DIR;
  fs::create_directories(dir);
  struct State {
    const char* name;
    SettingsPage page;
    std::function<void()> set;
  };
  // Each state's setter writes into the shared settings, and nothing resets them between states or
  // languages, so the states build on one another in this order.
  std::vector<State> states{
      {"speech-custom", SettingsPage::speech,
       [] {
         settings().setSttEngineType(STTEngineType::cloud);
         settings().setSttEndpoint("https://stt.mine.test/v1/audio/transcriptions");
         settings().setSttAPIKey(kSecret);
         settings().setSttBackupEnabled(true);
       }},
      {"speech-groq", SettingsPage::speech,
       [] {
         settings().apply(ServicePreset::groq());
         settings().setSttAPIKey(kSecret);
       }},
      {"speech-cloudflare", SettingsPage::speech,
       [] {
         settings().connectCloudflare(kAccount);
         settings().setCloudflareToken(kSecret);
         settings().apply(ServicePreset::cloudflare());
       }},
      {"cleanup-claude", SettingsPage::cleanup,
       [] {
         settings().setLlmEnabled(true);
         settings().setLlmBaseURL(LLMProvider::claude().baseURL);
         settings().setLlmModel(LLMProvider::claude().model);
         settings().setLlmAPIKey(kSecret);
       }},
  };
  auto& controller = SettingsWindowController::shared();
  for (const char* lang : {"en", "zh"}) {
    SCOPED_TRACE(lang);
    Defaults::standard().setString("interfaceLanguage", lang);
    for (const auto& state : states) {
      SCOPED_TRACE(state.name);
      state.set();
      // The controller is reset and posted work is drained before each show(), so each state is
      // shown from the reset controller.
      controller.resetForTesting();
      pumpPosted();
      controller.show(state.page);
      pumpPosted();
      QWidget* window = controller.window();
      ASSERT_EQ(window->size(), QSize(920, 640));
      auto tabs = window->findChildren<EngineTab*>();
      ASSERT_EQ(tabs.size(), 1);
      // Every secure field's entry that holds the key masks it.
      for (auto* field : tabs[0]->findChildren<LabeledSecureField*>()) {
        if (field->entry()->text().toStdString() == kSecret) {
          EXPECT_EQ(field->entry()->echoMode(), QLineEdit::Password);
        }
      }
      // No text anywhere on the window, masked entries included, may contain the key.
      expectNoSecret(window, kSecret);
      QImage shot = window->grab().toImage();
      fs::path file = dir / ("settings-" + std::string(state.name) + "-" + lang + ".png");
      ASSERT_TRUE(shot.save(QString::fromStdString(file.string())));
      // The background is sampled near the bottom-left corner. More than 1% of pixels must differ
      // from it: at 920×640, more than 5888.
      EXPECT_GT(inkPixels(shot, shot.pixel(5, shot.height() - 5)), shot.width() * shot.height() / 100)
          << "the window looks blank";
      if (std::string(lang) == "zh") {
        // A Chinese title of the page, drawn in the page's font, is glyphs, not boxes.
        QFont font = tabs[0]->font();
        QImage a = glyph(QStringLiteral("谁"), font), b = glyph(QStringLiteral("润"), font);
        EXPECT_GT(inkPixels(a, qRgb(255, 255, 255)), 20);
        EXPECT_NE(a, b) << "Chinese characters render as boxes";
        auto titles = visibleTexts(tabs[0]);
        bool chinese = false;
        // At least one visible text must be one of the two Chinese page titles.
        for (const auto& t : titles) chinese = chinese || t == "谁来倾听" || t == "润色";
        EXPECT_TRUE(chinese);
      }
    }
  }
}

}  // namespace
}  // namespace sayloom
