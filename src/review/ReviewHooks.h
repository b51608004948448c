#pragma once
// What the nightly reviewer hands to parts of the program it may not
// include: the application fills the slots at start-up, tests fill them with
// fakes. An empty slot does nothing.
#include <string>

#include "platform/dispatch/Hook.h"

namespace sayloom::ReviewHooks {

// Replaces the clipboard's content with `text` as plain text (an accepted
// sentence fix, for the user to paste where it belongs).
inline Hook<void(const std::string& text)> copyToPasteboard{"ReviewHooks::copyToPasteboard"};

}  // namespace sayloom::ReviewHooks
