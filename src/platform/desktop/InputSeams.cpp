// The shared instances of the input seams: XTest keys, the X keyboard's
// modifiers and XKB layouts. The clipboard needs the Qt application, so it is
// inert (empty, writes dropped) until the app installs QtPasteboard.
#include "platform/desktop/InputSources.h"
#include "platform/desktop/KeySynth.h"
#include "platform/desktop/ModifierState.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/X11KeySynth.h"
#include "platform/desktop/X11ModifierState.h"
#include "platform/desktop/XkbInputSources.h"
#include "platform/dispatch/SharedInstance.h"

namespace sayloom {
namespace {

class NoPasteboard final : public Pasteboard {
 public:
  std::vector<PasteboardItem> items() override { return {}; }
  void clearContents() override {}
  void writeItems(const std::vector<PasteboardItem>&) override {}
  std::int64_t changeCount() override { return 0; }
};

template <class Seam, class Backend>
SharedInstance<Seam, Backend>& instance() {
  static SharedInstance<Seam, Backend> shared;
  return shared;
}

SharedInstance<Pasteboard, NoPasteboard>& primarySelection() {
  static SharedInstance<Pasteboard, NoPasteboard> shared;
  return shared;
}

}  // namespace

std::shared_ptr<Pasteboard> Pasteboard::shared() { return instance<Pasteboard, NoPasteboard>().get(); }
void Pasteboard::install(std::shared_ptr<Pasteboard> p) { instance<Pasteboard, NoPasteboard>().install(std::move(p)); }
std::shared_ptr<Pasteboard> Pasteboard::primary() { return primarySelection().get(); }
void Pasteboard::installPrimary(std::shared_ptr<Pasteboard> p) { primarySelection().install(std::move(p)); }
std::shared_ptr<KeySynth> KeySynth::shared() { return instance<KeySynth, X11KeySynth>().get(); }
void KeySynth::install(std::shared_ptr<KeySynth> k) { instance<KeySynth, X11KeySynth>().install(std::move(k)); }
std::shared_ptr<ModifierState> ModifierState::shared() { return instance<ModifierState, X11ModifierState>().get(); }
void ModifierState::install(std::shared_ptr<ModifierState> m) {
  instance<ModifierState, X11ModifierState>().install(std::move(m));
}
std::shared_ptr<InputSources> InputSources::shared() { return instance<InputSources, XkbInputSources>().get(); }
void InputSources::install(std::shared_ptr<InputSources> i) {
  instance<InputSources, XkbInputSources>().install(std::move(i));
}

}  // namespace sayloom
