#include "session/SelectionCopy.h"

#include <memory>
#include <utility>

#include "platform/desktop/KeySynth.h"
#include "platform/desktop/ModifierState.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/dispatch/DispatchQueue.h"
#include "session/PasteboardSnapshot.h"

namespace sayloom {
namespace {

void checkModifiers(std::shared_ptr<ModifierState> state, int checksLeft, std::function<void()> done) {
  if (checksLeft <= 0 || (state->currentFlags() & heldModifierMask) == 0) {
    done();
    return;
  }
  MainQueue::shared().asyncAfter(modifierWaitInterval, [state, checksLeft, done = std::move(done)]() mutable {
    checkModifiers(std::move(state), checksLeft - 1, std::move(done));
  });
}

struct CopyRun {
  std::shared_ptr<Pasteboard> pasteboard = Pasteboard::shared();
  std::shared_ptr<KeySynth> keys = KeySynth::shared();
  std::function<void(std::optional<std::string>)> done;
  SelectionCopyHooks hooks;
  PasteboardSnapshot snapshot;
  std::int64_t countBefore = 0;

  static void poll(std::shared_ptr<CopyRun> run, int pollsLeft) {
    if (pollsLeft > 0 && run->pasteboard->changeCount() == run->countBefore) {
      MainQueue::shared().asyncAfter(selectionCopyPollInterval, [run, pollsLeft] { poll(run, pollsLeft - 1); });
      return;
    }
    run->finish();
  }

  void copy(std::shared_ptr<CopyRun> self) {
    snapshot = snapshotPasteboard(*pasteboard);
    countBefore = pasteboard->changeCount();
    if (hooks.beginInjection) hooks.beginInjection();
    keys->post(KeySynth::keyC, true, KeySynth::commandFlag);
    keys->post(KeySynth::keyC, false, KeySynth::commandFlag);
    poll(std::move(self), selectionCopyPolls);
  }

  void finish() {
    std::optional<std::string> text;
    std::int64_t count = pasteboard->changeCount();
    if (count != countBefore) {
      for (const auto& item : pasteboard->items()) {
        for (const auto& [type, data] : item) {
          if (type == Pasteboard::plainTextType) {
            text = data;
            break;
          }
        }
        if (text) break;
      }
      // Only while the clipboard still holds what was read: a later copy wins.
      if (pasteboard->changeCount() == count) restorePasteboard(*pasteboard, snapshot);
    }
    if (hooks.endInjection) hooks.endInjection();
    done(std::move(text));
  }
};

}  // namespace

void waitForModifierRelease(std::function<void()> done, std::shared_ptr<ModifierState> state) {
  if (!state) state = ModifierState::shared();
  checkModifiers(std::move(state), modifierWaitChecks, std::move(done));
}

void copySelection(std::function<void(std::optional<std::string>)> done, SelectionCopyHooks hooks) {
  auto run = std::make_shared<CopyRun>();
  run->done = std::move(done);
  run->hooks = std::move(hooks);
  waitForModifierRelease([run] { run->copy(run); });
}

}  // namespace sayloom
