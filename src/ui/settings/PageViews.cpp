#include "ui/settings/PageViews.h"

#include <QVBoxLayout>
#include <algorithm>

#include "cleanup/VocabularyDB.h"
#include "history/SessionStore.h"
#include "history/VocabularySyncer.h"
#include "knowledge/KnowledgeKeeper.h"
#include "platform/desktop/AppCatalog.h"
#include "review/NightlyReviewer.h"
#include "ui/settings/AIAccessSection.h"
#include "ui/settings/AboutSection.h"
#include "ui/settings/EngineTab.h"
#include "ui/settings/GeneralTab.h"
#include "ui/settings/GlassGroupBox.h"
#include "ui/settings/PrivacySection.h"
#include "ui/settings/SettingsScroll.h"
#include "ui/settings/memory/KnowledgeTab.h"
#include "ui/settings/memory/NightlyReviewSection.h"
#include "ui/settings/memory/SessionLoggingSection.h"
#include "ui/settings/memory/UsageSection.h"
#include "ui/settings/words/PerAppTab.h"
#include "ui/settings/words/SnippetsTab.h"
#include "ui/settings/words/VocabTab.h"

namespace sayloom {

// Each call builds a new widget without a parent; the caller takes ownership. An enum value
// outside the listed cases gives nullptr.
QWidget* makePageView(PageView view, const PageViewContext& context) {
  switch (view) {
    // The General tab gets the current platform's capabilities by default.
    case PageView::generalTab: return new GeneralTab(context.settings, context.defaults);
    case PageView::engineSpeech: return new EngineTab(EngineTabModel::Part::speech, context.settings);
    case PageView::engineCleanup: return new EngineTab(EngineTabModel::Part::cleanup, context.settings);
    case PageView::aiAccessSection: return new AIAccessSection(context.settings);
    case PageView::privacySection: return new PrivacySection(context.settings);
    case PageView::aboutSection: return new AboutSection;
    case PageView::vocabTab:
      return new VocabTab(VocabularyDB::shared(), VocabularySyncer::shared(), context.settings);
    case PageView::snippetsTab: return new SnippetsTab(context.settings);
    case PageView::perAppTab: return new PerAppTab(AppProfileStore::shared(), AppCatalog::shared());
    case PageView::usageSection: return new UsageSection(context.settings, SessionStore::shared());
    case PageView::sessionLoggingSection:
      return new SessionLoggingSection(context.settings, SessionHistorySectionModel::Apps::installed());
    case PageView::knowledgeTab:
      return new KnowledgeTab(KnowledgeKeeper::shared(), NightlyReviewer::shared(), context.settings);
    case PageView::nightlyReviewSection: return new NightlyReviewSection(context.settings, NightlyReviewer::shared());
  }
  return nullptr;
}

QWidget* makeSettingsPage(SettingsPage page, const PageViewContext& context) {
  auto content = pageContent(page);
  // A single view outside the shared scroll is returned bare: no card is drawn, even if the block
  // names a group.
  if (!content.inSettingsScroll && content.blocks.size() == 1) return makePageView(content.blocks.front().view, context);
  auto* scroll = new SettingsScroll;
  for (const auto& block : content.blocks) {
    QWidget* view = makePageView(block.view, context);
    // A view given a least height is a list: it keeps that height on a short
    // window and takes its share of a tall one.
    const bool grows = block.minHeight > 0;
    if (grows) {
      // The larger of the two minimums wins: a view needing 120 in a block asking 300 gets 300,
      // and one needing 400 keeps 400.
      view->setMinimumHeight(std::max(view->minimumHeight(), block.minHeight));
      // Only the vertical policy changes; the view keeps its own horizontal one.
      view->setSizePolicy(view->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    }
    QWidget* part = view;
    if (block.group) {
      auto* box = new GlassGroupBox(block.group);
      // Stretch 1 here and growContent together pass the card's extra height to the list instead
      // of the empty space below it.
      box->content()->addWidget(view, grows ? 1 : 0);
      if (grows) box->growContent();
      part = box;
    }
    // A growing block also takes a share of the scroll's extra height; other blocks keep their
    // natural height.
    scroll->add(part, grows ? 1 : 0);
  }
  return scroll;
}

}  // namespace sayloom
