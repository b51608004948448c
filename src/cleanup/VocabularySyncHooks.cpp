#include "cleanup/VocabularySyncHooks.h"

#include <mutex>
#include <utility>

namespace sayloom {
namespace {

struct Slots {
  std::mutex mutex;
  VocabularySyncHooks hooks;
};

Slots& slots() {
  static Slots instance;
  return instance;
}

}  // namespace

void VocabularySyncHooks::install(VocabularySyncHooks hooks) {
  auto& s = slots();
  std::lock_guard lock(s.mutex);
  s.hooks = std::move(hooks);
}

VocabularySyncHooks VocabularySyncHooks::current() {
  auto& s = slots();
  std::lock_guard lock(s.mutex);
  return s.hooks;
}

}  // namespace sayloom
