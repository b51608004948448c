/*
 * Carries out the header's selection copy through a CopyRun that every delayed main-queue step
 * shares, so the run lives until its last callback. copySelection waits for the modifiers. Then
 * copy either reads the primary selection for terminals that paste with Shift+Insert, or snapshots
 * the clipboard, notes its change count, posts C with the command flag and polls until the count
 * moves. finish reads the new contents, restores the snapshot only if nothing changed since, and
 * reports through finished, which closes the injection window first.
 */
#include "session/SelectionCopy.h"

#include <memory>
#include <utility>

#include "platform/desktop/KeySynth.h"
#include "platform/desktop/ModifierState.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/WindowClasses.h"
#include "platform/desktop/Workspace.h"
#include "platform/dispatch/DispatchQueue.h"
#include "session/PasteboardSnapshot.h"

namespace sayloom {
namespace {

// Each check is a delayed main-queue step, never a blocking sleep: at most 20 checks 50 ms apart,
// about one second.
void checkModifiers(std::shared_ptr<ModifierState> state, int checksLeft, std::function<void()> done) {
  if (checksLeft <= 0 || (state->currentFlags() & heldModifierMask) == 0) {
    done();
    return;
  }
  MainQueue::shared().asyncAfter(modifierWaitInterval, [state, checksLeft, done = std::move(done)]() mutable {
    checkModifiers(std::move(state), checksLeft - 1, std::move(done));
  });
}

// The first plain-text entry, scanning items in order; nullopt when none has one.
std::optional<std::string> plainText(const std::optional<std::vector<PasteboardItem>>& items) {
  if (!items) return std::nullopt;
  for (const auto& item : *items) {
    for (const auto& [type, data] : item) {
      if (type == Pasteboard::plainTextType) return data;
    }
  }
  return std::nullopt;
}

struct CopyRun {
  std::shared_ptr<Pasteboard> pasteboard = Pasteboard::shared();
  std::shared_ptr<KeySynth> keys = KeySynth::shared();
  std::function<void(std::optional<std::string>)> done;
  SelectionCopyHooks hooks;
  PasteboardSnapshot snapshot;
  std::int64_t countBefore = 0;

  static void poll(std::shared_ptr<CopyRun> run, int pollsLeft) {
    // Keeps polling while the change count is unchanged, up to 12 times 50 ms apart, about 600 ms.
    if (pollsLeft > 0 && run->pasteboard->changeCount() == run->countBefore) {
      MainQueue::shared().asyncAfter(selectionCopyPollInterval, [run, pollsLeft] { poll(run, pollsLeft - 1); });
      return;
    }
    finish(std::move(run));
  }

  static void copy(std::shared_ptr<CopyRun> run) {
    // The xterm family binds no copy key: its selection already is the primary one.
    auto front = Workspace::shared()->frontmostApplication();
    if (front && terminalPasteKey(front->bundleIdentifier) == TerminalPaste::shiftInsert) {
      Pasteboard::primary()->readItems([run](std::optional<std::vector<PasteboardItem>> items) {
        // This path posts no key, so neither hook is called.
        run->done(plainText(items));
      });
      return;
    }
    Pasteboard& board = *run->pasteboard;
    readSnapshot(board, [run](PasteboardSnapshot snapshot) {
      run->snapshot = std::move(snapshot);
      run->countBefore = run->pasteboard->changeCount();
      if (run->hooks.beginInjection) run->hooks.beginInjection();
      run->keys->post(KeySynth::keyC, true, KeySynth::commandFlag);
      run->keys->post(KeySynth::keyC, false, KeySynth::commandFlag);
      poll(run, selectionCopyPolls);
    });
  }

  static void finish(std::shared_ptr<CopyRun> run) {
    std::int64_t count = run->pasteboard->changeCount();
    // An unchanged count means nothing was copied and the clipboard needs no restoring.
    if (count == run->countBefore) {
      run->finished(std::nullopt);
      return;
    }
    run->pasteboard->readItems([run, count](std::optional<std::vector<PasteboardItem>> items) {
      // Only while the clipboard still holds what was read: a later copy wins.
      if (run->pasteboard->changeCount() == count) restorePasteboard(*run->pasteboard, run->snapshot);
      run->finished(plainText(items));
    });
  }

  void finished(std::optional<std::string> text) {
    // The injection window closes before `done` runs.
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
  waitForModifierRelease([run] { CopyRun::copy(run); });
}

}  // namespace sayloom
