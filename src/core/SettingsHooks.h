#pragma once
// Calls the settings make into subsystems built above the core. The
// application fills these slots at start-up; tests fill them with fakes.
// An empty slot does nothing.
#include "platform/dispatch/Hook.h"

namespace sayloom::SettingsHooks {

// VocabularySyncer::shared().reschedule(): after "vocabularySync" is saved.
inline Hook<void()> vocabularySyncerReschedule{"SettingsHooks::vocabularySyncerReschedule"};
// KnowledgeKeeper::shared().purgeExcludedApps(): on the global queue after
// "sessionBlacklist" is saved.
inline Hook<void()> knowledgeKeeperPurgeExcludedApps{"SettingsHooks::knowledgeKeeperPurgeExcludedApps"};
// MCPServer::shared().applySettings(): after "mcpEnabled" is saved.
inline Hook<void()> mcpServerApplySettings{"SettingsHooks::mcpServerApplySettings"};

}  // namespace sayloom::SettingsHooks
