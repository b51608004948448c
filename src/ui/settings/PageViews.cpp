#include "ui/settings/PageViews.h"

#include <QVBoxLayout>
#include <algorithm>

#include "cleanup/VocabularyDB.h"
#include "history/VocabularySyncer.h"
#include "platform/desktop/AppCatalog.h"
#include "ui/settings/AIAccessSection.h"
#include "ui/settings/AboutSection.h"
#include "ui/settings/EngineTab.h"
#include "ui/settings/GeneralTab.h"
#include "ui/settings/GlassGroupBox.h"
#include "ui/settings/PrivacySection.h"
#include "ui/settings/SettingsScroll.h"
#include "ui/settings/words/PerAppTab.h"
#include "ui/settings/words/SnippetsTab.h"
#include "ui/settings/words/VocabTab.h"

namespace sayloom {

QWidget* makePageView(PageView view, const PageViewContext& context) {
  switch (view) {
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
