#include "platform/desktop/KeySynth.h"

#include "platform/desktop/X11KeySynth.h"
#include "platform/dispatch/SharedInstance.h"

namespace sayloom {
namespace {

SharedInstance<KeySynth, X11KeySynth>& instance() {
  static SharedInstance<KeySynth, X11KeySynth> shared;
  return shared;
}

}  // namespace

std::shared_ptr<KeySynth> KeySynth::shared() { return instance().get(); }

void KeySynth::install(std::shared_ptr<KeySynth> keys) { instance().install(std::move(keys)); }

}  // namespace sayloom
