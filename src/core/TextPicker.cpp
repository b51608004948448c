/*
 * Picks between two texts by reading "interfaceLanguage" from the standard defaults anew at every
 * call.
 */
#include "core/TextPicker.h"

#include "platform/store/Defaults.h"

namespace sayloom {

bool isChineseInterface() { return Defaults::standard().getString("interfaceLanguage") != std::string("en"); }

std::string L(std::string_view en, std::string_view zh) { return std::string(isChineseInterface() ? zh : en); }

}  // namespace sayloom
