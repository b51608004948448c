/*
 * Gives each of the eight settings pages its sidebar title and badge. Each title comes from L with
 * an English and a Chinese wording and is built again at every call, so it follows the interface
 * language. Each badge pairs a symbol name with a BadgeColour, which the window maps to real
 * colours.
 */
#include "settings/SettingsPage.h"

#include "core/TextPicker.h"

namespace sayloom {

std::string title(SettingsPage page) {
  switch (page) {
    case SettingsPage::general: return L("General & Shortcuts", "通用与快捷键");
    case SettingsPage::speech: return L("Speech Recognition", "语音识别");
    case SettingsPage::cleanup: return L("Cleanup", "润色");
    case SettingsPage::words: return L("Words & Snippets", "词库与快捷短语");
    case SettingsPage::memory: return L("Memory & Knowledge", "记忆与知识");
    case SettingsPage::ai: return L("Your AI (MCP)", "接入你的 AI");
    case SettingsPage::privacy: return L("Privacy & Data", "隐私与数据");
    case SettingsPage::about: return L("About", "关于Sayloom");
  }
  // Reached only for a value outside the enum, which gets an empty title.
  return {};
}

SettingsBadge badge(SettingsPage page) {
  switch (page) {
    case SettingsPage::general: return {"gearshape", BadgeColour::grey};
    case SettingsPage::speech: return {"mic.fill", BadgeColour::blue};
    case SettingsPage::cleanup: return {"sparkles", BadgeColour::purple};
    case SettingsPage::words: return {"character.book.closed", BadgeColour::orange};
    case SettingsPage::memory: return {"books.vertical", BadgeColour::green};
    case SettingsPage::ai: return {"point.3.connected.trianglepath.dotted", BadgeColour::indigo};
    case SettingsPage::privacy: return {"lock.fill", BadgeColour::darkGrey};
    case SettingsPage::about: return {"info", BadgeColour::secondaryLabel};
  }
  // An out-of-range value gets a value-initialised badge: an empty symbol and the first colour,
  // grey.
  return {};
}

}  // namespace sayloom
