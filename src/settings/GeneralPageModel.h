#pragma once
// What the General & Shortcuts page shows and writes, without the widgets:
// option lists with the stored value marked (a value outside its list marks
// nothing and is left as it is until the user picks), check boxes with their
// enabled state, the auto-send rows, and the shortcut reference. Texts are
// picked in the interface language at each call; every choice goes straight
// to its setter on AppSettings (or the defaults key "interfaceLanguage").
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/PlatformCapabilities.h"
#include "core/SayloomSettings.h"
#include "core/SharedTypes.h"
#include "settings/PageContent.h"

namespace sayloom {

class AppSettings;
class Defaults;

class GeneralPageModel {
 public:
  static constexpr const char* interfaceLanguageKey = "interfaceLanguage";

  struct Option {
    std::string value;  // what is stored
    std::string label;  // what is shown
    bool operator==(const Option&) const = default;
  };
  struct Picker {
    std::string title;  // empty for the untitled send-key control
    std::vector<Option> options;
    std::optional<std::size_t> selected;  // none when the stored value is not in the list
  };
  struct CheckBox {
    std::string title;
    bool checked = false;
    bool enabled = true;
    std::string help;  // the hover text, empty when none
  };
  struct ShortcutRow {
    std::string keys;  // as pressed; also the row's identity
    std::string what;
    bool operator==(const ShortcutRow&) const = default;
  };
  enum class Group { language, output, behavior, shortcuts };

  GeneralPageModel(AppSettings& settings, Defaults& defaults,
                   PlatformCapabilities capabilities = PlatformCapabilities::current());

  static GroupLabel groupLabel(Group group);

  // The stored interface language, "zh" when absent.
  std::string interfaceLanguage() const;

  Picker speakingLanguage() const;
  void chooseSpeakingLanguage(std::size_t index);
  Picker appLanguage() const;
  void chooseAppLanguage(std::size_t index);
  Picker outputMode() const;
  void chooseOutputMode(std::size_t index);
  // The description of the mode now chosen.
  std::string modeDescription() const;
  static std::string modeDescription(DictationOutputMode mode);

  Picker translationTarget() const;
  void chooseTranslationTarget(std::size_t index);
  CheckBox useFocusedContext() const;
  void setUseFocusedContext(bool on);
  // Dimmed while the context check box is off; its value is kept either way.
  CheckBox useScreenTerms() const;
  void setUseScreenTerms(bool on);
  // Absent where the platform has no live preview (the setting is kept).
  std::optional<CheckBox> showsTextWhileSpeaking() const;
  void setShowsTextWhileSpeaking(bool on);
  CheckBox muteSystemAudio() const;
  void setMuteSystemAudio(bool on);
  CheckBox autoSend() const;
  void setAutoSend(bool on);

  // The send-key, delay and note rows exist only while auto-send is on.
  bool showsAutoSendRows() const;
  static std::string sendKeyRowLabel() { return "Send Key"; }  // one wording in both languages
  static std::string delayRowLabel() { return "Delay"; }
  Picker sendKey() const;
  void chooseSendKey(std::size_t index);
  std::string delayTitle() const;
  bool canStepDelay(int direction) const;
  // One click of the stepper: +1 or -1 tenth of a second, within 0.0 to 3.0.
  void stepDelay(int direction);
  static double stepDelay(double value, int direction);
  // "%.1f s" in the C locale, whatever the process locale says.
  static std::string formatDelay(double seconds);
  std::string autoSendNote() const;

  static std::vector<ShortcutRow> shortcuts();
  static std::string shortcutsNote();

  static constexpr double minDelay = 0.0;
  static constexpr double maxDelay = 3.0;

 private:
  AppSettings& settings_;
  Defaults& defaults_;
  PlatformCapabilities capabilities_;
};

}  // namespace sayloom
