// The shared instances of the input seams. Until a backend is installed they
// are inert: an empty clipboard, keystrokes that are not posted, no modifiers
// held, no layouts.
#include "platform/desktop/InputSources.h"
#include "platform/desktop/KeySynth.h"
#include "platform/desktop/ModifierState.h"
#include "platform/desktop/Pasteboard.h"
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

class NoKeySynth final : public KeySynth {
 public:
  bool post(std::uint16_t, bool, std::uint64_t) override { return false; }
};

class NoModifierState final : public ModifierState {
 public:
  std::uint64_t currentFlags() override { return 0; }
};

class NoInputSources final : public InputSources {
 public:
  std::optional<InputSource> current() override { return std::nullopt; }
  std::vector<InputSource> enabledASCIICapable() override { return {}; }
  bool select(const InputSource&) override { return false; }
};

template <class Seam, class Backend>
SharedInstance<Seam, Backend>& instance() {
  static SharedInstance<Seam, Backend> shared;
  return shared;
}

}  // namespace

std::shared_ptr<Pasteboard> Pasteboard::shared() { return instance<Pasteboard, NoPasteboard>().get(); }
void Pasteboard::install(std::shared_ptr<Pasteboard> p) { instance<Pasteboard, NoPasteboard>().install(std::move(p)); }
std::shared_ptr<KeySynth> KeySynth::shared() { return instance<KeySynth, NoKeySynth>().get(); }
void KeySynth::install(std::shared_ptr<KeySynth> k) { instance<KeySynth, NoKeySynth>().install(std::move(k)); }
std::shared_ptr<ModifierState> ModifierState::shared() { return instance<ModifierState, NoModifierState>().get(); }
void ModifierState::install(std::shared_ptr<ModifierState> m) {
  instance<ModifierState, NoModifierState>().install(std::move(m));
}
std::shared_ptr<InputSources> InputSources::shared() { return instance<InputSources, NoInputSources>().get(); }
void InputSources::install(std::shared_ptr<InputSources> i) {
  instance<InputSources, NoInputSources>().install(std::move(i));
}

}  // namespace sayloom
