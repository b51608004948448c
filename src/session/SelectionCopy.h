#pragma once
// Copying the front application's selection the way a user would: wait for
// the hotkey's modifiers to be released, post a synthetic Cmd+C (Ctrl+C, or
// Ctrl+Shift+C in a terminal), wait for the clipboard to change, read its
// plain text and put the user's previous contents back. Terminals of the
// xterm family bind no copy key: their selection is read from the primary
// selection, where it already is.
//
// Runs on the main queue without blocking it (the clipboard's change
// notices arrive through the same event loop): every wait is a delayed step
// on the main queue, timed by the shared clock, and the clipboard is read
// without waiting for its owner.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/Clock.h"

namespace sayloom {

class ModifierState;

// Modifiers the session waits for before it types on its own: Fn, Option,
// Control and Shift (not Command, not Caps Lock).
inline constexpr std::uint64_t heldModifierMask = 0x8E0000;
inline constexpr int modifierWaitChecks = 20;
inline constexpr Duration modifierWaitInterval{0.05};

// Checks the modifier state (`state`, else the shared one) up to 20 times, 50 ms apart while a key of heldModifierMask
// is down, then calls `done` on the main queue (also when keys are still
// held after the last check). A check that finds none held ends the wait at
// once. Call on the main queue.
void waitForModifierRelease(std::function<void()> done, std::shared_ptr<ModifierState> state = nullptr);

struct SelectionCopyHooks {
  // The session's own-injection window: begun just before the keystroke,
  // ended after the final check, so the hotkey monitor ignores our keys.
  std::function<void()> beginInjection;
  std::function<void()> endInjection;
};

inline constexpr int selectionCopyPolls = 12;
inline constexpr Duration selectionCopyPollInterval{0.05};

// Copies the selection through the shared Pasteboard, KeySynth and
// ModifierState and calls `done` on the main queue with the copied text:
// nullopt when the clipboard did not change within about 600 ms or holds no
// plain text. The previous contents come back only while the clipboard still
// holds what was copied: a copy the user made in between wins. Call on the
// main queue.
void copySelection(std::function<void(std::optional<std::string>)> done, SelectionCopyHooks hooks = {});

}  // namespace sayloom
