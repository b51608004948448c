#include "app/ProgramServices.h"

#include <memory>

#include "app/AppDelegate.h"
#include "app/MessageBoxAlertPresenter.h"
#include "app/TrayStatusItem.h"

namespace sayloom {

AppServices programServices() {
  AppServices services = AppServices::live();
  services.makeStatusItem = [](AppDelegate& delegate) { return std::make_shared<TrayStatusItem>(delegate); };
  services.alerts = std::make_shared<MessageBoxAlertPresenter>();
  // The dictation controller (services.session; the program also puts it
  // behind AIConsentHooks::recordingSessionStart), the hotkey monitor
  // (services.startHotkeys), the settings window (services.showSettings) and
  // the meeting recorder (services.meetings) join here as they land.
  return services;
}

}  // namespace sayloom
