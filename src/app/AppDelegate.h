#pragma once
// The shell: start-up, the tray icon and menu, the menu commands and the
// hotkey actions, re-opening and termination. One instance for the life of
// the program, on the main queue; everything here runs on the main thread.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AppMenu.h"
#include "app/AppServices.h"
#include "app/StatusItem.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/Timer.h"

namespace sayloom {

class AppDelegate {
 public:
  static constexpr const char* kMeetingNoticeHiddenKey = "recordingNotice.meetingHidden";
  static constexpr Duration kHousekeepingInterval = std::chrono::seconds(43'200);
  static constexpr Duration kErrorWarning = std::chrono::seconds(60);
  static constexpr Duration kFirstSettingsDelay = std::chrono::milliseconds(500);
  static constexpr Duration kPasteLastDelay = std::chrono::milliseconds(200);
  static constexpr double kToastSeconds = 1.2;
  static constexpr std::size_t kRecentRecordingsShown = 20;
  static constexpr std::size_t kRecentTextCharacters = 36;

  explicit AppDelegate(AppServices services);
  ~AppDelegate();
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // Life cycle.
  void applicationDidFinishLaunching();
  void applicationWillTerminate();
  // The program was started again: the settings window, on its current page.
  void applicationShouldHandleReopen();
  void openURLs(const std::vector<std::string>& links);

  void requestPermissions();
  void showPermissionAlert(bool microphoneDenied, bool speechDenied);

  // Icon and menu.
  StatusIcon statusIcon() const;
  void updateStatusIcon();
  void handleSTTError();
  void handleStateChanged();
  std::vector<MenuItem> buildMenu() const;
  MenuItem modeItem(std::string title, std::string hint, MenuAction action, std::string symbol) const;
  MenuItem recentRecordingsItem() const;
  std::string statusLine() const;
  static std::string languageName(const std::string& code);

  // Commands.
  void perform(const MenuItem& item);
  void toggleRecording(HotkeyMode mode);
  void startMode(const MenuItem& item);
  void selectService(const MenuItem& item);
  void openSpeechSettings();
  void openSettings();
  void openSessions();
  void selectLanguage(const MenuItem& item);
  void retranscribe(const MenuItem& item);
  void deleteRecordings();
  void pasteLast();
  void pasteLastOutput();
  void toggleMeeting();
  void showMeetingNotes();

  const std::shared_ptr<StatusItem>& statusItem() const { return statusItem_; }
  std::optional<TimePoint> lastSTTErrorDate() const { return lastSTTErrorDate_; }
  bool permissionAlertShown() const { return permissionAlertShown_; }
  const AppServices& services() const { return services_; }

 private:
  DictationControl::State sessionState() const;
  void askConsentForCurrentEndpoints();

  AppServices services_;
  std::shared_ptr<StatusItem> statusItem_;
  std::optional<TimePoint> lastSTTErrorDate_;
  bool permissionAlertShown_ = false;
  Timer housekeeping_;
  std::vector<NotificationCenter::Observer> observers_;
  std::shared_ptr<AppDelegate*> self_;  // weak handles for delayed work
};

}  // namespace sayloom
