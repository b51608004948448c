#pragma once
// The per-app profile sheets: the editor (420 wide) changes how one profile
// behaves; the add sheet (440 wide) makes a profile for a running
// application or a typed id. Both hand the profile to the list's callback
// and close; neither touches the store.
#include <functional>
#include <vector>

#include "settings/PerAppListModel.h"
#include "ui/settings/words/WordsSheet.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace sayloom {

class Stepper;

using ProfileCallback = std::function<void(const AppProfile&)>;

// The "Behavior" group both sheets show.
class BehaviorGroup : public QWidget {
 public:
  explicit BehaviorGroup(ProfileBehavior& behavior, QWidget* parent = nullptr);
  QCheckBox* autoSend() const { return autoSend_; }
  QComboBox* sendKey() const { return sendKey_; }
  Stepper* delay() const { return delay_; }

 private:
  void refresh();
  ProfileBehavior& behavior_;
  QCheckBox* autoSend_ = nullptr;
  QComboBox* sendKey_ = nullptr;
  Stepper* delay_ = nullptr;
};

class ProfileEditorSheet : public WordsSheet {
 public:
  ProfileEditorSheet(AppProfile profile, ProfileCallback onSave, QWidget* parent);
  const ProfileEditorSheetModel& model() const { return model_; }
  BehaviorGroup* behavior() const { return behavior_; }

 protected:
  void confirm() override;

 private:
  ProfileEditorSheetModel model_;
  ProfileCallback onSave_;
  BehaviorGroup* behavior_ = nullptr;
};

class AddProfileSheet : public WordsSheet {
 public:
  AddProfileSheet(std::vector<RunningAppChoice> runningApps, ProfileCallback onAdd, QWidget* parent);
  const AddProfileSheetModel& model() const { return model_; }
  QCheckBox* manualSwitch() const { return manual_; }  // null without applications to choose
  QComboBox* picker() const { return picker_; }
  QLineEdit* bundleIDField() const { return bundleID_; }
  QLineEdit* nameField() const { return name_; }
  BehaviorGroup* behavior() const { return behavior_; }

 protected:
  void confirm() override;

 private:
  void refresh();
  AddProfileSheetModel model_;
  ProfileCallback onAdd_;
  QCheckBox* manual_ = nullptr;
  QWidget* pickerRow_ = nullptr;
  QComboBox* picker_ = nullptr;
  QWidget* manualRows_ = nullptr;
  QLineEdit* bundleID_ = nullptr;
  QLineEdit* name_ = nullptr;
  BehaviorGroup* behavior_ = nullptr;
};

}  // namespace sayloom
