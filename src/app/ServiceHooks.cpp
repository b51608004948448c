#include "app/ServiceHooks.h"

#include "cleanup/VocabularySyncHooks.h"
#include "core/SettingsHooks.h"
#include "history/VocabularySync.h"
#include "history/VocabularySyncer.h"
#include "mcp/MCPServer.h"

namespace sayloom {

void installServiceHooks() {
  VocabularySyncHooks::install({
      .recordTombstones = &VocabularySync::recordTombstones,
      .syncSoon = [] { VocabularySyncer::shared().syncSoon(); },
  });
  SettingsHooks::vocabularySyncerReschedule.set([] { VocabularySyncer::shared().reschedule(); });
  SettingsHooks::mcpServerApplySettings.set([] { MCPServer::shared().applySettings(); });
}

}  // namespace sayloom
