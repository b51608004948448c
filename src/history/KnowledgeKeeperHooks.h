#pragma once
// The vocabulary syncer's call into the knowledge base, which lives in a
// library above this one. The application fills the slot at start-up; tests
// fill it with fakes; an empty slot does nothing.
#include "platform/dispatch/Hook.h"

namespace sayloom::KnowledgeKeeperHooks {

// KnowledgeKeeper::shared().pullFromCloud(): merges what other devices wrote
// to the knowledge documents. Blocks until done; handles and logs its own
// failures.
inline Hook<void()> pullFromCloud{"KnowledgeKeeperHooks::pullFromCloud"};

}  // namespace sayloom::KnowledgeKeeperHooks
