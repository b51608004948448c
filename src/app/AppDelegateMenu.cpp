/*
 * Builds the tray menu as plain MenuItem values and names the menu actions. buildMenu() assembles,
 * top to bottom: a disabled status line, the four dictation modes (or one stop item while
 * recording), paste-last, a meeting submenu when a meeting service exists, recent recordings, the
 * service and language choosers, and the window and quit items. Titles come in English and Chinese
 * pairs passed to L(). The data a command needs (mode, preset id, language code or recording)
 * travels in the item's object, where AppDelegate::perform reads it back.
 */
#include <cstdio>
#include <utility>

#include "app/AppDelegate.h"

#include "core/KeyNames.h"
#include "core/AppSettings.h"
#include "core/DateLabels.h"
#include "core/ServicePreset.h"
#include "core/TextPicker.h"
#include "platform/text/DatePattern.h"
#include "platform/text/Text.h"

namespace sayloom {

// The trailing return covers values outside the enum, which the switch has no case for.
std::string_view toString(MenuAction action) {
  switch (action) {
    case MenuAction::none: return "none";
    case MenuAction::toggleRecording: return "toggleRecording";
    case MenuAction::startMode: return "startMode:";
    case MenuAction::pasteLast: return "pasteLast";
    case MenuAction::toggleMeeting: return "toggleMeeting";
    case MenuAction::showMeetingNotes: return "showMeetingNotes";
    case MenuAction::retranscribe: return "retranscribe:";
    case MenuAction::deleteRecordings: return "deleteRecordings";
    case MenuAction::selectService: return "selectService:";
    case MenuAction::openSpeechSettings: return "openSpeechSettings";
    case MenuAction::selectLanguage: return "selectLanguage:";
    case MenuAction::openSessions: return "openSessions";
    case MenuAction::openSettings: return "openSettings";
    case MenuAction::terminate: return "terminate:";
  }
  return "none";
}

namespace {

// One row per dictation mode. Its hint is a key-combination string built once, when the table is
// initialised.
struct ModeEntry {
  HotkeyMode mode;
  const char* en;
  const char* zh;
  std::string hint;
  const char* symbol;
};

// The hints name the keys as pressed on this desktop (one table in core).
const ModeEntry kModes[] = {
    {HotkeyMode::dictate, "Dictate", "开口即成文", keyCombination({Key::fn, Key::control}), "mic"},
    {HotkeyMode::command, "Rewrite Selection", "改写所选", keyCombination({Key::fn, Key::control, Key::shift}),
     "pencil.and.scribble"},
    {HotkeyMode::translate, "Translate", "中英互译", keyCombination({Key::fn, Key::control, Key::option}),
     "character.bubble"},
    {HotkeyMode::live, "Long-form", "长谈不断", keyCombination({Key::fn, Key::control, Key::command}), "waveform"},
};

MenuItem item(std::string title, MenuAction action, std::string symbol = {}) {
  MenuItem made;
  made.title = std::move(title);
  made.action = action;
  made.symbol = std::move(symbol);
  return made;
}

// Disabled items carry no action and serve only as labels.
MenuItem disabled(std::string title) {
  MenuItem made = item(std::move(title), MenuAction::none);
  made.enabled = false;
  return made;
}

}  // namespace

// A code missing from the language list is returned unchanged as its own name.
std::string AppDelegate::languageName(const std::string& code) {
  for (const auto& [known, name] : AppSettings::languages()) {
    if (known == code) return name;
  }
  return code;
}

// Three parts joined by " · ". An idle, configured on-device setup gives "Ready · On this computer
// · " followed by the language name, and a cloud endpoint that matches no preset shows "Custom
// server".
std::string AppDelegate::statusLine() const {
  auto settings = AppSettings::shared().snapshot();
  std::string state;
  switch (sessionState()) {
    case DictationControl::State::recording: state = L("Listening", "正在倾听"); break;
    case DictationControl::State::refining: state = L("Writing", "正在落笔"); break;
    case DictationControl::State::idle:
      state = settings->isConfigured() ? L("Ready", "静候开口") : L("Setup needed", "尚待设置");
      break;
  }
  std::string service;
  if (settings->sttEngineType == STTEngineType::cloud) {
    auto preset = ServicePreset::matching(settings->sttEndpoint);
    service = preset ? preset->name : L("Custom server", "自备服务");
  } else {
    service = L("On this computer", "本机倾听");
  }
  return state + " · " + service + " · " + languageName(settings->selectedLanguage);
}

MenuItem AppDelegate::modeItem(std::string title, std::string hint, MenuAction action, std::string symbol) const {
  MenuItem made = item(std::move(title), action, std::move(symbol));
  made.hint = std::move(hint);
  return made;
}

MenuItem AppDelegate::recentRecordingsItem() const {
  MenuItem recent = item(L("Recent Recordings", "最近的声音"), MenuAction::none, "waveform.badge.magnifyingglass");
  auto items = services_.recentRecordings ? services_.recentRecordings() : std::vector<RecordingArchive::Item>{};
  // Only the first 20 items, in the order given, are listed.
  if (items.size() > kRecentRecordingsShown) items.resize(kRecentRecordingsShown);
  bool english = !isChineseInterface();
  for (const auto& kept : items) {
    std::string label;
    if (kept.text) {
      // Texts of up to 36 grapheme clusters show whole. Longer ones are cut to 36 clusters plus
      // "…", so a 40-cluster text shows its first 36. Counting clusters keeps combined characters
      // and emoji intact.
      label = Text::graphemeCount(*kept.text) <= kRecentTextCharacters
                  ? *kept.text
                  : Text::graphemePrefix(*kept.text, kRecentTextCharacters) + "…";
    } else {
      // Untranscribed recordings show their length rounded to whole seconds, so 12.6 prints as "13
      // s".
      char buffer[96];
      std::snprintf(buffer, sizeof buffer, english ? "⚠︎ not transcribed (%.0f s)" : "⚠︎ 尚未识别（%.0f 秒）",
                    kept.seconds);
      label = buffer;
    }
    MenuItem entry = item(DatePattern::format(kept.date, "MMM d HH:mm") + "  " + label, MenuAction::retranscribe);
    // The whole recording goes into the entry so that retranscribe receives it back.
    entry.object = kept;
    recent.submenu.push_back(std::move(entry));
  }
  // With entries, a separator, a hint and the delete-all item follow; with none, a single disabled
  // note is shown.
  if (!recent.submenu.empty()) {
    recent.submenu.push_back(MenuItem::makeSeparator());
    recent.submenu.push_back(disabled(L("Pick one to transcribe it again (copied to clipboard)", "点一条，重新识别（结果已复制）")));
    recent.submenu.push_back(item(L("Delete All Recordings", "全部删除"), MenuAction::deleteRecordings));
  } else {
    recent.submenu.push_back(
        disabled(L("None yet — the last recordings are kept for 7 days", "还没有——最近的录音会留 7 天")));
  }
  return recent;
}

std::vector<MenuItem> AppDelegate::buildMenu() const {
  auto settings = AppSettings::shared().snapshot();
  std::vector<MenuItem> menu;

  menu.push_back(disabled(statusLine()));
  menu.push_back(MenuItem::makeSeparator());

  // While recording, one stop item that toggles the recording replaces the four mode entries and
  // shows the dictate hint.
  if (sessionState() == DictationControl::State::recording) {
    menu.push_back(modeItem(L("Stop Recording", "停笔"), kModes[0].hint, MenuAction::toggleRecording, "stop.circle.fill"));
  } else {
    for (const auto& mode : kModes) {
      MenuItem entry = modeItem(L(mode.en, mode.zh), mode.hint, MenuAction::startMode, mode.symbol);
      entry.object = mode.mode;
      menu.push_back(std::move(entry));
    }
  }
  menu.push_back(modeItem(L("Paste Last Result", "再贴上一句"), keyCombination({Key::control, Key::alt, Key::v}), MenuAction::pasteLast, "doc.on.clipboard"));
  menu.push_back(MenuItem::makeSeparator());

  if (services_.meetings) {
    auto phase = services_.meetings->phase();
    MenuItem meeting;
    meeting.symbol = "person.2.wave.2";
    MenuItem notes = item(L("Show Meeting Notes", "翻看纪要"), MenuAction::showMeetingNotes);
    switch (phase.kind) {
      case MeetingControl::Phase::Kind::recording:
        meeting.title = L("Meeting: recording since ", "会议录音中，始于 ") + timeLabel(phase.since, false);
        meeting.submenu = {item(L("Stop — Write the Notes", "散会，落笔成纪要"), MenuAction::toggleMeeting), notes};
        break;
      case MeetingControl::Phase::Kind::idle:
        meeting.title = L("Meeting Notes", "会中笔录");
        meeting.submenu = {item(L("Start Meeting", "开始录会"), MenuAction::toggleMeeting), notes};
        break;
      // While the notes are being written, only the notes folder can be opened; there is no start
      // or stop.
      case MeetingControl::Phase::Kind::writing:
        meeting.title = L("Meeting: writing the notes…", "正在落笔成纪要……");
        meeting.submenu = {notes};
        break;
    }
    menu.push_back(std::move(meeting));
  }
  menu.push_back(recentRecordingsItem());
  menu.push_back(MenuItem::makeSeparator());

  // Exactly one service is marked.
  bool cloud = settings->sttEngineType == STTEngineType::cloud;
  // Matching is tried only for the cloud engine. On-device checks the first entry, a cloud
  // endpoint that matches a preset checks that preset, and any other cloud endpoint checks Custom
  // Server.
  auto matched = cloud ? ServicePreset::matching(settings->sttEndpoint) : std::nullopt;
  MenuItem services = item(L("Who Listens", "谁来倾听"), MenuAction::none, "ear");
  MenuItem onDevice = item(L("On This Computer (free)", "本机倾听（免费）"), MenuAction::selectService);
  onDevice.checked = !cloud;
  services.submenu.push_back(std::move(onDevice));
  for (const auto& preset : ServicePreset::all()) {
    MenuItem entry = item(preset.name, MenuAction::selectService);
    entry.object = preset.id;
    entry.checked = cloud && matched && matched->id == preset.id;
    services.submenu.push_back(std::move(entry));
  }
  services.submenu.push_back(MenuItem::makeSeparator());
  // This entry opens the speech settings page instead of switching the service.
  MenuItem custom = item(L("Custom Server…", "自备服务…"), MenuAction::openSpeechSettings);
  custom.checked = cloud && !matched;
  services.submenu.push_back(std::move(custom));
  menu.push_back(std::move(services));

  MenuItem languages = item(L("Language", "你说的语言"), MenuAction::none, "globe");
  for (const auto& [code, name] : AppSettings::languages()) {
    MenuItem entry = item(name, MenuAction::selectLanguage);
    entry.object = code;
    // Only the entry whose code equals the saved language exactly is checked.
    entry.checked = code == settings->selectedLanguage;
    languages.submenu.push_back(std::move(entry));
  }
  menu.push_back(std::move(languages));
  menu.push_back(MenuItem::makeSeparator());

  menu.push_back(item(L("Past & Knowledge…", "过往与知识…"), MenuAction::openSessions, "clock.arrow.circlepath"));
  MenuItem settingsItem = item(L("Settings…", "设置…"), MenuAction::openSettings, "gearshape");
  settingsItem.key = ",";
  menu.push_back(std::move(settingsItem));
  menu.push_back(MenuItem::makeSeparator());
  MenuItem quit = item(L("Quit Sayloom", "暂别Sayloom"), MenuAction::terminate);
  quit.key = "q";
  menu.push_back(std::move(quit));
  return menu;
}

}  // namespace sayloom
