#pragma once
// The session's key codes and flag word on an X11 keyboard. The session was
// written for a keyboard with Fn, Option and Command keys; here Super plays
// Fn, Left Alt plays Option and Right Alt plays Command. X modifier masks
// cannot tell the two Alts apart, so flags are worked out from the keys held.
#include <cstdint>
#include <optional>
#include <span>

namespace sayloom::keymap {

// Session key codes.
inline constexpr std::uint16_t keyC = 8;
inline constexpr std::uint16_t keyV = 9;
inline constexpr std::uint16_t keyReturn = 36;
inline constexpr std::uint16_t keyPeriod = 47;
inline constexpr std::uint16_t keySpace = 49;
inline constexpr std::uint16_t keyEscape = 53;
inline constexpr std::uint16_t keyRightCommand = 54;
inline constexpr std::uint16_t keyCommand = 55;
inline constexpr std::uint16_t keyShift = 56;
inline constexpr std::uint16_t keyCapsLock = 57;
inline constexpr std::uint16_t keyOption = 58;
inline constexpr std::uint16_t keyControl = 59;
inline constexpr std::uint16_t keyRightShift = 60;
inline constexpr std::uint16_t keyRightOption = 61;
inline constexpr std::uint16_t keyRightControl = 62;
inline constexpr std::uint16_t keyFn = 63;
inline constexpr std::uint16_t keyInsert = 114;  // where the Help key sits
inline constexpr std::uint16_t keyLeftArrow = 123;
// Keys the session has no name for get a code of their own above this, so
// they never equal a named one.
inline constexpr std::uint16_t unnamedKeyBase = 0x8000;

// Flag word bits.
inline constexpr std::uint64_t capsLockFlag = 0x10000;
inline constexpr std::uint64_t shiftFlag = 0x20000;
inline constexpr std::uint64_t controlFlag = 0x40000;
inline constexpr std::uint64_t optionFlag = 0x80000;
inline constexpr std::uint64_t commandFlag = 0x100000;
inline constexpr std::uint64_t fnFlag = 0x800000;

// The session code of an X keysym (group 1, first level); nullopt for keys
// the session has no name for.
std::optional<std::uint16_t> keyForKeysym(unsigned long keysym);
// The keysym that types a session key; 0 when there is none.
unsigned long keysymForKey(std::uint16_t key);
// Whether the key is a modifier (its presses are flag changes, not key-downs).
bool isModifierKey(std::uint16_t key);
// The flag a held modifier key contributes (Caps Lock: none; it locks).
std::uint64_t flagOfModifierKey(std::uint16_t key);
// The flags of the modifier keys held, plus Caps Lock when it is locked on.
std::uint64_t flagsForHeldKeys(std::span<const std::uint16_t> held, bool capsLocked);

}  // namespace sayloom::keymap
