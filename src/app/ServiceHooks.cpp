#include "app/ServiceHooks.h"

#include "cleanup/VocabularySyncHooks.h"
#include "core/SettingsHooks.h"
#include "history/VocabularySync.h"
#include "history/VocabularySyncer.h"

namespace sayloom {

void installServiceHooks() {
  VocabularySyncHooks::install({
      .recordTombstones = &VocabularySync::recordTombstones,
      .syncSoon = [] { VocabularySyncer::shared().syncSoon(); },
  });
  SettingsHooks::vocabularySyncerReschedule.set([] { VocabularySyncer::shared().reschedule(); });
}

}  // namespace sayloom
