#pragma once
// What makes up each settings page, top to bottom: the views the page shows,
// the titled groups some of them sit in, and whether the page is laid out in
// the shared scrolling column (the General and engine pages scroll
// themselves).
#include <optional>
#include <string>
#include <vector>

#include "settings/SettingsPage.h"

namespace sayloom {

// The views a page is made of.
enum class PageView {
  generalTab,
  engineSpeech,
  engineCleanup,
  vocabTab,
  snippetsTab,
  perAppTab,
  usageSection,
  sessionLoggingSection,
  knowledgeTab,
  nightlyReviewSection,
  aiAccessSection,
  privacySection,
  aboutSection,
};

// The label of a titled group: a title in the interface language with a symbol in front.
struct GroupLabel {
  std::string title;
  std::string symbol;
  bool operator==(const GroupLabel&) const = default;
};

struct PageBlock {
  PageView view;
  std::optional<GroupLabel> group;  // the group the view sits in, when it has one
  int minHeight = 0;                // the least height the view keeps in its group
  bool operator==(const PageBlock&) const = default;
};

struct PageContent {
  bool inSettingsScroll = false;
  std::vector<PageBlock> blocks;
};

// Texts are picked in the interface language at each call.
PageContent pageContent(SettingsPage page);

}  // namespace sayloom
