#pragma once
// The General & Shortcuts page: permissions, then the language, output,
// behaviour and shortcut groups. Every control writes its setting at once
// through GeneralPageModel; the page follows changes of the settings made
// anywhere. A change of the interface language is the settings root's to
// handle (it rebuilds the window's content).
#include <QScrollArea>

#include <optional>

#include "core/AppSettings.h"
#include "settings/GeneralPageModel.h"

class QCheckBox;
class QComboBox;
class QLabel;

namespace sayloom {

class PermissionsSection;
class SegmentedControl;
class Stepper;

class GeneralTab : public QScrollArea {
  Q_OBJECT

 public:
  GeneralTab(AppSettings& settings, Defaults& defaults,
             PlatformCapabilities capabilities = PlatformCapabilities::current(), QWidget* parent = nullptr);

  // Shows the settings as they are now.
  void refresh();

  PermissionsSection* permissions() const { return permissions_; }
  QComboBox* speakingLanguage() const { return speak_; }
  SegmentedControl* appLanguage() const { return appLanguage_; }
  SegmentedControl* outputMode() const { return mode_; }
  QLabel* modeDescription() const { return modeDescription_; }
  QComboBox* translationTarget() const { return target_; }
  QCheckBox* useFocusedContext() const { return context_; }
  QCheckBox* useScreenTerms() const { return screenTerms_; }
  QCheckBox* showsTextWhileSpeaking() const { return preview_; }  // null where the platform has none
  QCheckBox* muteSystemAudio() const { return mute_; }
  QCheckBox* autoSend() const { return autoSend_; }
  QWidget* autoSendRows() const { return autoSendRows_; }
  SegmentedControl* sendKey() const { return sendKey_; }
  Stepper* delay() const { return delay_; }
  QList<QLabel*> shortcutKeyLabels() const { return shortcutKeys_; }

 private:
  GeneralPageModel model_;
  Observable<std::shared_ptr<const AppSettings::Values>>::Subscription settingsChanges_;
  PermissionsSection* permissions_ = nullptr;
  QComboBox* speak_ = nullptr;
  SegmentedControl* appLanguage_ = nullptr;
  SegmentedControl* mode_ = nullptr;
  QLabel* modeDescription_ = nullptr;
  QComboBox* target_ = nullptr;
  QCheckBox* context_ = nullptr;
  QCheckBox* screenTerms_ = nullptr;
  QCheckBox* preview_ = nullptr;
  QCheckBox* mute_ = nullptr;
  QCheckBox* autoSend_ = nullptr;
  QWidget* autoSendRows_ = nullptr;
  SegmentedControl* sendKey_ = nullptr;
  Stepper* delay_ = nullptr;
  QList<QLabel*> shortcutKeys_;
};

}  // namespace sayloom
