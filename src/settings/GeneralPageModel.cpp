/*
 * Builds the General & Shortcuts page's pickers, check boxes, auto-send rows and shortcut list by
 * reading AppSettings and Defaults on every call, and keeps no state of its own. Each picker pairs
 * an option list with the index of the stored value, found by exact match on Option::value. Each
 * choose method takes that index back, checks it against the matching list and writes the entry's
 * value. The language and translation lists are built once in function statics, while the
 * output-mode and send-key lists are rebuilt at each call. The delay stepper counts in tenths of a
 * second, clamped to minDelay..maxDelay.
 */
#include "settings/GeneralPageModel.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/AppSettings.h"
#include "core/KeyNames.h"
#include "core/TextPicker.h"
#include "platform/store/Defaults.h"

namespace sayloom {
namespace {

using Option = GeneralPageModel::Option;

// Linear scan that returns the first exact match, so a stored value missing from the list gives no
// selection rather than falling back to a default.
std::optional<std::size_t> indexOf(const std::vector<Option>& options, std::string_view value) {
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (options[i].value == value) return i;
  }
  return std::nullopt;
}

// Filled once, on the first call, from AppSettings::languages(), with the code as the stored value
// and the name as the label; later calls return the same vector.
const std::vector<Option>& speakingLanguages() {
  static const std::vector<Option> options = [] {
    std::vector<Option> out;
    for (const auto& [code, name] : AppSettings::languages()) out.push_back({code, name});
    return out;
  }();
  return options;
}

const std::vector<Option>& interfaceLanguages() {
  static const std::vector<Option> options{{"zh", "中文"}, {"en", "English"}};
  return options;
}

// Each name is both the stored value and the label, so the stored translation target is the
// displayed name itself, e.g. "日本語".
const std::vector<Option>& translationTargets() {
  static const std::vector<Option> options = [] {
    std::vector<Option> out;
    for (const char* name : {"English", "简体中文", "繁體中文", "日本語", "한국어", "Français", "Español", "Deutsch"})
      out.push_back({name, name});
    return out;
  }();
  return options;
}

// chooseOutputMode writes the picked index back through allCases<DictationOutputMode>(), so an
// index here selects the intended mode only while these entries keep that same order.
std::vector<Option> outputModes() {
  return {{"raw", L("Raw", "原话")}, {"smart", L("Smart", "理顺")}, {"polish", L("Polish", "成文")}};
}

// Built from allCases<SendKeyType>() itself, so index i here is exactly the key that chooseSendKey
// writes for index i.
std::vector<Option> sendKeys() {
  std::vector<Option> out;
  for (SendKeyType key : allCases<SendKeyType>()) out.push_back({std::string(toString(key)), sendKeyLabel(key)});
  return out;
}

}  // namespace

GeneralPageModel::GeneralPageModel(AppSettings& settings, Defaults& defaults, PlatformCapabilities capabilities)
    : settings_(settings), defaults_(defaults), capabilities_(capabilities) {}

GroupLabel GeneralPageModel::groupLabel(Group group) {
  switch (group) {
    case Group::language: return {L("Language", "言语"), "globe"};
    case Group::output: return {L("Output", "落笔"), "text.bubble"};
    case Group::behavior: return {L("Behavior", "习惯"), "gear"};
    case Group::shortcuts: return {L("Shortcuts", "快捷键"), "keyboard"};
  }
  return {};
}

std::string GeneralPageModel::interfaceLanguage() const {
  return defaults_.getString(interfaceLanguageKey).value_or("zh");
}

GeneralPageModel::Picker GeneralPageModel::speakingLanguage() const {
  return {L("You speak", "你说的语言"), speakingLanguages(), indexOf(speakingLanguages(), settings_.selectedLanguage())};
}

// An index at or past the end is ignored and leaves the setting unchanged; the same guard appears
// in every choose method.
void GeneralPageModel::chooseSpeakingLanguage(std::size_t index) {
  if (index < speakingLanguages().size()) settings_.setSelectedLanguage(speakingLanguages()[index].value);
}

GeneralPageModel::Picker GeneralPageModel::appLanguage() const {
  return {L("App language", "界面语言"), interfaceLanguages(), indexOf(interfaceLanguages(), interfaceLanguage())};
}

// The app language is stored in Defaults under interfaceLanguageKey and bypasses AppSettings, so
// interfaceLanguage() reads it back from the same key.
void GeneralPageModel::chooseAppLanguage(std::size_t index) {
  if (index < interfaceLanguages().size()) defaults_.setString(interfaceLanguageKey, interfaceLanguages()[index].value);
}

GeneralPageModel::Picker GeneralPageModel::outputMode() const {
  auto options = outputModes();
  // Matches the mode's string form against "raw", "smart" and "polish"; a mode whose string is not
  // among them leaves the picker unselected.
  auto selected = indexOf(options, toString(settings_.dictationOutputMode()));
  return {L("Mode", "落笔方式"), std::move(options), selected};
}

void GeneralPageModel::chooseOutputMode(std::size_t index) {
  auto modes = allCases<DictationOutputMode>();
  if (index < modes.size()) settings_.setDictationOutputMode(modes[index]);
}

std::string GeneralPageModel::modeDescription() const { return modeDescription(settings_.dictationOutputMode()); }

std::string GeneralPageModel::modeDescription(DictationOutputMode mode) {
  switch (mode) {
    case DictationOutputMode::raw:
      return L("Fastest. Paste the transcript with only dictionary and URL cleanup.",
               "最快：照你说的落笔，只校正词库里的词和网址。");
    case DictationOutputMode::smart:
      return L("Requires LLM; falls back to Raw if offline.", "删繁就简，理顺语句；要用润色模型，离线时退回原话。");
    case DictationOutputMode::polish:
      return L("For longer notes. Requires LLM; adds paragraphs, lists, and light structure.",
               "长段的话分段成列，自成文章；要用润色模型。");
  }
  return {};
}

GeneralPageModel::Picker GeneralPageModel::translationTarget() const {
  return {L("Translate into", "译成"), translationTargets(),
          indexOf(translationTargets(), settings_.translationTarget())};
}

void GeneralPageModel::chooseTranslationTarget(std::size_t index) {
  if (index < translationTargets().size()) settings_.setTranslationTarget(translationTargets()[index].value);
}

GeneralPageModel::CheckBox GeneralPageModel::useFocusedContext() const {
  // The last two fields are the enabled flag and the hover help: this box is always enabled and
  // has no help text.
  return {L("Use text before the cursor as context", "参看光标前的文字"), settings_.useFocusedContext(), true, {}};
}

void GeneralPageModel::setUseFocusedContext(bool on) { settings_.setUseFocusedContext(on); }

GeneralPageModel::CheckBox GeneralPageModel::useScreenTerms() const {
  return {L("Use what the window shows (names for recognition, context for the cleanup)",
            "参看窗口里的内容（认人名，也帮润色读懂上下文）"),
          settings_.useScreenTerms(), settings_.useFocusedContext(),
          "Up to four names or terms shown in the window — including names in the messages on screen, never text "
          "fields or anything shaped like a key or code; a password that looks like a plain word can't be told "
          "apart — go to your STT server with the audio, so it spells them as shown. The end of what the window "
          "shows (up to 800 characters of messages and headings, never text fields) goes to your LLM with the "
          "dictation, so a word is judged by the conversation it's in."};
}

// Mirrors the dimmed state shown by useScreenTerms: while the context box is off the write is
// dropped, so the stored value survives.
void GeneralPageModel::setUseScreenTerms(bool on) {
  if (settings_.useFocusedContext()) settings_.setUseScreenTerms(on);
}

std::optional<GeneralPageModel::CheckBox> GeneralPageModel::showsTextWhileSpeaking() const {
  if (!capabilities_.liveSpeechPreview) return std::nullopt;
  return CheckBox{L("Show text while speaking (on-device preview)", "边说边现字（本机预览）"),
                  settings_.showsTextWhileSpeaking(), true, {}};
}

// Without live preview the row is absent and any write is dropped, so the stored value is kept for
// platforms that support it.
void GeneralPageModel::setShowsTextWhileSpeaking(bool on) {
  if (capabilities_.liveSpeechPreview) settings_.setShowsTextWhileSpeaking(on);
}

GeneralPageModel::CheckBox GeneralPageModel::muteSystemAudio() const {
  return {L("Mute system audio while recording", "录音时静音电脑声音"), settings_.muteSystemAudioWhileRecording(), true, {}};
}

void GeneralPageModel::setMuteSystemAudio(bool on) { settings_.setMuteSystemAudioWhileRecording(on); }

GeneralPageModel::CheckBox GeneralPageModel::autoSend() const {
  return {L("Auto Send after transcription", "落笔后自动发送"), settings_.autoSend(), true, {}};
}

void GeneralPageModel::setAutoSend(bool on) { settings_.setAutoSend(on); }

bool GeneralPageModel::showsAutoSendRows() const { return settings_.autoSend(); }

GeneralPageModel::Picker GeneralPageModel::sendKey() const {
  auto options = sendKeys();
  auto selected = indexOf(options, toString(settings_.sendKey()));
  // The title is left empty because the row's label comes from sendKeyRowLabel.
  return {"", std::move(options), selected};
}

void GeneralPageModel::chooseSendKey(std::size_t index) {
  auto keys = allCases<SendKeyType>();
  if (index < keys.size()) settings_.setSendKey(keys[index]);
}

std::string GeneralPageModel::delayTitle() const { return formatDelay(settings_.autoSendDelay()); }

bool GeneralPageModel::canStepDelay(int direction) const {
  double value = settings_.autoSendDelay();
  // The comparisons are negated so that a NaN delay fails both tests and stays steppable in either
  // direction; stepDelay then replaces it with minDelay.
  return direction > 0 ? !(value >= maxDelay) : !(value <= minDelay);
}

void GeneralPageModel::stepDelay(int direction) {
  if (!canStepDelay(direction)) return;
  settings_.setAutoSendDelay(stepDelay(settings_.autoSendDelay(), direction));
}

double GeneralPageModel::stepDelay(double value, int direction) {
  // Infinity and NaN both restart from minDelay before stepping.
  if (!std::isfinite(value)) value = minDelay;
  // Counted in tenths so that ten steps from 0.0 land on exactly 1.0.
  double tenths = std::round(value * 10.0) + (direction > 0 ? 1 : direction < 0 ? -1 : 0);
  // Example: 2.96 rounds to 30 tenths, plus 1 gives 3.1, which clamps to 3.0; direction 0 only
  // snaps the value to the nearest tenth.
  return std::clamp(tenths / 10.0, minDelay, maxDelay);
}

std::string GeneralPageModel::formatDelay(double seconds) {
  if (seconds == 0) seconds = 0;  // no "-0.0"
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed, 1);
  // Fixed notation of a value from about 1e62 upward needs more than the 64-byte buffer, so
  // to_chars fails and the text falls back to "0.0 s".
  if (error != std::errc()) return "0.0 s";
  return std::string(buffer, end) + " s";
}

std::string GeneralPageModel::autoSendNote() const {
  // The cancel shortcut is computed once and spliced into both language variants.
  std::string keys = cancelSendShortcut();
  return L("Esc or " + keys + " cancels pending auto-send.", "倒数时按 Esc 或 " + keys + " 取消发送。");
}

std::vector<GeneralPageModel::ShortcutRow> GeneralPageModel::shortcuts() {
  using enum Key;
  // Rebuilt on each call; the first row joins two alternative combinations with " / ", and each
  // keys string also serves as the row's identity.
  return {
      {keyCombination({fn, control}) + "  /  " + keyCombination({control, option, space}),
       L("Dictate: tap to start, tap again to finish.", "开口即成文：按一下开始，再按一下落笔。")},
      {keyCombination({fn, control, shift}),
       L("Rewrite the selection as you say (\"more formal\"), or say what to write.",
         "改写所选：照你说的改（「正式一点」）；没选中就照说的写。")},
      {keyCombination({fn, control, shift, option}),
       L("Change the last dictation in place (\"make it a list\").", "改上一句：说怎么改（「改成列表」），就地重写。")},
      {keyCombination({fn, control, option}),
       L("Translate into the language above.", "中英互译：说完译成上面选的语言。")},
      {keyCombination({fn, control, command}),
       L("Long-form: each pause is cleaned up and typed.", "长谈不断：每一停顿，理顺落笔。")},
      {keyCombination({control, alt, v}), L("Paste the last result again.", "再贴上一句。")},
  };
}

std::string GeneralPageModel::shortcutsNote() {
  // Shares the cancel-shortcut text with autoSendNote so that both notes name the same keys.
  std::string keys = cancelSendShortcut();
  return L("The menu bar works too, even before the hotkeys are allowed. During an auto-send countdown, Esc or " +
               keys + " cancels it.",
           "快捷键尚未获准时，菜单栏一样能用。自动发送倒数时，Esc 或 " + keys + " 取消。");
}

}  // namespace sayloom
