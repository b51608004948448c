/*
 * Moves both supplied functions into the shared hook slots, replacing whatever was installed
 * before.
 */
#include "cleanup/VocabularySyncHooks.h"

#include <utility>

namespace sayloom {

void VocabularySyncHooks::install(VocabularySyncHooks hooks) {
  installedRecordTombstones.set(std::move(hooks.recordTombstones));
  installedSyncSoon.set(std::move(hooks.syncSoon));
}

}  // namespace sayloom
