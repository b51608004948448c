#include "app/ServiceHooks.h"

#include "cleanup/VocabularySyncHooks.h"
#include "core/NightlyReviewHooks.h"
#include "core/SettingsHooks.h"
#include "history/VocabularySync.h"
#include "history/VocabularySyncer.h"
#include "mcp/MCPServer.h"
#include "review/NightlyReviewer.h"

namespace sayloom {

void installServiceHooks() {
  VocabularySyncHooks::install({
      .recordTombstones = &VocabularySync::recordTombstones,
      .syncSoon = [] { VocabularySyncer::shared().syncSoon(); },
  });
  SettingsHooks::vocabularySyncerReschedule.set([] { VocabularySyncer::shared().reschedule(); });
  SettingsHooks::mcpServerApplySettings.set([] { MCPServer::shared().applySettings(); });
  NightlyReviewHooks::hintTerms.set([](int limit) { return NightlyReviewer::shared().hintTerms(limit); });
  NightlyReviewHooks::memoryProfile.set([] { return NightlyReviewer::shared().stored().memory.profile; });
  NightlyReviewHooks::memory.set([] {
    auto memory = NightlyReviewer::shared().stored().memory;
    return NightlyReviewHooks::Memory{std::move(memory.profile), std::move(memory.terms)};
  });
}

}  // namespace sayloom
