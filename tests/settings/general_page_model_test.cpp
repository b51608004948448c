// The General & Shortcuts page without widgets: option tables and what each
// choice writes, the fresh Chinese state, the dimmed window-terms box, the
// auto-send rows and stepper, stored values outside a list, and the keys.
#include <gtest/gtest.h>

#include <clocale>
#include <optional>
#include <string>
#include <vector>

#include "core/KeyNames.h"
#include "settings/GeneralPageModel.h"
#include "support/SettingsFixture.h"

namespace sayloom {
namespace {

using Option = GeneralPageModel::Option;

// Collects each option's visible label in picker order, so one EXPECT_EQ can compare a whole list.
std::vector<std::string> labels(const GeneralPageModel::Picker& picker) {
  std::vector<std::string> out;
  for (const auto& o : picker.options) out.push_back(o.label);
  return out;
}
// Collects each option's stored value in picker order. Labels and values can differ: for speaking
// languages the label "中英混合" stores "mixed".
std::vector<std::string> values(const GeneralPageModel::Picker& picker) {
  std::vector<std::string> out;
  for (const auto& o : picker.options) out.push_back(o.value);
  return out;
}

// The model reads and writes the same shared settings object and the standard defaults store, so a
// test checks a choice by reading it back from settings. settings is declared before model, so the
// reference is ready when model is built.
class GeneralPageModelTest : public test::SettingsFixture {
 protected:
  AppSettings& settings = AppSettings::shared();
  GeneralPageModel model{settings, Defaults::standard()};
};

// The ASSERT pins the precondition that no interfaceLanguage key is stored. The checks below
// therefore test the fallback to Chinese, not a stored value.
TEST_F(GeneralPageModelTest, FreshSettingsReadInChinese) {
  ASSERT_FALSE(Defaults::standard().contains("interfaceLanguage"));
  EXPECT_EQ(model.interfaceLanguage(), "zh");
  auto speak = model.speakingLanguage();
  EXPECT_EQ(speak.title, "你说的语言");
  EXPECT_EQ(labels(speak), (std::vector<std::string>{"中英混合", "简体中文", "English", "日本語", "한국어"}));
  EXPECT_EQ(values(speak), (std::vector<std::string>{"mixed", "zh", "en", "ja", "ko"}));
  // selected is the index of the marked option. 0 is "mixed", the first speaking language.
  EXPECT_EQ(speak.selected, 0u);
  auto app = model.appLanguage();
  EXPECT_EQ(app.title, "界面语言");
  EXPECT_EQ(app.options, (std::vector<Option>{{"zh", "中文"}, {"en", "English"}}));
  EXPECT_EQ(app.selected, 0u);
  auto mode = model.outputMode();
  EXPECT_EQ(mode.title, "落笔方式");
  EXPECT_EQ(labels(mode), (std::vector<std::string>{"原话", "理顺", "成文"}));
  // The output mode starts at index 1, the middle of raw, smart and polish. modeDescription() with
  // no argument describes whichever mode is current.
  EXPECT_EQ(mode.selected, 1u);
  EXPECT_EQ(model.modeDescription(), "删繁就简，理顺语句；要用润色模型，离线时退回原话。");
  auto target = model.translationTarget();
  EXPECT_EQ(target.title, "译成");
  EXPECT_EQ(values(target), (std::vector<std::string>{"English", "简体中文", "繁體中文", "日本語", "한국어", "Français",
                                                      "Español", "Deutsch"}));
  EXPECT_EQ(target.selected, 0u);
  EXPECT_TRUE(model.useFocusedContext().checked);
  EXPECT_EQ(model.useFocusedContext().title, "参看光标前的文字");
  // Focused context is on (checked above), so the window-terms box is enabled even though it is
  // unchecked.
  auto terms = model.useScreenTerms();
  EXPECT_FALSE(terms.checked);
  EXPECT_TRUE(terms.enabled);
  // The help text stays English even when the page reads Chinese. Only a 44-character prefix is
  // compared.
  EXPECT_EQ(terms.help.substr(0, 44), "Up to four names or terms shown in the windo");
  // showsTextWhileSpeaking returns an optional row. A model built without explicit platform
  // capabilities offers it.
  ASSERT_TRUE(model.showsTextWhileSpeaking());
  EXPECT_TRUE(model.showsTextWhileSpeaking()->checked);
  EXPECT_TRUE(model.muteSystemAudio().checked);
  EXPECT_FALSE(model.autoSend().checked);
  EXPECT_EQ(model.autoSend().title, "落笔后自动发送");
  // The send-key and delay rows are hidden while auto-send is off.
  EXPECT_FALSE(model.showsAutoSendRows());
  // Every group has a non-empty title. The two checked exactly also carry an icon name.
  for (auto group : {GeneralPageModel::Group::language, GeneralPageModel::Group::output,
                     GeneralPageModel::Group::behavior, GeneralPageModel::Group::shortcuts}) {
    EXPECT_FALSE(GeneralPageModel::groupLabel(group).title.empty());
  }
  EXPECT_EQ(GeneralPageModel::groupLabel(GeneralPageModel::Group::language), (GroupLabel{"言语", "globe"}));
  EXPECT_EQ(GeneralPageModel::groupLabel(GeneralPageModel::Group::shortcuts), (GroupLabel{"快捷键", "keyboard"}));
}

// Each row stores an interface language, or removes the key, then checks which texts switch. Only
// the exact string "en" gives English, so "EN", "zh" and absent all read Chinese.
TEST_F(GeneralPageModelTest, EnglishAndChineseTexts) {
  struct Row {
    const char* stored;  // nullptr: absent
    bool english;
  };
  for (Row row : {Row{nullptr, false}, Row{"EN", false}, Row{"zh", false}, Row{"en", true}}) {
    SCOPED_TRACE(row.stored ? row.stored : "(absent)");
    if (row.stored) {
      language(row.stored);
    } else {
      // Removing the key brings back the fresh state checked in the first test.
      Defaults::standard().remove("interfaceLanguage");
    }
    EXPECT_EQ(model.speakingLanguage().title, row.english ? "You speak" : "你说的语言");
    EXPECT_EQ(model.outputMode().title, row.english ? "Mode" : "落笔方式");
    EXPECT_EQ(labels(model.outputMode()),
              row.english ? (std::vector<std::string>{"Raw", "Smart", "Polish"})
                          : (std::vector<std::string>{"原话", "理顺", "成文"}));
    // The static modeDescription takes a mode explicitly, yet it still follows the stored
    // interface language at call time.
    EXPECT_EQ(GeneralPageModel::modeDescription(DictationOutputMode::raw),
              row.english ? "Fastest. Paste the transcript with only dictionary and URL cleanup."
                          : "最快：照你说的落笔，只校正词库里的词和网址。");
    EXPECT_EQ(GeneralPageModel::modeDescription(DictationOutputMode::polish),
              row.english ? "For longer notes. Requires LLM; adds paragraphs, lists, and light structure."
                          : "长段的话分段成列，自成文章；要用润色模型。");
    EXPECT_EQ(model.translationTarget().title, row.english ? "Translate into" : "译成");
    EXPECT_EQ(GeneralPageModel::groupLabel(GeneralPageModel::Group::behavior).title,
              row.english ? "Behavior" : "习惯");
    // One wording in both languages.
    EXPECT_EQ(GeneralPageModel::sendKeyRowLabel(), "Send Key");
    EXPECT_EQ(GeneralPageModel::delayRowLabel(), "Delay");
    // The send-key labels and the app-language options do not change with the interface language.
    // The app-language options each name themselves in their own language.
    EXPECT_EQ(labels(model.sendKey()), (std::vector<std::string>{"Enter", "Ctrl+Enter"}));
    EXPECT_EQ(labels(model.appLanguage()), (std::vector<std::string>{"中文", "English"}));
    // The first speaking-language label stays Chinese even in the English interface.
    EXPECT_EQ(labels(model.speakingLanguage()).at(0), "中英混合");
    EXPECT_EQ(model.autoSendNote(), row.english ? "Esc or Right Alt+. cancels pending auto-send."
                                                : "倒数时按 Esc 或 Right Alt+. 取消发送。");
  }
  // A stored "EN" is not one of the two options: nothing is marked.
  language("EN");
  EXPECT_FALSE(model.appLanguage().selected);
}

// Each choose or set call writes straight into settings. The savedDocument checks at the end show
// the last valid values were persisted.
TEST_F(GeneralPageModelTest, ChoicesWriteTheirSettings) {
  // Index 3 of mixed, zh, en, ja, ko is "ja".
  model.chooseSpeakingLanguage(3);
  EXPECT_EQ(settings.selectedLanguage(), "ja");
  // Index 7 is the last translation target, "Deutsch".
  model.chooseTranslationTarget(7);
  EXPECT_EQ(settings.translationTarget(), "Deutsch");
  model.chooseAppLanguage(1);
  EXPECT_EQ(Defaults::standard().getString("interfaceLanguage"), "en");
  model.chooseAppLanguage(0);
  EXPECT_EQ(Defaults::standard().getString("interfaceLanguage"), "zh");
  model.setMuteSystemAudio(false);
  EXPECT_FALSE(settings.muteSystemAudioWhileRecording());
  model.setShowsTextWhileSpeaking(false);
  EXPECT_FALSE(settings.showsTextWhileSpeaking());
  // An index past the list changes nothing.
  model.chooseSpeakingLanguage(5);
  // Index 3 is past raw, smart and polish, so the mode stays at its default, smart.
  model.chooseOutputMode(3);
  EXPECT_EQ(settings.selectedLanguage(), "ja");
  EXPECT_EQ(settings.dictationOutputMode(), DictationOutputMode::smart);
  EXPECT_EQ(savedDocument()["selectedLanguage"], "ja");
  EXPECT_EQ(savedDocument()["translationTarget"], "Deutsch");
}

// Index 2 (polish) also stores llmPolishMode as true, and every other mode stores it as false. The
// rows go polish, raw, polish, smart, so the flag is seen set and cleared twice.
TEST_F(GeneralPageModelTest, PolishKeepsTheOlderFlagInStep) {
  struct Row {
    std::size_t index;
    DictationOutputMode mode;
    bool polishFlag;
  };
  for (Row row : {Row{2, DictationOutputMode::polish, true}, Row{0, DictationOutputMode::raw, false},
                  Row{2, DictationOutputMode::polish, true}, Row{1, DictationOutputMode::smart, false}}) {
    model.chooseOutputMode(row.index);
    EXPECT_EQ(settings.dictationOutputMode(), row.mode);
    EXPECT_EQ(model.outputMode().selected, row.index);
    EXPECT_EQ(model.modeDescription(), GeneralPageModel::modeDescription(row.mode));
    auto doc = savedDocument();
    // The mode is persisted as its toString name.
    EXPECT_EQ(doc["dictationOutputMode"], std::string(toString(row.mode)));
    EXPECT_EQ(doc["llmPolishMode"], row.polishFlag);
  }
}

// Turning focused context off disables the window-terms box but neither clears its check nor
// changes the stored setting.
TEST_F(GeneralPageModelTest, ContextOffDimsWindowTermsAndKeepsItsValue) {
  model.setUseScreenTerms(true);
  model.setUseFocusedContext(false);
  auto terms = model.useScreenTerms();
  EXPECT_FALSE(terms.enabled);
  EXPECT_TRUE(terms.checked);
  EXPECT_TRUE(settings.useScreenTerms());
  model.setUseScreenTerms(false);  // a dimmed box cannot be changed
  EXPECT_TRUE(settings.useScreenTerms());
  // Turning context back on enables the box again, still showing the value it kept.
  model.setUseFocusedContext(true);
  EXPECT_TRUE(model.useScreenTerms().enabled);
  EXPECT_TRUE(model.useScreenTerms().checked);
}

// The send key and delay are set on settings directly before auto-send is switched on, so the
// revealed rows show those values.
TEST_F(GeneralPageModelTest, AutoSendRowsAndTheDelayStepper) {
  settings.setSendKey(SendKeyType::cmdEnter);
  settings.setAutoSendDelay(0);
  model.setAutoSend(true);
  EXPECT_TRUE(model.showsAutoSendRows());
  // The send-key picker has no title of its own; its row label comes from sendKeyRowLabel.
  EXPECT_EQ(model.sendKey().title, "");
  // cmdEnter is index 1, shown as "Ctrl+Enter".
  EXPECT_EQ(model.sendKey().selected, 1u);
  EXPECT_EQ(model.delayTitle(), "0.0 s");
  // At 0.0 the stepper cannot go lower, and a downward step leaves 0.0.
  EXPECT_FALSE(model.canStepDelay(-1));
  model.stepDelay(-1);
  EXPECT_EQ(settings.autoSendDelay(), 0.0);

  // The result is compared exactly, so the stepper cannot simply add 0.1 each time: ten
  // floating-point additions of 0.1 give 0.9999999999999999, not 1.0.
  for (int i = 0; i < 10; ++i) model.stepDelay(+1);
  EXPECT_EQ(settings.autoSendDelay(), 1.0);  // exactly
  EXPECT_EQ(model.delayTitle(), "1.0 s");
  // 21 more steps would reach 3.1, but the value stops at 3.0 and canStepDelay(+1) turns false.
  for (int i = 0; i < 21; ++i) model.stepDelay(+1);
  EXPECT_EQ(settings.autoSendDelay(), 3.0);
  EXPECT_EQ(model.delayTitle(), "3.0 s");
  EXPECT_FALSE(model.canStepDelay(+1));
  model.stepDelay(+1);
  EXPECT_EQ(settings.autoSendDelay(), 3.0);
  // One step down from the cap gives a value equal to the literal 2.9.
  model.stepDelay(-1);
  EXPECT_EQ(settings.autoSendDelay(), 2.9);

  // Index 0 is Enter.
  model.chooseSendKey(0);
  EXPECT_EQ(settings.sendKey(), SendKeyType::enter);
  // Turning auto-send off only hides the rows. The chosen send key and delay stay stored.
  model.setAutoSend(false);
  EXPECT_FALSE(model.showsAutoSendRows());
  EXPECT_EQ(settings.sendKey(), SendKeyType::enter);
  EXPECT_EQ(settings.autoSendDelay(), 2.9);
}

// The static stepDelay moves by a tenth within 0 to 3. A start outside that range comes back to
// the nearest end instead of moving a step: 5.0 down gives 3.0, and -1.0 up gives 0.0. 2.95 up
// gives 3.0, and 0.1+0.2 (just over 0.3) up lands on exactly 0.4.
TEST(GeneralPageDelay, StepAndFormatTable) {
  struct Row {
    double value;
    int direction;
    double stepped;
  };
  for (Row row : {Row{0.0, +1, 0.1}, Row{0.0, -1, 0.0}, Row{2.95, +1, 3.0}, Row{3.0, +1, 3.0}, Row{3.0, -1, 2.9},
                  Row{5.0, -1, 3.0}, Row{-1.0, +1, 0.0}, Row{1.5, -1, 1.4}, Row{0.1 + 0.2, +1, 0.4}}) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(GeneralPageModel::stepDelay(row.value, row.direction), row.stepped);
  }
  // The C locale's decimal point, whatever the process locale.
  const char* german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  // -0.0 prints without a minus sign. 2.25 prints as "2.2 s", so one decimal is kept and this tie
  // is not rounded up.
  for (auto [seconds, text] : {std::pair{0.0, "0.0 s"}, std::pair{-0.0, "0.0 s"}, std::pair{1.5, "1.5 s"},
                               std::pair{3.0, "3.0 s"}, std::pair{0.1 + 0.2, "0.3 s"}, std::pair{2.25, "2.2 s"}}) {
    EXPECT_EQ(GeneralPageModel::formatDelay(seconds), text) << seconds;
  }
  // The C numeric locale is put back only when the switch succeeded.
  if (german) std::setlocale(LC_NUMERIC, "C");
}

// Stored values that match no option mark nothing in the picker, and reading the page does not
// replace them with a listed value.
TEST_F(GeneralPageModelTest, StoredValuesOutsideTheListsMarkNothingAndStay) {
  settings.setSelectedLanguage("fr");
  settings.setTranslationTarget("Italiano");
  // The main loop runs to idle first, so the snapshot taken next is of the persisted document
  // after both writes.
  main->runUntilIdle();
  auto before = Defaults::standard().getData(AppSettings::documentKey);
  EXPECT_FALSE(model.speakingLanguage().selected);
  EXPECT_FALSE(model.translationTarget().selected);
  // Reading the page again writes nothing.
  model.speakingLanguage();
  model.translationTarget();
  model.useScreenTerms();
  // The persisted data is compared whole, so any write made while reading the page would show
  // here.
  EXPECT_EQ(Defaults::standard().getData(AppSettings::documentKey), before);
  EXPECT_EQ(settings.translationTarget(), "Italiano");
  // Choosing from the list replaces the unlisted value: index 1 is "简体中文".
  model.chooseTranslationTarget(1);
  EXPECT_EQ(settings.translationTarget(), "简体中文");
}

TEST_F(GeneralPageModelTest, LivePreviewRowFollowsThePlatform) {
  settings.setShowsTextWhileSpeaking(false);
  // With the first capability false, the live-preview row is absent (an empty optional), and its
  // setter changes nothing.
  GeneralPageModel without(settings, Defaults::standard(), PlatformCapabilities{false, true});
  EXPECT_FALSE(without.showsTextWhileSpeaking());
  without.setShowsTextWhileSpeaking(true);
  EXPECT_FALSE(settings.showsTextWhileSpeaking());  // stays as stored
  // With the first capability true, the row is back and shows the stored false.
  GeneralPageModel with(settings, Defaults::standard(), PlatformCapabilities{true, true});
  ASSERT_TRUE(with.showsTextWhileSpeaking());
  EXPECT_FALSE(with.showsTextWhileSpeaking()->checked);
}

// The key texts are the same in both languages; only the descriptions are translated.
TEST_F(GeneralPageModelTest, ShortcutsNameTheKeysAsPressed) {
  language("en");
  auto rows = GeneralPageModel::shortcuts();
  std::vector<std::string> keys;
  for (const auto& r : rows) keys.push_back(r.keys);
  // The first row offers two alternative chords, separated by "  /  ".
  EXPECT_EQ(keys, (std::vector<std::string>{"Super+Ctrl  /  Ctrl+Left Alt+Space", "Super+Ctrl+Shift",
                                            "Super+Ctrl+Shift+Left Alt", "Super+Ctrl+Left Alt",
                                            "Super+Ctrl+Right Alt", "Ctrl+Alt+V"}));
  EXPECT_EQ(rows[0].what, "Dictate: tap to start, tap again to finish.");
  EXPECT_EQ(rows[1].what, "Rewrite the selection as you say (\"more formal\"), or say what to write.");
  EXPECT_EQ(rows[5].what, "Paste the last result again.");
  EXPECT_EQ(GeneralPageModel::shortcutsNote(),
            "The menu bar works too, even before the hotkeys are allowed. During an auto-send countdown, Esc or "
            "Right Alt+. cancels it.");
  language("zh");
  rows = GeneralPageModel::shortcuts();
  EXPECT_EQ(rows[0].keys, keys[0]);
  EXPECT_EQ(rows[3].what, "中英互译：说完译成上面选的语言。");
  EXPECT_EQ(rows[4].what, "长谈不断：每一停顿，理顺落笔。");
  EXPECT_EQ(GeneralPageModel::shortcutsNote(), "快捷键尚未获准时，菜单栏一样能用。自动发送倒数时，Esc 或 Right Alt+. 取消。");

  EXPECT_EQ(sendKeyLabel(SendKeyType::enter), "Enter");
  EXPECT_EQ(sendKeyLabel(SendKeyType::cmdEnter), "Ctrl+Enter");
  // keyName maps Key::fn, option and command to the names pinned here; the shortcut texts above
  // are built from these names.
  EXPECT_EQ(keyName(Key::fn), "Super");
  EXPECT_EQ(keyName(Key::option), "Left Alt");
  EXPECT_EQ(keyName(Key::command), "Right Alt");
}

}  // namespace
}  // namespace sayloom
