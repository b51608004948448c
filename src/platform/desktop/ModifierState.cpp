#include "platform/desktop/ModifierState.h"

#include "platform/desktop/X11ModifierState.h"
#include "platform/dispatch/SharedInstance.h"

namespace sayloom {
namespace {

SharedInstance<ModifierState, X11ModifierState>& instance() {
  static SharedInstance<ModifierState, X11ModifierState> shared;
  return shared;
}

}  // namespace

std::shared_ptr<ModifierState> ModifierState::shared() { return instance().get(); }

void ModifierState::install(std::shared_ptr<ModifierState> state) { instance().install(std::move(state)); }

}  // namespace sayloom
