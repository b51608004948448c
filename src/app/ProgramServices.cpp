/*
 * Builds the program's service table. It starts from the live services, then adds the tray,
 * message-box alerts and the desktop clipboard, URL opener and power backends. Next it configures
 * the shared recording session with its floating panel window. Last it fills the hotkey, settings,
 * link and meeting slots. The order matters: the session is configured before shared() is used and
 * before the panel attaches to its model, and showSettings is set before the link presenter copies
 * it.
 */
#include "app/ProgramServices.h"

#include <memory>

#include "app/AppDelegate.h"
#include "app/CloudflareLinks.h"
#include "app/MessageBoxAlertPresenter.h"
#include "app/SessionServices.h"
#include "app/TrayStatusItem.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/PowerActivity.h"
#include "platform/desktop/UrlOpener.h"
#include "platform/qt/LogindPowerActivity.h"
#include "platform/qt/QtPasteboard.h"
#include "platform/qt/QtUrlOpener.h"
#include "platform/text/EnumStrings.h"
#include "session/GlobalHotkey.h"
#include "session/RecordingSession.h"
#include "ui/panel/FloatingPanelWindow.h"
#include "ui/settings/SettingsRootView.h"
#include "ui/settings/SettingsWindowController.h"

namespace sayloom {
namespace {

// A link's confirmation as an alert; the Speech page through the settings.
class AlertCloudflarePresenter final : public CloudflareLinkPresenter {
 public:
  AlertCloudflarePresenter(std::shared_ptr<AlertPresenter> alerts,
                           std::function<void(const std::optional<std::string>&)> showSettings)
      : alerts_(std::move(alerts)), showSettings_(std::move(showSettings)) {}

  // Confirm is the first button, so only index 0 confirms. Cancel, or closing the box, gives a
  // larger index and counts as a decline.
  bool confirmConnection(const CloudflareSetupSession::ConfirmationTexts& texts) override {
    Alert alert;
    alert.message = texts.title;
    alert.informativeText = texts.message;
    alert.buttons = {texts.confirm, texts.cancel};
    return alerts_->run(alert).button == 0;
  }
  // The page travels as its string name; showSettings turns it back into a SettingsPage.
  void showSpeechPage() override { showSettings_(std::string(toString(SettingsPage::speech))); }

 private:
  std::shared_ptr<AlertPresenter> alerts_;
  std::function<void(const std::optional<std::string>&)> showSettings_;
};

}  // namespace

AppServices programServices() {
  AppServices services = AppServices::live();
  services.makeStatusItem = [](AppDelegate& delegate) { return std::make_shared<TrayStatusItem>(delegate); };
  services.alerts = std::make_shared<MessageBoxAlertPresenter>();

  // The desktop's clipboard, browser and power manager (the nightly review
  // holds off idle sleep while it runs), then the dictation controller with
  // its floating panel window (made once the application exists).
  Pasteboard::install(std::make_shared<QtPasteboard>());
  // A second pasteboard works on the desktop's selection clipboard and is installed as the primary
  // one.
  Pasteboard::installPrimary(std::make_shared<QtPasteboard>(QClipboard::Selection));
  UrlOpener::install(std::make_shared<QtUrlOpener>());
  PowerActivity::install(std::make_shared<LogindPowerActivity>());
  auto panelWindow = std::make_shared<FloatingPanelWindow>();
  RecordingSession::Options options;
  options.panelView = panelWindow;
  // configureShared comes before shared(), so the session is built with this panel view in its
  // options.
  RecordingSession::configureShared(options);
  RecordingSession& session = RecordingSession::shared();
  panelWindow->attach(session.floatingPanel().model());
  services.session = std::make_shared<SessionDictationControl>(session);
  // The lambda holds a reference to the shared session, not to a local copy.
  services.startHotkeys = [&session](HotkeyCallbacks callbacks) {
    GlobalHotkey::shared().setTarget(std::make_shared<SessionHotkeyTarget>(session, std::move(callbacks)));
    GlobalHotkey::shared().start();
  };

  services.showSettings = [](const std::optional<std::string>& page) {
    std::optional<SettingsPage> chosen;
    if (page) chosen = fromString<SettingsPage>(*page);
    SettingsWindowController::shared().show(chosen);
  };
  // The presenter captures the alerts and showSettings as they are now, which is why both are
  // assigned above.
  auto presenter = std::make_shared<AlertCloudflarePresenter>(services.alerts, services.showSettings);
  services.openLinks = [presenter](const std::vector<std::string>& links) {
    // The outcome is discarded; any window it needs is shown by the presenter.
    deliverCloudflareLinks(links, *presenter);
  };
  services.meetings = std::make_shared<TranscriberMeetingControl>();
  return services;
}

}  // namespace sayloom
