#include "platform/desktop/InputSources.h"

#include "platform/desktop/XkbInputSources.h"
#include "platform/dispatch/SharedInstance.h"

namespace sayloom {
namespace {

SharedInstance<InputSources, XkbInputSources>& instance() {
  static SharedInstance<InputSources, XkbInputSources> shared;
  return shared;
}

}  // namespace

std::shared_ptr<InputSources> InputSources::shared() { return instance().get(); }

void InputSources::install(std::shared_ptr<InputSources> sources) { instance().install(std::move(sources)); }

}  // namespace sayloom
