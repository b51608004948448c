#include "app/AppServices.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>

#include <system_error>

#include "audio/AudioCaptureSession.h"
#include "audio/OnDeviceTranscriber.h"
#include "audio/RecordingArchive.h"
#include "audio/SystemAudioMuter.h"
#include "core/AIConsentWindow.h"
#include "core/AppSettings.h"
#include "history/VocabularySyncer.h"
#include "mcp/MCPServer.h"
#include "meetings/MeetingLibrary.h"
#include "platform/audio/AudioEncoder.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/GlobalQueue.h"
#include "platform/dispatch/Log.h"
#include "platform/net/Http.h"
#include "review/NightlyReviewer.h"
#include "ui/history/SessionsRootView.h"
#include "ui/history/SessionsWindowController.h"

namespace sayloom {
namespace {

// Start-up is over by then: loads ahead of use do not compete with it.
constexpr Duration kPreloadDelay = std::chrono::seconds(1);
// A slow sound server gets this long to finish a mute on its way and the
// unmute after it; a stopped one would hold the exit for ever.
constexpr Duration kExitUnmuteBound = std::chrono::seconds(4);

}  // namespace

AppServices AppServices::live() {
  AppServices s;
  s.log = [](const std::string& message) {
    static const Logger logger("App");
    logger.info("{}", pub(message));
  };
  // A dictation's upload needs the HTTP library and the encoder's, both
  // loaded on first use so that the start does not wait for them: they are
  // loaded once start-up is over, on a worker, not by the first dictation.
  s.prewarmAudio = [] {
    AudioCaptureSession::shared().prewarm();
    MainQueue::shared().asyncAfter(kPreloadDelay, [] {
      GlobalQueue::shared().async([] {
        (void)Http::loadLibrary();       // logged when it fails
        (void)AudioEncoder::loadLibrary();
      });
    });
  };
  s.startConsentWatch = [] { AIConsentWindow::shared().startWatching(); };
  s.applyMCPSettings = [] { MCPServer::shared().applySettings(); };
  s.rescheduleVocabularySync = [] { VocabularySyncer::shared().reschedule(); };
  s.startNightlyReviewer = [] { NightlyReviewer::shared().start(); };
  s.purgeExpiredHistory = [] { NightlyReviewer::purgeExpiredHistory(); };
  s.removeFile = [](const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  };
  // The on-device recogniser's model comes with its package: nothing to fetch.
  // It is loaded ahead once start-up is over, on a worker, so that the first
  // dictation that needs it (chosen, or as a speech server's fallback) does not
  // pay the load; the chosen recogniser also runs the preview beside it.
  s.installOnDeviceAssets = [](const std::string& language) {
    MainQueue::shared().asyncAfter(kPreloadDelay, [language] {
      const int streams = AppSettings::shared().sttEngineType() == STTEngineType::cloud ? 1 : 2;
      GlobalQueue::shared().async([language, streams] { OnDeviceTranscriber::preload(language, streams); });
    });
  };
  s.observe = [](const std::string& name, std::function<void()> handler) {
    return NotificationCenter::shared().addObserver(
        name, &MainQueue::shared(), [handler = std::move(handler)](const NotificationCenter::Notification&) {
          handler();
        });
  };
  s.showSessions = [] { SessionsWindowController::shared().show(); };
  s.openFolder = [](const std::filesystem::path& folder) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
  };
  s.meetingsFolder = [] { return MeetingLibrary::folder(); };
  s.recentRecordings = [] { return RecordingArchive::recentItems(); };
  s.deleteAllRecordings = [] { (void)RecordingArchive::deleteAll(); };
  s.restoreSystemAudio = [] {
    // The unmute queues behind a mute still on its way; a muted output never outlives the program.
    SystemAudioMuter::restoreInBackground();
    if (!SystemAudioMuter::finishQueued(kExitUnmuteBound)) Logger("App").error("The output's unmute did not finish");
  };
  s.terminate = [] { QCoreApplication::quit(); };
  return s;
}

}  // namespace sayloom
