#pragma once
// The bilingual text picker. Every user-visible text is written in English
// and Simplified Chinese; the interface language (the defaults key
// "interfaceLanguage", read afresh at every call) picks one. Only the exact
// value "en" selects English; an absent key or any other value selects Chinese.
#include <string>
#include <string_view>

namespace sayloom {

std::string L(std::string_view en, std::string_view zh);
bool isChineseInterface();

}  // namespace sayloom
