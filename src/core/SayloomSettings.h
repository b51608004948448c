#pragma once
// The stored settings document ("sayloomSettingsV1"): every setting except the
// service keys, as one JSON object keyed by field name. Required fields must
// be present with the right type; optional ones may be absent or null and
// stay absent (and unwritten) until set. Unknown keys are ignored.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/SharedTypes.h"
#include "core/Snippet.h"
#include "platform/text/Bytes.h"
#include "platform/text/EnumStrings.h"

namespace sayloom {

// How much the language-model cleanup may change a dictation.
enum class DictationOutputMode { raw, smart, polish };

template <>
struct EnumStrings<DictationOutputMode> {
  static constexpr std::array<std::pair<DictationOutputMode, std::string_view>, 3> table{{
      {DictationOutputMode::raw, "raw"},
      {DictationOutputMode::smart, "smart"},
      {DictationOutputMode::polish, "polish"},
  }};
};

struct SayloomSettings {
  // The applications whose dictations are never kept, by default.
  static const std::vector<std::string>& defaultSessionBlacklist();

  // Required.
  STTEngineType sttEngineType = STTEngineType::apple;
  std::string sttEndpoint;
  std::string selectedLanguage = "mixed";
  bool autoSend = false;
  SendKeyType sendKey = SendKeyType::enter;
  double autoSendDelay = 0;
  bool llmEnabled = true;
  std::string llmBaseURL;
  std::string llmModel;
  bool sessionLoggingEnabled = true;
  std::int64_t sessionRetentionDays = 30;
  std::vector<std::string> sessionBlacklist = defaultSessionBlacklist();
  std::string sttModel;
  bool llmPolishMode = false;  // mirror for earlier versions: mode == polish

  // Optional.
  std::optional<DictationOutputMode> dictationOutputMode;
  std::optional<bool> useFocusedContext;
  std::optional<bool> muteSystemAudioWhileRecording;
  std::optional<std::string> translationTarget;
  std::optional<bool> mcpEnabled;
  std::optional<bool> mcpAllowControl;
  std::optional<bool> useScreenTerms;
  std::optional<std::vector<Snippet>> snippets;
  std::optional<bool> showsTextWhileSpeaking;
  std::optional<bool> vocabularySync;
  std::optional<bool> nightlyReview;
  std::optional<bool> sttBackup;
  std::optional<std::string> cloudflareAccount;

  // Throws DecodingError when the bytes are not such a document.
  static SayloomSettings decode(const Bytes& data);
  // Compact JSON; absent optional fields are not written. nullopt when the
  // document cannot be encoded (a delay that is not a finite number).
  std::optional<Bytes> encode() const;

  bool operator==(const SayloomSettings&) const = default;
};

}  // namespace sayloom
