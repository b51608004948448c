/*
 * Start-up and the tray-icon side of the app shell. applicationDidFinishLaunching wires optional
 * services in a fixed order: hotkeys first, then audio warm-up, the tray item, the consent watch,
 * permission checks, background jobs, a repeating housekeeping timer, observers for speech errors,
 * state and permission changes, and finally the first icon. Every callback that may outlive the
 * delegate captures a weak handle to self_, a shared cell holding this pointer that the destructor
 * sets to null, and resolves it through alive() before use. statusIcon() derives the icon from
 * permissions, meeting phase, the last speech-error time, settings and session state, and
 * updateStatusIcon() pushes it to the tray item.
 */
#include "app/AppDelegate.h"

#include <utility>

#include "core/AIConsentWindow.h"
#include "core/AppSettings.h"
#include "core/PermissionsManager.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/desktop/PermissionProbes.h"
#include "platform/dispatch/GlobalQueue.h"
#include "platform/store/Paths.h"

namespace sayloom {

namespace {

// The delegate behind a weak handle, or null once it is gone.
AppDelegate* alive(const std::weak_ptr<AppDelegate*>& weak) {
  // The lock fails once the cell is destroyed. Before that, the cell reads null as soon as the
  // destructor has started.
  auto strong = weak.lock();
  return strong ? *strong : nullptr;
}

}  // namespace

AppDelegate::AppDelegate(AppServices services)
    : services_(std::move(services)), self_(std::make_shared<AppDelegate*>(this)) {}

// Nulling the cell first makes any queued callback find no delegate. Cancelling the timer and
// clearing the observers then stops further calls.
AppDelegate::~AppDelegate() {
  *self_ = nullptr;
  housekeeping_.cancel();
  observers_.clear();
}

void AppDelegate::applicationDidFinishLaunching() {
  // The callbacks capture this weak handle instead of this, so hotkey, timer and notification
  // callbacks do nothing after the delegate is gone.
  std::weak_ptr<AppDelegate*> weak = self_;

  // 1.
  if (services_.log) services_.log("applicationDidFinishLaunching");
  // 4. Ahead of the tray icon and the rest, so that the keys work soon after
  // launch. A dictation starts with one press and ends with the next: the
  // release does nothing.
  if (services_.startHotkeys) {
    HotkeyCallbacks callbacks;
    callbacks.onHotkeyDown = [weak](HotkeyMode mode) {
      if (auto* self = alive(weak)) self->toggleRecording(mode);
    };
    callbacks.onHotkeyUp = [] {};
    callbacks.onModeChange = [weak](HotkeyMode mode) {
      auto* self = alive(weak);
      if (self && self->services_.session) self->services_.session->hotkeyModeChanged(mode);
    };
    callbacks.onPasteLast = [weak] {
      if (auto* self = alive(weak)) self->pasteLastOutput();
    };
    services_.startHotkeys(std::move(callbacks));
  }
  // 2. The service warms the engine on the global queue under its own lock.
  if (services_.prewarmAudio) services_.prewarmAudio();
  // 3.
  if (services_.makeStatusItem) statusItem_ = services_.makeStatusItem(*this);
  // 5.
  if (services_.startConsentWatch) services_.startConsentWatch();
  // 6.
  requestPermissions();
  // 7.-9.
  if (services_.applyMCPSettings) services_.applyMCPSettings();
  if (services_.rescheduleVocabularySync) services_.rescheduleVocabularySync();
  if (services_.startNightlyReviewer) services_.startNightlyReviewer();
  // 10.
  auto purge = services_.purgeExpiredHistory;
  // The expired-history purge is queued on the batch queue rather than run on the main thread
  // during launch.
  if (purge) GlobalQueue::batch().async(purge);
  // 11. Nothing creates the old cache any more; each removal stands alone.
  if (services_.removeFile) {
    auto cache = Paths::home() / ".sayloom" / "llm_cache.db";
    // Removes the database file and its "-wal" and "-shm" companions. The result of each call is
    // ignored.
    for (const char* suffix : {"", "-wal", "-shm"}) services_.removeFile(cache.string() + suffix);
  }
  // 12.
  housekeeping_ = Timer::repeating(MainQueue::shared(), kHousekeepingInterval, [weak, purge] {
    if (alive(weak) != nullptr && purge) GlobalQueue::batch().async(purge);
  });
  // 13.
  if (services_.installOnDeviceAssets) services_.installOnDeviceAssets(AppSettings::shared().selectedLanguage());
  // 14.
  if (services_.observe) {
    // Each observer handle is kept in observers_, which the destructor clears.
    observers_.push_back(services_.observe("Sayloom.STTError", [weak] {
      if (auto* self = alive(weak)) self->handleSTTError();
    }));
    observers_.push_back(services_.observe("Sayloom.StateChanged", [weak] {
      if (auto* self = alive(weak)) self->handleStateChanged();
    }));
    // Permission answers are read in the background; the icon follows them.
    observers_.push_back(services_.observe(PermissionProbes::changedNotification, [weak] {
      if (auto* self = alive(weak)) self->updateStatusIcon();
    }));
  }
  // 15.
  updateStatusIcon();
  // 16.
  if (!AppSettings::shared().isConfigured()) {
    // With unconfigured settings, the settings window opens 500 ms later with no specific page,
    // unless the delegate is gone by then.
    MainQueue::shared().asyncAfter(kFirstSettingsDelay, [weak] {
      auto* self = alive(weak);
      if (self && self->services_.showSettings) self->services_.showSettings(std::nullopt);
    });
  }
  // 17.
  if (services_.log) services_.log("Menu bar app started");
}

void AppDelegate::applicationWillTerminate() {
  if (services_.restoreSystemAudio) services_.restoreSystemAudio();
}

void AppDelegate::applicationShouldHandleReopen() {
  if (services_.showSettings) services_.showSettings(std::nullopt);
}

void AppDelegate::openURLs(const std::vector<std::string>& links) {
  if (services_.openLinks) services_.openLinks(links);
}

// A permission still undetermined is requested, and its request adds one to pending; each answer
// subtracts one and calls finish, which acts only at zero. For example, with both undetermined,
// pending is 2: the first answer leaves 1 and finish returns, and the second reaches 0, so the
// icon updates and the alert may show.
void AppDelegate::requestPermissions() {
  using Status = PermissionsManager::Status;
  // Pending answers count down to the check's end; the flags live with them.
  struct Check {
    bool microphoneDenied = false;
    bool speechDenied = false;
    int pending = 0;
  };
  // Shared so that both request callbacks and finish update the same flags and counter after this
  // function has returned.
  auto check = std::make_shared<Check>();
  std::weak_ptr<AppDelegate*> weak = self_;
  auto finish = [weak, check] {
    if (check->pending > 0) return;
    auto* self = alive(weak);
    if (self == nullptr) return;
    self->updateStatusIcon();
    // permissionAlertShown_ limits the alert to once per delegate, even when requestPermissions
    // runs again after a service change.
    if (!self->permissionAlertShown_ && (check->microphoneDenied || check->speechDenied)) {
      self->permissionAlertShown_ = true;
      self->showPermissionAlert(check->microphoneDenied, check->speechDenied);
    }
  };

  Status microphone = PermissionsManager::microphoneStatus();
  // Only the on-device recogniser needs its own permission.
  bool speechMatters = AppSettings::shared().sttEngineType() == STTEngineType::apple;
  // Other engines count speech as granted, so it neither adds to pending nor sets speechDenied.
  Status speech = speechMatters ? PermissionsManager::speechRecognitionStatus() : Status::granted;

  if (microphone == Status::undetermined) {
    ++check->pending;
    PermissionsManager::requestMicrophone([check, finish](bool granted) {
      check->microphoneDenied = !granted;
      --check->pending;
      finish();
    });
  } else {
    // An already decided status sets the flag at once: true only for denied.
    check->microphoneDenied = microphone == Status::denied;
  }
  if (speech == Status::undetermined) {
    ++check->pending;
    PermissionsManager::requestSpeechRecognition([check, finish](bool granted) {
      check->speechDenied = !granted;
      --check->pending;
      finish();
    });
  } else {
    check->speechDenied = speech == Status::denied;
  }
  // The answers arrive on the main queue; with none asked the end comes on it too.
  if (check->pending == 0) MainQueue::shared().async(finish);
}

void AppDelegate::showPermissionAlert(bool microphoneDenied, bool speechDenied) {
  Alert alert;
  alert.style = Alert::Style::warning;
  alert.message = "Sayloom needs permission to work";
  // finish calls this only when at least one flag is set, so the last branch means only speech was
  // denied.
  if (microphoneDenied && speechDenied) {
    alert.informativeText =
        "Sayloom needs Microphone and Speech Recognition access to record and transcribe your voice.";
  } else if (microphoneDenied) {
    alert.informativeText = "Sayloom needs Microphone access to record.";
  } else {
    alert.informativeText = "Sayloom needs Speech Recognition access to transcribe.";
  }
  alert.buttons = {"Open System Settings", "Later"};
  // Without a presenter nothing is shown and no settings pane opens.
  if (!services_.alerts) return;
  if (services_.alerts->run(alert).button == 0) {
    // Button 0 is "Open System Settings". When both permissions are denied, the microphone pane is
    // the one opened.
    PermissionsManager::openSystemSettings(microphoneDenied ? PermissionsManager::Pane::microphone
                                                            : PermissionsManager::Pane::speechRecognition);
  }
}

// --- icon ---

DictationControl::State AppDelegate::sessionState() const {
  return services_.session ? services_.session->state() : DictationControl::State::idle;
}

// The first matching case wins. A denied permission gives red, then a recording meeting gives red.
// Next, accessibility not granted, a speech error within 60 s, or unconfigured settings gives
// yellow, and a non-idle session gives green. Otherwise the default icon is used, the only one
// whose third field is true.
StatusIcon AppDelegate::statusIcon() const {
  using Status = PermissionsManager::Status;
  using Tint = StatusIcon::Tint;
  auto settings = AppSettings::shared().snapshot();
  bool speechDenied = settings->sttEngineType == STTEngineType::apple &&
                      PermissionsManager::speechRecognitionStatus() == Status::denied;
  if (PermissionsManager::microphoneStatus() == Status::denied || speechDenied) {
    return {"mic.slash.fill", "Sayloom — permission denied", false, Tint::red};
  }
  if (services_.meetings && services_.meetings->phase().kind == MeetingControl::Phase::Kind::recording) {
    return {"record.circle.fill", "Sayloom — recording a meeting", false, Tint::red};
  }
  // An error at 10:00:00 keeps this true until just before 10:01:00, since kErrorWarning is 60 s.
  bool recentError = lastSTTErrorDate_ && Clock::shared().now() - *lastSTTErrorDate_ < kErrorWarning;
  if (PermissionsManager::accessibilityStatus() != Status::granted || recentError || !settings->isConfigured()) {
    return {"exclamationmark.triangle.fill", "Sayloom — configuration issue", false, Tint::yellow};
  }
  if (sessionState() != DictationControl::State::idle) {
    return {"mic.fill", "Sayloom — recording", false, Tint::green};
  }
  return {"mic.fill", "Sayloom", true, Tint::none};
}

void AppDelegate::updateStatusIcon() {
  // Does nothing until a tray item with a button exists; makeStatusItem may be absent.
  if (!statusItem_ || !statusItem_->hasButton()) return;
  statusItem_->setIcon(statusIcon());
}

void AppDelegate::handleSTTError() {
  lastSTTErrorDate_ = Clock::shared().now();
  updateStatusIcon();
  // The warning ends by itself unless a newer error came meanwhile.
  std::weak_ptr<AppDelegate*> weak = self_;
  // With errors at t = 0 and t = 30 s, the callback at 60 s still sees the 30 s error as recent
  // and keeps the yellow icon. The one at 90 s clears it.
  MainQueue::shared().asyncAfter(kErrorWarning, [weak] {
    if (auto* self = alive(weak)) self->updateStatusIcon();
  });
}

void AppDelegate::handleStateChanged() {
  updateStatusIcon();
  // The tray item's menu is also refreshed, since buildMenu's status line and its record or stop
  // entry depend on the session state.
  if (statusItem_) statusItem_->menuNeedsUpdate();
}

}  // namespace sayloom
