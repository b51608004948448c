#pragma once
// The tray menu as plain data: AppDelegate::buildMenu() makes it from the
// current state, the tray draws it and hands a chosen item back to
// AppDelegate::perform(). Nothing here knows Qt.
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "audio/RecordingArchive.h"
#include "core/HotkeyMode.h"

namespace sayloom {

enum class MenuAction {
  none,
  toggleRecording,
  startMode,
  pasteLast,
  toggleMeeting,
  showMeetingNotes,
  retranscribe,
  deleteRecordings,
  selectService,
  openSpeechSettings,
  selectLanguage,
  openSessions,
  openSettings,
  terminate,
};

std::string_view toString(MenuAction action);

// What an item carries for its action: a mode, a preset id or language code,
// or a kept recording.
using MenuObject = std::variant<std::monostate, HotkeyMode, std::string, RecordingArchive::Item>;

struct MenuItem {
  bool separator = false;
  std::string title;
  std::string hint;    // shown right-aligned after the title ("title\thint")
  std::string symbol;  // icon name; empty for none
  MenuAction action = MenuAction::none;
  MenuObject object;
  bool enabled = true;
  bool checked = false;
  std::string key;  // key equivalent, e.g. "q"
  std::vector<MenuItem> submenu;

  static MenuItem makeSeparator() {
    MenuItem item;
    item.separator = true;
    return item;
  }
  // The title as a menu shows it: the hint after a tab.
  std::string displayTitle() const { return hint.empty() ? title : title + "\t" + hint; }

  bool operator==(const MenuItem&) const = default;
};

}  // namespace sayloom
