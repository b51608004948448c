// The tables that turn X11's keys and window classes into the session's terms.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include "platform/desktop/KeyMap.h"
#include "platform/desktop/WindowClasses.h"
#include "platform/desktop/X11GlobalInput.h"
#include "platform/desktop/X11KeySynth.h"
#include "platform/desktop/X11ModifierState.h"
#include "platform/desktop/XkbInputSources.h"
#include "support/TestSupport.h"

namespace sayloom {
namespace {

using namespace keymap;

// Each row pairs an X11 keysym with a session key code and that key's modifier flag. Both Super
// keys become keyFn. Left Alt becomes Option. Right Alt and ISO_Level3_Shift both become right
// Command. Caps Lock is a modifier key with no flag of its own.
TEST(KeyMap, KeysymsAndFlags) {
  struct Row {
    unsigned long keysym;
    std::uint16_t key;
    std::uint64_t flag;
  };
  for (Row row : {Row{XK_Super_L, keyFn, fnFlag}, Row{XK_Super_R, keyFn, fnFlag}, Row{XK_Alt_L, keyOption, optionFlag},
                  Row{XK_Alt_R, keyRightCommand, commandFlag}, Row{XK_ISO_Level3_Shift, keyRightCommand, commandFlag},
                  Row{XK_Control_L, keyControl, controlFlag}, Row{XK_Control_R, keyRightControl, controlFlag},
                  Row{XK_Shift_L, keyShift, shiftFlag}, Row{XK_Shift_R, keyRightShift, shiftFlag},
                  Row{XK_Caps_Lock, keyCapsLock, 0}, Row{XK_space, keySpace, 0}, Row{XK_Escape, keyEscape, 0},
                  Row{XK_period, keyPeriod, 0}, Row{XK_Return, keyReturn, 0}, Row{XK_v, keyV, 0}, Row{XK_c, keyC, 0},
                  Row{XK_Left, keyLeftArrow, 0}}) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(keyForKeysym(row.keysym), row.key);
    EXPECT_EQ(flagOfModifierKey(row.key), row.flag);
    // A key counts as a modifier if it has a flag, or if it is Caps Lock. Space, Escape and the
    // letters are not modifiers.
    EXPECT_EQ(isModifierKey(row.key), row.flag != 0 || row.key == keyCapsLock);
  }
  // A keysym with no row in the table maps to nullopt.
  EXPECT_EQ(keyForKeysym(XK_a), std::nullopt);
  EXPECT_EQ(keysymForKey(keyRightCommand), static_cast<unsigned long>(XK_Alt_R));
  // The reverse lookup is many-to-one. Both Command codes map back to right Alt, and keyFn maps to
  // left Super.
  EXPECT_EQ(keysymForKey(keyCommand), static_cast<unsigned long>(XK_Alt_R));
  EXPECT_EQ(keysymForKey(keyFn), static_cast<unsigned long>(XK_Super_L));
  // A key code with no keysym gives 0.
  EXPECT_EQ(keysymForKey(0x8000 | 38), 0u);
  const std::uint16_t held[] = {keyFn, keyControl, keyRightControl, keyEscape};
  // The result ORs together the flag of each held key. The two Control keys merge into one
  // controlFlag, Escape adds nothing, and the true argument adds capsLockFlag.
  EXPECT_EQ(flagsForHeldKeys(held, true), fnFlag | controlFlag | capsLockFlag);
}

TEST(WindowClasses, BundleIdentifiersAndTerminals) {
  EXPECT_EQ(bundleIdentifierForWindowClass("Code"), "com.microsoft.VSCode");
  EXPECT_EQ(bundleIdentifierForWindowClass("slack"), "com.tinyspeck.slackmacgap");
  EXPECT_EQ(bundleIdentifierForWindowClass("TelegramDesktop"), "org.telegram.desktop");
  EXPECT_EQ(bundleIdentifierForWindowClass("1Password"), "com.agilebits.onepassword");
  // A class with no known mapping is returned unchanged, and an empty class stays empty.
  EXPECT_EQ(bundleIdentifierForWindowClass("Gedit"), "Gedit");  // unknown classes stay
  EXPECT_EQ(bundleIdentifierForWindowClass(""), "");
  EXPECT_TRUE(isTerminalWindowClass("XTerm"));
  EXPECT_TRUE(isTerminalWindowClass("gnome-terminal"));
  EXPECT_FALSE(isTerminalWindowClass("Code"));
}

TEST(X11KeySynth, CommandIsControlAndTerminalsGetShift) {
  struct Row {
    std::uint16_t key;
    std::uint64_t flags;
    const char* front;
    std::vector<std::uint16_t> chord;
  };
  // chord turns a key, its flags and the front window class into the keys actually pressed.
  // Command becomes Control. In terminals, Command+V and Command+C gain Shift, except the xterm
  // family, which gets Shift+Insert. Keys other than V and C get no terminal rewrite. Control on
  // its own is passed through as it is.
  const std::vector<Row> table{
      {keyV, commandFlag, "Gedit", {keyControl, keyV}},
      // The xterm family binds no Ctrl+Shift+V: it pastes the primary selection.
      {keyV, commandFlag, "XTerm", {keyShift, keyInsert}},
      {keyV, commandFlag, "UXTerm", {keyShift, keyInsert}},
      {keyV, commandFlag, "URxvt", {keyShift, keyInsert}},
      {keyV, commandFlag, "Gnome-terminal", {keyControl, keyShift, keyV}},
      {keyV, commandFlag, "konsole", {keyControl, keyShift, keyV}},
      {keyV, commandFlag, "kitty", {keyControl, keyShift, keyV}},
      {keyC, commandFlag, "Alacritty", {keyControl, keyShift, keyC}},
      {keyReturn, commandFlag, "XTerm", {keyControl, keyReturn}},
      {keyReturn, 0, "XTerm", {keyReturn}},
      {keyLeftArrow, shiftFlag, "XTerm", {keyShift, keyLeftArrow}},
      {keyV, controlFlag, "XTerm", {keyControl, keyV}},  // only Command is the user's paste
  };
  for (const auto& row : table) {
    SCOPED_TRACE(std::string(row.front) + " " + std::to_string(row.key));
    EXPECT_EQ(X11KeySynth::chord(row.key, row.flags, row.front), row.chord);
  }
}

TEST(X11DesktopInput, WithoutADisplayNothingWorksAndNothingBreaks) {
  // DISPLAY is unset for the rest of the test. Every X11 object must then report failure or
  // emptiness rather than break.
  test::ScopedEnv display("DISPLAY", std::nullopt);
  // The key synth is given a front-window-class callback that returns an empty string.
  X11KeySynth keys([] { return std::string(); });
  EXPECT_FALSE(keys.post(keyV, true, commandFlag));
  EXPECT_EQ(X11ModifierState().currentFlags(), 0u);
  XkbInputSources sources;
  EXPECT_EQ(sources.current(), std::nullopt);
  EXPECT_TRUE(sources.enabledASCIICapable().empty());
  EXPECT_FALSE(sources.select({"us", true, true}));
  X11GlobalInput input;
  EXPECT_FALSE(input.startListening([](const GlobalInputEvent&) {}));
  EXPECT_FALSE(input.registerPasteLastHotKey([] {}));
}

}  // namespace
}  // namespace sayloom
