#pragma once
// Every long-lived service the shell wires at start-up and calls later, as
// one table. AppServices::live() fills it with the real services; tests fill
// it with recording fakes. An empty slot does nothing (or gives nothing).
//
// The dictation controller, the hotkey monitor and the meeting recorder are
// given by whoever builds the program: `session`, `startHotkeys` and
// `meetings` stay empty in live() until their libraries exist.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AlertPresenter.h"
#include "app/DictationControl.h"
#include "app/MeetingControl.h"
#include "app/StatusItem.h"
#include "audio/RecordingArchive.h"
#include "core/HotkeyMode.h"
#include "platform/dispatch/NotificationCenter.h"

namespace sayloom {

class AppDelegate;

// The hotkey monitor's callbacks, called on the main thread.
struct HotkeyCallbacks {
  std::function<void(HotkeyMode)> onHotkeyDown;
  std::function<void()> onHotkeyUp;
  std::function<void(HotkeyMode)> onModeChange;
  std::function<void()> onPasteLast;
};

struct AppServices {
  // Start-up, in the order of the steps that use them.
  std::function<void(const std::string& message)> log;  // info, category "App"
  std::function<void()> prewarmAudio;
  std::function<std::shared_ptr<StatusItem>(AppDelegate&)> makeStatusItem;
  // Sets the monitor's callbacks, then starts it.
  std::function<void(HotkeyCallbacks)> startHotkeys;
  std::function<void()> startConsentWatch;
  std::function<void()> applyMCPSettings;
  std::function<void()> rescheduleVocabularySync;
  std::function<void()> startNightlyReviewer;
  // Runs on the global queue (history retention, kept recordings, knowledge
  // of excluded applications).
  std::function<void()> purgeExpiredHistory;
  std::function<void(const std::filesystem::path&)> removeFile;  // failures ignored
  std::function<void(const std::string& language)> installOnDeviceAssets;
  std::function<NotificationCenter::Observer(const std::string& name, std::function<void()> handler)> observe;

  // Windows and folders.
  std::function<void(const std::optional<std::string>& page)> showSettings;  // a settings page name, or none
  std::function<void()> showSessions;
  std::function<void(const std::filesystem::path& folder)> openFolder;  // in the file manager
  std::function<std::filesystem::path()> meetingsFolder;
  // "sayloom:" links handed to the program.
  std::function<void(const std::vector<std::string>& links)> openLinks;

  // Kept recordings.
  std::function<std::vector<RecordingArchive::Item>()> recentRecordings;
  std::function<void()> deleteAllRecordings;

  // Termination: unmute what a dictation muted.
  std::function<void()> restoreSystemAudio;
  // Asks the application to quit (the Quit item).
  std::function<void()> terminate;

  std::shared_ptr<DictationControl> session;
  std::shared_ptr<MeetingControl> meetings;  // none: no meeting item
  std::shared_ptr<AlertPresenter> alerts;

  // The real services of this program, apart from the three given by the
  // builder (session, startHotkeys, meetings), the status item and the alert
  // presenter (both drawn by the user interface).
  static AppServices live();
};

}  // namespace sayloom
