#pragma once
// Texts of the AI consent model that other parts show before the consent gate
// itself is involved. The consent model adds its types to this namespace.
#include <string>

namespace sayloom::AIConsent {

// Where the user changes what goes to AI, in the interface language.
std::string settingsPath();

// Shown when sending to AI is switched off, in the interface language of the
// moment it is asked for.
std::string aiOffMessage();

}  // namespace sayloom::AIConsent
