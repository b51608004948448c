#include "ui/settings/PageViews.h"

#include <QVBoxLayout>
#include <algorithm>

#include "history/SessionStore.h"
#include "knowledge/KnowledgeKeeper.h"
#include "review/NightlyReviewer.h"
#include "ui/settings/GeneralTab.h"
#include "ui/settings/memory/KnowledgeTab.h"
#include "ui/settings/memory/NightlyReviewSection.h"
#include "ui/settings/memory/SessionLoggingSection.h"
#include "ui/settings/memory/UsageSection.h"
#include "ui/settings/GlassGroupBox.h"
#include "ui/settings/SettingsScroll.h"

namespace sayloom {

QWidget* makePageView(PageView view, const PageViewContext& context) {
  switch (view) {
    case PageView::generalTab: return new GeneralTab(context.settings, context.defaults);
    case PageView::usageSection: return new UsageSection(context.settings, SessionStore::shared());
    case PageView::sessionLoggingSection:
      return new SessionLoggingSection(context.settings, SessionHistorySectionModel::Apps::installed());
    case PageView::knowledgeTab:
      return new KnowledgeTab(KnowledgeKeeper::shared(), NightlyReviewer::shared(), context.settings);
    case PageView::nightlyReviewSection: return new NightlyReviewSection(context.settings, NightlyReviewer::shared());
    default: return nullptr;
  }
}

QWidget* makeSettingsPage(SettingsPage page, const PageViewContext& context) {
  auto content = pageContent(page);
  if (!content.inSettingsScroll && content.blocks.size() == 1) {
    if (QWidget* view = makePageView(content.blocks.front().view, context)) return view;
  }
  auto* scroll = new SettingsScroll;
  for (const auto& block : content.blocks) {
    QWidget* view = makePageView(block.view, context);
    if (view && !block.group) {
      view->setMinimumHeight(std::max(view->minimumHeight(), block.minHeight));
      scroll->add(view);
      continue;
    }
    auto* box = new GlassGroupBox(block.group);
    if (view) {
      box->content()->addWidget(view);
      box->setMinimumHeight(block.minHeight);
    } else {
      box->setMinimumHeight(std::max(block.minHeight, 96));
      box->setObjectName(QStringLiteral("placeholder"));
    }
    scroll->add(box);
  }
  return scroll;
}

}  // namespace sayloom
