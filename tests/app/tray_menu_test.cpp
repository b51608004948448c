// The tray menu drawn from the delegate's model (offscreen), with
// screenshots in both interface languages, and the tray icon's pictures.
#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QPixmap>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/AppDelegate.h"
#include "app/TrayStatusItem.h"
#include "core/AppSettings.h"
#include "platform/desktop/PermissionProbes.h"
#include "platform/store/Defaults.h"
#include "platform/store/SecureStore.h"
#include "support/AppFakes.h"
#include "support/OffscreenQt.h"
#include "support/QtPixels.h"
#include "support/TempHome.h"
#include "support/platform/FakePermissionProbes.h"
#include "support/platform/FakeSecureStore.h"
#include "ui/tray/TrayIcon.h"

namespace sayloom {
namespace {

namespace fs = std::filesystem;

// Every test gets a temporary home, reset shared settings, all permission probes granting access,
// and an `AppDelegate` built from scripted services.
class TrayMenuTest : public test::TempHomeTest {
 protected:
  TrayMenuTest() {
    test::application();
    // The shared settings are cleared so that an interface language or another value set by an
    // earlier test cannot change the menu drawn here.
    AppSettings::resetSharedForTesting();
    // With microphone, speech and accessibility all granted, the menu shows its normal items
    // rather than permission warnings.
    probes->microphoneAnswer = PermissionProbes::Authorization::authorized;
    probes->speechAnswer = PermissionProbes::Authorization::authorized;
    probes->accessibility = true;
    AppServices services;
    services.session = session;
    services.meetings = std::make_shared<test::FakeMeetingControl>();
    // `showSettings` records the requested page, or "-" when no page is given. A test can then
    // tell "open settings" apart from "open settings at some page".
    services.showSettings = [this](const std::optional<std::string>& page) { opened.push_back(page.value_or("-")); };
    // One kept recording dated now is enough to give the menu a recent-recordings entry.
    services.recentRecordings = [] {
      RecordingArchive::Item kept;
      kept.id = "A";
      kept.date = Clock::shared().now();
      kept.seconds = 3;
      kept.text = "hello world this is a test of dictation";
      return std::vector<RecordingArchive::Item>{kept};
    };
    delegate = std::make_unique<AppDelegate>(std::move(services));
  }
  ~TrayMenuTest() override { AppSettings::resetSharedForTesting(); }

  // The menu as the tray shows it, opened offscreen and grabbed.
  QImage shot(QMenu& menu, const std::string& name) {
    // The menu only lays itself out once shown. Ten passes of the event loop let the offscreen
    // popup settle before `grab` takes a picture of it.
    menu.popup(QPoint(0, 0));
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    QImage image = menu.grab().toImage();
    // `SAYLOOM_SCREENSHOT_DIR` comes from the build and may not exist yet, so it is created before
    // saving.
    fs::create_directories(SAYLOOM_SCREENSHOT_DIR);
    image.save(QString::fromStdString(std::string(SAYLOOM_SCREENSHOT_DIR) + "/" + name));
    menu.hide();
    return image;
  }

  test::ScopedMainQueue main;
  test::Installed<SecureStore, FakeSecureStore> keys;
  test::Installed<PermissionProbes, FakePermissionProbes> probes;
  std::shared_ptr<test::FakeDictationControl> session = std::make_shared<test::FakeDictationControl>();
  std::vector<std::string> opened;
  std::unique_ptr<AppDelegate> delegate;
};

// Matches on a prefix because an action's text can carry a tab and its shortcut after the title.
// Returns null when no top-level action matches, and submenus are not searched.
QAction* actionTitled(QMenu& menu, const QString& prefix) {
  for (QAction* action : menu.actions()) {
    if (action->text().startsWith(prefix)) return action;
  }
  return nullptr;
}

TEST_F(TrayMenuTest, DrawsTheModelAndPerformsItsItems) {
  QMenu menu;
  // The menu goes from the delegate's model, through `TrayStatusItem::entries`, into Qt actions
  // via `TrayIcon::populate`.
  TrayIcon::populate(menu, TrayStatusItem::entries(delegate->buildMenu(), delegate.get()));

  QAction* status = menu.actions().at(0);
  // The first action is the status line, which is shown but cannot be triggered.
  EXPECT_FALSE(status->isEnabled());
  QAction* dictate = actionTitled(menu, "开口即成文");
  ASSERT_NE(dictate, nullptr);
  // The shortcut follows a tab inside the action text, which is where Qt draws it right-aligned.
  EXPECT_EQ(dictate->text(), QString("开口即成文\tSuper+Ctrl"));
  EXPECT_FALSE(dictate->icon().isNull());

  QAction* services = actionTitled(menu, "谁来倾听");
  ASSERT_NE(services, nullptr);
  ASSERT_NE(services->menu(), nullptr);
  int checked = 0;
  // Exactly one checked item in the service submenu, and it is the first, means the submenu acts
  // as a single choice.
  for (QAction* a : services->menu()->actions()) checked += a->isChecked() ? 1 : 0;
  EXPECT_EQ(checked, 1);
  EXPECT_TRUE(services->menu()->actions().at(0)->isChecked());

  actionTitled(menu, "设置…")->trigger();
  dictate->trigger();
  // Triggering the settings item records "-", meaning no particular page was requested.
  EXPECT_EQ(opened, std::vector<std::string>{"-"});
  // The dictation item reaches the session as a single "start dictate" call.
  EXPECT_EQ(session->calls, std::vector<std::string>{"start dictate"});
}

TEST_F(TrayMenuTest, TheTrayRebuildsTheSameMenuAtEachOpening) {
  TrayStatusItem item(*delegate);
  QMenu* menu = item.tray().menu();
  EXPECT_NE(actionTitled(*menu, "开口即成文"), nullptr);
  session->currentState = DictationControl::State::recording;
  // Emitting `aboutToShow` is what the tray does when it opens the menu. It rebuilds the items
  // inside the same `QMenu` object, so the tray keeps its pointer.
  emit menu->aboutToShow();
  EXPECT_EQ(item.tray().menu(), menu);
  EXPECT_EQ(actionTitled(*menu, "开口即成文"), nullptr);
  EXPECT_NE(actionTitled(*menu, "停笔"), nullptr);

  // A state change rebuilds a closed menu, never an open one.
  session->currentState = DictationControl::State::idle;
  // While the menu is closed, a state change rebuilds it right away.
  item.menuNeedsUpdate();
  EXPECT_NE(actionTitled(*menu, "开口即成文"), nullptr);
  menu->popup(QPoint(0, 0));
  session->currentState = DictationControl::State::recording;
  // With the menu open, the same call leaves the shown items alone, so the menu does not change
  // under the pointer.
  item.menuNeedsUpdate();
  EXPECT_NE(actionTitled(*menu, "开口即成文"), nullptr);
  menu->hide();

  // The icon spec carries a symbol name, a tooltip, a flag and a tint. The tray keeps the symbol
  // and maps the tint to its own `TrayTint`.
  item.setIcon({"exclamationmark.triangle.fill", "Sayloom — configuration issue", false, StatusIcon::Tint::yellow});
  EXPECT_EQ(item.tray().symbol(), "exclamationmark.triangle.fill");
  EXPECT_EQ(item.tray().tint(), TrayTint::yellow);
}

TEST_F(TrayMenuTest, ScreenshotsInBothLanguages) {
  for (const char* language : {"en", "zh"}) {
    SCOPED_TRACE(language);
    // The interface language is read from `Defaults` when the menu is built, so setting it before
    // `buildMenu` switches every label.
    Defaults::standard().setString("interfaceLanguage", language);
    QMenu menu;
    TrayIcon::populate(menu, TrayStatusItem::entries(delegate->buildMenu(), delegate.get()));
    QImage image = shot(menu, std::string("tray-menu-") + language + ".png");
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(image.height(), 200);
    // The pixel two columns in from the right edge, halfway down, is taken as background. Any
    // pixel differing from it counts as ink.
    QRgb background = image.pixel(image.width() - 2, image.height() / 2);
    EXPECT_GT(test::inkPixels(image, background), 2000) << "the menu drew next to nothing";
  }
}

TEST_F(TrayMenuTest, IconsAreDrawnInTheirTint) {
  struct Row {
    const char* symbol;
    TrayTint tint;
    QColor colour;
  };
  const Row rows[] = {{"mic.slash.fill", TrayTint::red, QColor(255, 59, 48)},
                      {"record.circle.fill", TrayTint::red, QColor(255, 59, 48)},
                      {"exclamationmark.triangle.fill", TrayTint::yellow, QColor(255, 204, 0)},
                      {"mic.fill", TrayTint::green, QColor(52, 199, 89)}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.symbol);
    // The icon is drawn at 64 px. The test then counts pixels that exactly equal the tint colour,
    // so more than 100 of them means the symbol was filled with it.
    QImage image = TrayIcon::symbolIcon(row.symbol, row.tint, 64).pixmap(64, 64).toImage();
    int tinted = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) tinted += image.pixelColor(x, y) == row.colour ? 1 : 0;
    }
    EXPECT_GT(tinted, 100);
    image.save(QString::fromStdString(std::string(SAYLOOM_SCREENSHOT_DIR) + "/tray-icon-" + row.symbol + ".png"));
  }
}

}  // namespace
}  // namespace sayloom
