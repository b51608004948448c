#include "platform/desktop/GlobalInput.h"

#include "platform/desktop/X11GlobalInput.h"
#include "platform/dispatch/SharedInstance.h"

namespace sayloom {
namespace {

SharedInstance<GlobalInput, X11GlobalInput>& instance() {
  static SharedInstance<GlobalInput, X11GlobalInput> shared;
  return shared;
}

}  // namespace

std::shared_ptr<GlobalInput> GlobalInput::shared() { return instance().get(); }

void GlobalInput::install(std::shared_ptr<GlobalInput> input) { instance().install(std::move(input)); }

}  // namespace sayloom
