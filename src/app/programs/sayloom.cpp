// The Sayloom program: a tray application. A second start hands its
// "sayloom:" links (or a request to show the settings) to the running one
// and exits before setting anything else up.
#include <QApplication>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "app/AppDelegate.h"
#include "app/LoopGapLog.h"
#include "app/ProgramServices.h"
#include "app/ServiceHooks.h"
#include "app/SingleInstance.h"
#include "app/TerminationSignals.h"
#include "core/AIConsentWindow.h"
#include "core/AppSettings.h"
#include "core/BuildVersion.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/GlobalQueue.h"
#include "platform/dispatch/Log.h"
#include "platform/qt/QtMainQueue.h"
#include "ui/consent/AIConsentWindowView.h"

using namespace sayloom;

namespace {
constexpr double kQuitWaitSeconds = 5.0;
}

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  QApplication application(argc, argv);
  QApplication::setApplicationName("Sayloom");
  QApplication::setApplicationVersion(QString::fromUtf8(BuildVersion::version.data(),
                                                        static_cast<qsizetype>(BuildVersion::version.size())));
  QApplication::setDesktopFileName("sayloom");
  // A tray program lives on when its windows close.
  QApplication::setQuitOnLastWindowClosed(false);

  std::string socket = SingleInstance::socketPath();
  auto messages = SingleInstance::messagesFor(arguments);
  if (SingleInstance::forward(socket, messages)) return 0;
  SingleInstance instance;
  if (socket.empty()) {
    Logger("App").error("No private folder for the single-instance socket: running without it");
  } else if (!instance.listen(socket)) {
    // Another start holds the lock and is about to listen: hand over to it.
    for (int attempt = 0; attempt < 30; ++attempt) {
      if (SingleInstance::forward(socket, messages)) return 0;
      ::usleep(100'000);
    }
    Logger("App").error("Another start holds the single-instance lock but does not answer");
    return 1;
  }

  // The settings read their keys from the keyring (tens of milliseconds of
  // round trips): read on a worker while the rest starts, the main thread
  // finds them loaded when the tray's menu first asks.
  GlobalQueue::shared().async([] { (void)AppSettings::shared(); });
  MainQueue::install(std::make_shared<QtMainQueue>());
  startLoopGapLogIfAsked();
  installServiceHooks();
  AIConsentWindow::shared().setPresenter(std::make_shared<AIConsentWindowPresenter>());

  AppServices services = programServices();
  // Lives as long as the process: delayed work and the tray hold it.
  static auto* delegate = new AppDelegate(std::move(services));
  instance.onMessages = [](const std::vector<std::string>& received) {
    static const Logger log("App");
    std::vector<std::string> links;
    for (const auto& message : received) {
      if (message == SingleInstance::kReopen) {
        log.info("Reopen requested");
        delegate->applicationShouldHandleReopen();
      } else {
        links.push_back(message);
      }
    }
    if (!links.empty()) {
      log.info("Links received: {}", static_cast<long>(links.size()));  // never the links: they carry keys
      delegate->openURLs(links);
    }
  };
  TerminationSignals::install([] { QCoreApplication::quit(); });

  delegate->applicationDidFinishLaunching();
  if (messages.front() != SingleInstance::kReopen) delegate->openURLs(messages);

  int status = QApplication::exec();
  delegate->applicationWillTerminate();
  // A review or distil still running would use what exit() destroys: it
  // stops at its next step, and its saves land before the stores go.
  if (!GlobalQueue::batch().shutDown(Duration(kQuitWaitSeconds)))
    Logger("App").error("Background work still running at exit");
  return status;
}
