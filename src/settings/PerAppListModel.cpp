/*
 * Backs the per-app profile list and its add and edit sheets. PerAppListModel keeps sorted copies
 * of the store's profiles and the catalog's running apps, which appear refreshes. After each save,
 * delete or reset it reloads the profiles and records whether the store reported success, so
 * saveFailure can show a warning. Delete and reset ask first through a Confirm callback and touch
 * the store only when it returns true. ProfileBehavior holds the editable auto-send, send key and
 * delay for both sheets. Each sheet builds its resulting AppProfile by applying ProfileBehavior to
 * a copy of the profile or to a new one.
 */
#include "settings/PerAppListModel.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/KeyNames.h"
#include "core/TextPicker.h"
#include "platform/desktop/AppCatalog.h"
#include "platform/text/Text.h"
#include "settings/GeneralPageModel.h"

namespace sayloom {
namespace {

// "0.8" in the C locale.
std::string tenths(double seconds) {
  // Drops the last two characters, which formatDelay ends with as " s", so "0.8 s" becomes "0.8".
  std::string text = GeneralPageModel::formatDelay(seconds);  // "0.8 s"
  return text.substr(0, text.size() - 2);
}

}  // namespace

PerAppListModel::PerAppListModel(AppProfileStore& store, AppCatalog& catalog) : store_(store), catalog_(catalog) {}

void PerAppListModel::appear() {
  reloadProfiles();
  refreshRunningApps();
}

void PerAppListModel::reloadProfiles() {
  auto list = store_.all();
  std::vector<std::pair<std::string, AppProfile>> keyed;
  keyed.reserve(list.size());
  // Sorted by the lowercased display name so that case does not split the order, with ties broken
  // by bundle id. For example, "zoom" and "Apple" sort as Apple, then zoom.
  for (auto& profile : list) keyed.emplace_back(Text::lowercased(profile.displayName), std::move(profile));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second.bundleID < b.second.bundleID;
  });
  profiles_.clear();
  for (auto& [key, profile] : keyed) profiles_.push_back(std::move(profile));
}

void PerAppListModel::refreshRunningApps() {
  std::vector<std::pair<std::string, RunningAppChoice>> keyed;
  for (const auto& app : catalog_.runningApps()) {
    // Apps with no id or no name are left out of the choices.
    if (app.id.empty() || app.name.empty()) continue;
    keyed.push_back({Text::lowercased(app.name), {app.id, app.name}});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second.bundleID < b.second.bundleID;
  });
  runningApps_.clear();
  for (auto& [key, app] : keyed) runningApps_.push_back(std::move(app));
}

std::vector<RunningAppChoice> PerAppListModel::offeredApps() const {
  std::vector<RunningAppChoice> offered;
  for (const auto& app : runningApps_) {
    // Running apps that already have a profile are not offered. The profile search is linear for
    // each running app.
    bool hasProfile = std::any_of(profiles_.begin(), profiles_.end(),
                                  [&](const AppProfile& p) { return p.bundleID == app.bundleID; });
    if (!hasProfile) offered.push_back(app);
  }
  return offered;
}

// Only the latest store call counts, so a successful save clears an earlier failure.
void PerAppListModel::noteSaved(bool saved) { saveFailed_ = !saved; }

void PerAppListModel::saveProfile(const AppProfile& profile) {
  // The list is reloaded even after a failed upsert, so it shows whatever the store now holds.
  noteSaved(store_.upsert(profile));
  reloadProfiles();
}

PerAppListModel::Question PerAppListModel::deleteQuestion(const AppProfile& profile) {
  return {L("Delete profile for " + profile.displayName + "?", "删除「" + profile.displayName + "」的设置？"),
          L("This cannot be undone.", "删了就找不回来。"), L("Delete", "删除")};
}

bool PerAppListModel::deleteProfile(const AppProfile& profile, const Confirm& confirm) {
  // Returns false when declined, leaving the store untouched. True means the delete was attempted,
  // not that it succeeded; saveFailure reports that.
  if (!confirm(deleteQuestion(profile))) return false;
  noteSaved(store_.remove(profile.bundleID));
  reloadProfiles();
  return true;
}

PerAppListModel::Question PerAppListModel::resetQuestion() {
  return {L("Reset all per-app profiles to defaults?", "把所有 App 的设置恢复默认？"),
          L("This will remove your customizations and restore built-in defaults.",
            "你改过的都会撤销，回到出厂时的样子。"),
          L("Reset", "恢复")};
}

bool PerAppListModel::resetToDefaults(const Confirm& confirm) {
  // Same contract as deleteProfile: false means the user declined, true means the reset was
  // attempted.
  if (!confirm(resetQuestion())) return false;
  noteSaved(store_.resetToBuiltIns());
  reloadProfiles();
  return true;
}

std::optional<std::string> PerAppListModel::saveFailure() const {
  if (!saveFailed_) return std::nullopt;
  return saveFailedText();
}

std::string PerAppListModel::summary(const AppProfile& profile) {
  std::string line = std::string("Auto-send: ") + (profile.autoSend ? "ON" : "OFF") +
                     " · Send key: " + sendKeyLabel(profile.sendKey);
  // The delay appears only when set. A delay of 0.8 reads " · Delay: 0.8s", with no space before
  // the s.
  if (profile.autoSendDelay) line += " · Delay: " + tenths(*profile.autoSendDelay) + "s";
  return line;
}

std::string PerAppListModel::countText() const {
  auto n = std::to_string(profiles_.size());
  // The singular is used only for exactly one profile. The Chinese text has no plural.
  return L(n + (profiles_.size() == 1 ? " profile" : " profiles"), "共 " + n + " 个");
}

std::string PerAppListModel::addTitle() { return L("Add", "添上"); }
std::string PerAppListModel::headerNote() {
  return L("Per-app send key and auto-send overrides.", "每个 App 各自的发送键与自动发送。");
}
std::string PerAppListModel::resetTitle() { return L("Reset to Defaults", "恢复默认"); }
std::string PerAppListModel::editTitle() { return L("Edit", "编辑"); }
std::string PerAppListModel::deleteTitle() { return L("Delete", "删除"); }
std::string PerAppListModel::saveFailedText() {
  return L("The per-app profiles could not be saved; this change lasts only until Sayloom quits.",
           "App 设置没能存下来；这次的改动只保留到 Sayloom 退出。");
}

ProfileBehavior::ProfileBehavior(bool autoSend, SendKeyType sendKey, double delay)
    : autoSend_(autoSend), sendKey_(sendKey), delay_(std::isfinite(delay) ? delay : 0.0) {}

bool ProfileBehavior::canStepDelay(int direction) const {
  // A positive direction asks whether the delay is below maxDelay; any other direction asks
  // whether it is above minDelay.
  return direction > 0 ? delay_ < GeneralPageModel::maxDelay : delay_ > GeneralPageModel::minDelay;
}

void ProfileBehavior::stepDelay(int direction) { delay_ = GeneralPageModel::stepDelay(delay_, direction); }

void ProfileBehavior::applyTo(AppProfile& profile) const {
  profile.autoSend = autoSend_;
  profile.sendKey = sendKey_;
  // A delay of zero or less stores no delay (nullopt) instead of a zero value.
  profile.autoSendDelay = delay_ > 0 ? std::optional<double>(delay_) : std::nullopt;
}

std::string ProfileBehavior::groupTitle() { return L("Behavior", "习惯"); }
std::string ProfileBehavior::autoSendTitle() { return L("Auto Send (when on in General)", "自动发送（通用里打开时）"); }
std::string ProfileBehavior::sendKeyTitle() { return L("Send Key", "发送键"); }

std::vector<std::string> ProfileBehavior::sendKeyOptions() {
  std::vector<std::string> out;
  // One label per SendKeyType in allCases order, so an index in the picker maps to the case at the
  // same index.
  for (SendKeyType key : allCases<SendKeyType>()) out.push_back(sendKeyLabel(key));
  return out;
}

std::string ProfileBehavior::delayTitle() const { return "Auto-send delay: " + GeneralPageModel::formatDelay(delay_); }

ProfileEditorSheetModel::ProfileEditorSheetModel(AppProfile profile)
    : profile_(std::move(profile)),
      behavior_(profile_.autoSend, profile_.sendKey, profile_.autoSendDelay.value_or(0.0)) {}

AppProfile ProfileEditorSheetModel::result() const {
  // Starts from the edited profile so that the bundle id and name carry over; only the behavior
  // fields are replaced.
  AppProfile out = profile_;
  behavior_.applyTo(out);
  return out;
}

std::string ProfileEditorSheetModel::title() { return L("Edit Profile", "编辑这个 App"); }
std::string ProfileEditorSheetModel::saveTitle() { return L("Save", "保存"); }
std::string ProfileEditorSheetModel::cancelTitle() { return L("Cancel", "取消"); }

AddProfileSheetModel::AddProfileSheetModel(std::vector<RunningAppChoice> runningApps)
    : runningApps_(std::move(runningApps)) {}

// Manual entry uses the typed bundle id; otherwise the picker's selection is used.
std::string AddProfileSheetModel::chosenID() const { return isManualEntry() ? manualBundleID_ : selectedID_; }

std::string AddProfileSheetModel::resolvedName() const {
  // A manual entry with no name falls back to its bundle id. A picked app takes its running name,
  // and an id that is not in the list is returned as its own name.
  if (isManualEntry()) return manualName_.empty() ? chosenID() : manualName_;
  for (const auto& app : runningApps_)
    if (app.bundleID == selectedID_) return app.name;
  return selectedID_;
}

AppProfile AddProfileSheetModel::result() const {
  AppProfile profile;
  profile.bundleID = chosenID();
  profile.displayName = resolvedName();
  // The new profile's behavior fields come only from behavior_.
  behavior_.applyTo(profile);
  return profile;
}

std::string AddProfileSheetModel::title() { return L("Add App Profile", "添一个 App"); }
std::string AddProfileSheetModel::manualSwitchTitle() { return L("Enter manually", "手动填写"); }
std::string AddProfileSheetModel::bundleIDPlaceholder() {
  return L("Bundle ID (e.g. org.gnome.TextEditor)", "Bundle ID（比如 org.gnome.TextEditor）");
}
std::string AddProfileSheetModel::namePlaceholder() { return L("Display name", "显示名称"); }
std::string AddProfileSheetModel::pickerTitle() { return L("Running app", "正在运行的 App"); }
std::string AddProfileSheetModel::selectOption() { return L("Select…", "选择…"); }
std::string AddProfileSheetModel::addTitle() { return L("Add", "添上"); }
std::string AddProfileSheetModel::cancelTitle() { return L("Cancel", "取消"); }

}  // namespace sayloom
