#pragma once
// The per-app styles list and its two sheets, without the widgets. The list
// shows a sorted copy of AppProfileStore (display names compared lower-cased,
// equal ones by bundle id), writes each change straight into the store, and
// says so when the store could not save it. The running applications come
// from the AppCatalog when the list comes on screen; the add sheet is offered
// those without a profile (bundle ids compared exactly).
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/AppProfileStore.h"
#include "core/SharedTypes.h"

namespace sayloom {

class AppCatalog;

// A running application as the add sheet offers it.
struct RunningAppChoice {
  std::string bundleID;
  std::string name;
  bool operator==(const RunningAppChoice&) const = default;
};

class PerAppListModel {
 public:
  struct Question {
    std::string message;
    std::string informative;
    std::string button;
    bool operator==(const Question&) const = default;
  };
  using Confirm = std::function<bool(const Question&)>;

  PerAppListModel(AppProfileStore& store, AppCatalog& catalog);

  // The list came on screen: reload the profiles, then gather the running
  // applications.
  void appear();
  void reloadProfiles();
  void refreshRunningApps();

  const std::vector<AppProfile>& profiles() const { return profiles_; }
  const std::vector<RunningAppChoice>& runningApps() const { return runningApps_; }
  // What the add sheet offers: the running applications without a profile.
  std::vector<RunningAppChoice> offeredApps() const;

  // Stores `profile` under its bundle id (replacing one there) and reloads.
  void saveProfile(const AppProfile& profile);
  // Ask first; false when not confirmed.
  bool deleteProfile(const AppProfile& profile, const Confirm& confirm);
  bool resetToDefaults(const Confirm& confirm);
  static Question deleteQuestion(const AppProfile& profile);
  static Question resetQuestion();

  // Shown in red under the list while the last change could not be saved.
  std::optional<std::string> saveFailure() const;

  // "Auto-send: ON · Send key: Enter · Delay: 0.8s"; the same in both languages.
  static std::string summary(const AppProfile& profile);
  std::string countText() const;

  static std::string addTitle();
  static std::string headerNote();
  static std::string resetTitle();
  static std::string editTitle();
  static std::string deleteTitle();
  static std::string saveFailedText();

 private:
  void noteSaved(bool saved);

  AppProfileStore& store_;
  AppCatalog& catalog_;
  std::vector<AppProfile> profiles_;
  std::vector<RunningAppChoice> runningApps_;
  bool saveFailed_ = false;
};

// The behaviour both sheets edit: auto-send, send key and the delay stepper
// (0 to 3 s in tenths; 0 stands for no delay of the profile's own).
class ProfileBehavior {
 public:
  ProfileBehavior(bool autoSend, SendKeyType sendKey, double delay);

  bool autoSend() const { return autoSend_; }
  void setAutoSend(bool on) { autoSend_ = on; }
  SendKeyType sendKey() const { return sendKey_; }
  void setSendKey(SendKeyType key) { sendKey_ = key; }
  double delay() const { return delay_; }
  bool canStepDelay(int direction) const;
  void stepDelay(int direction);
  // Fills the behaviour fields of `profile`.
  void applyTo(AppProfile& profile) const;

  static std::string groupTitle();
  static std::string autoSendTitle();
  static std::string sendKeyTitle();
  static std::vector<std::string> sendKeyOptions();  // in the order of SendKeyType's cases
  std::string delayTitle() const;                    // "Auto-send delay: 0.0 s" in both languages

 private:
  bool autoSend_;
  SendKeyType sendKey_;
  double delay_;
};

class ProfileEditorSheetModel {
 public:
  static constexpr int width = 420;

  explicit ProfileEditorSheetModel(AppProfile profile);

  const AppProfile& profile() const { return profile_; }
  ProfileBehavior& behavior() { return behavior_; }
  const ProfileBehavior& behavior() const { return behavior_; }
  // The edited profile: id and name as they were.
  AppProfile result() const;

  static std::string title();
  static std::string appLabel() { return "App"; }  // one wording in both languages
  static std::string saveTitle();
  static std::string cancelTitle();

 private:
  AppProfile profile_;
  ProfileBehavior behavior_;
};

class AddProfileSheetModel {
 public:
  static constexpr int width = 440;

  explicit AddProfileSheetModel(std::vector<RunningAppChoice> runningApps);

  const std::vector<RunningAppChoice>& runningApps() const { return runningApps_; }
  ProfileBehavior& behavior() { return behavior_; }
  const ProfileBehavior& behavior() const { return behavior_; }

  // The "Enter manually" switch is shown only with applications to choose.
  bool showsManualSwitch() const { return !runningApps_.empty(); }
  bool useManual() const { return useManual_; }
  void setUseManual(bool on) { useManual_ = on; }
  bool isManualEntry() const { return useManual_ || runningApps_.empty(); }

  const std::string& selectedID() const { return selectedID_; }
  void setSelectedID(std::string id) { selectedID_ = std::move(id); }
  const std::string& manualBundleID() const { return manualBundleID_; }
  void setManualBundleID(std::string id) { manualBundleID_ = std::move(id); }
  const std::string& manualName() const { return manualName_; }
  void setManualName(std::string name) { manualName_ = std::move(name); }

  // Used as typed or chosen: not trimmed, so spaces are an id.
  std::string chosenID() const;
  bool canAdd() const { return !chosenID().empty(); }
  std::string resolvedName() const;
  // The new profile; only meaningful while canAdd().
  AppProfile result() const;

  static std::string title();
  static std::string appHeader() { return "App"; }
  static std::string manualSwitchTitle();
  static std::string bundleIDPlaceholder();
  static std::string namePlaceholder();
  static std::string pickerTitle();
  static std::string selectOption();
  static std::string addTitle();
  static std::string cancelTitle();

 private:
  std::vector<RunningAppChoice> runningApps_;
  ProfileBehavior behavior_{true, SendKeyType::enter, 0.0};
  std::string selectedID_;
  std::string manualBundleID_;
  std::string manualName_;
  bool useManual_ = false;
};

}  // namespace sayloom
