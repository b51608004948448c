/*
 * Maps each settings page to the blocks it shows, from top to bottom. Group titles are picked with
 * L at each call, so a change of interface language needs a fresh call. The General, speech and
 * cleanup pages are the only ones laid out outside the shared scrolling column. A block without a
 * group is drawn on its own.
 */
#include "settings/PageContent.h"

#include "core/TextPicker.h"

namespace sayloom {

PageContent pageContent(SettingsPage page) {
  // Builds a label whose title is picked now in the interface language.
  auto group = [](std::string_view en, std::string_view zh, std::string symbol) {
    return GroupLabel{L(en, zh), std::move(symbol)};
  };
  switch (page) {
    // Each of these pages is one ungrouped view with the scroll flag off.
    case SettingsPage::general: return {false, {{PageView::generalTab, std::nullopt}}};
    case SettingsPage::speech: return {false, {{PageView::engineSpeech, std::nullopt}}};
    case SettingsPage::cleanup: return {false, {{PageView::engineCleanup, std::nullopt}}};
    case SettingsPage::words:
      // Vocabulary keeps at least 280 of height and per-app styles at least 240. Snippets keeps
      // the default of 0.
      return {true,
              {{PageView::vocabTab, group("Vocabulary", "个人词汇", "text.book.closed"), 280},
               {PageView::snippetsTab, group("Snippets", "快捷短语", "text.badge.plus")},
               {PageView::perAppTab, group("Per-app styles", "因 App 而异", "app.badge"), 240}}};
    case SettingsPage::memory:
      // The knowledge label repeats the text and symbol of KnowledgeTabModel::groupLabel, so
      // changing one does not change the other.
      return {true,
              {{PageView::usageSection, std::nullopt},
               {PageView::sessionLoggingSection, std::nullopt},
               {PageView::knowledgeTab, group("Knowledge", "知识", "books.vertical")},
               {PageView::nightlyReviewSection, std::nullopt}}};
    case SettingsPage::ai: return {true, {{PageView::aiAccessSection, std::nullopt}}};
    case SettingsPage::privacy: return {true, {{PageView::privacySection, std::nullopt}}};
    case SettingsPage::about: return {true, {{PageView::aboutSection, std::nullopt}}};
  }
  // Reached only for a value outside the enumerators. It gives an empty page that is not in the
  // scroll.
  return {};
}

}  // namespace sayloom
