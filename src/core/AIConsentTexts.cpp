#include "core/AIConsentTexts.h"

#include "core/TextPicker.h"

namespace sayloom::AIConsent {

std::string aiOffMessage() { return L("AI is off — Settings › AI › Data sent to AI", "AI 已关闭：设置 › AI › 发送给 AI 的数据"); }

}  // namespace sayloom::AIConsent
