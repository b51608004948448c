/*
 * Shares one settings-path text, which the AI-off message appends so both show the same path.
 */
#include "core/AIConsentTexts.h"

#include "core/TextPicker.h"

namespace sayloom::AIConsent {

std::string settingsPath() { return L("Settings › AI › Data sent to AI", "设置 › AI › 发送给 AI 的数据"); }

std::string aiOffMessage() { return L("AI is off — ", "AI 已关闭：") + settingsPath(); }

}  // namespace sayloom::AIConsent
