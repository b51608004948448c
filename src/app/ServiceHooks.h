#pragma once
// Fills the hooks through which the lower libraries call services built above
// them. Start-up calls it once, before anything may fire a hook; calling it
// again changes nothing.
namespace sayloom {

void installServiceHooks();

}  // namespace sayloom
