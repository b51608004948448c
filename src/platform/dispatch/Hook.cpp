#include "platform/dispatch/Hook.h"

#include <algorithm>

namespace sayloom {

namespace {

struct Registry {
  std::mutex mutex;
  std::vector<const HookSlot*> slots;
};

// Never destroyed: slots in other translation units may outlive any static.
Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

}  // namespace

HookSlot::HookSlot(const char* name) : name_(name) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.slots.push_back(this);
}

HookSlot::~HookSlot() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase(r.slots, this);
}

std::vector<const HookSlot*> HookSlot::all() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.slots;
}

}  // namespace sayloom
