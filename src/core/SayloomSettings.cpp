/*
 * Converts SayloomSettings to and from a JSON document with the nlohmann library. decode parses
 * the bytes and requires an object. It reads each required member and throws DecodingError, naming
 * the key path, on any missing or mistyped value. Optional members stay unset when absent.
 * Snippets are decoded one by one, each under an indexed path. encode writes the same key names
 * that decode reads and leaves out unset optionals. It returns nothing when the delay is not
 * finite, because such a value cannot be written.
 */
#include "core/SayloomSettings.h"

#include <cmath>

#include "platform/text/Json.h"

namespace sayloom {
namespace {

using nlohmann::json;

// An unknown mode string is an error, not ignored, so it stops the whole decode.
DictationOutputMode decodeMode(const std::string& raw, const std::string& keyPath) {
  if (auto mode = fromString<DictationOutputMode>(raw)) return *mode;
  throw DecodingError(keyPath, "unknown output mode \"" + raw + "\"");
}

// A value that is not a string and an unknown send-key name give different messages under the same
// key path.
SendKeyType decodeSendKey(const json& value, const std::string& keyPath) {
  if (!value.is_string()) throw DecodingError(keyPath, "expected a string");
  if (auto key = fromString<SendKeyType>(value.get_ref<const std::string&>())) return *key;
  throw DecodingError(keyPath, "unknown send key");
}

const json& requiredValue(const json& root, const char* key) {
  auto it = root.find(key);
  // An explicit JSON null counts as missing, so it is rejected just like an absent key.
  if (it == root.end() || it->is_null()) throw DecodingError(key, "required value missing");
  return *it;
}

template <class T>
void put(json& root, const char* key, const std::optional<T>& value) {
  // An empty optional writes no key at all, rather than a null.
  if (value) root[key] = *value;
}

}  // namespace

// One static list, built on first use and shared by every caller.
const std::vector<std::string>& SayloomSettings::defaultSessionBlacklist() {
  static const std::vector<std::string> list{
      "com.agilebits.onepassword7", "com.agilebits.onepassword", "com.bitwarden.desktop",
      "com.lastpass.LastPass",      "com.apple.keychainaccess",
  };
  return list;
}

SayloomSettings SayloomSettings::decode(const Bytes& data) {
  // The bytes are viewed as characters in place, without building a string first.
  json root = Json::parse(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  if (!root.is_object()) throw DecodingError("", "expected an object");
  Json doc(root);
  SayloomSettings s;
  // The type is checked here before decodeSTTEngineType reads the value, so a non-string reports
  // under "sttEngineType".
  const json& engine = requiredValue(root, "sttEngineType");
  if (!engine.is_string()) throw DecodingError("sttEngineType", "expected a string");
  s.sttEngineType = decodeSTTEngineType(engine);
  s.sttEndpoint = doc.requiredString("sttEndpoint");
  s.selectedLanguage = doc.requiredString("selectedLanguage");
  // An absent output mode stays unset; a present but unknown one throws.
  if (auto mode = doc.optionalString("dictationOutputMode")) s.dictationOutputMode = decodeMode(*mode, "dictationOutputMode");
  s.autoSend = doc.requiredBool("autoSend");
  s.sendKey = decodeSendKey(requiredValue(root, "sendKey"), "sendKey");
  s.autoSendDelay = doc.requiredDouble("autoSendDelay");
  s.llmEnabled = doc.requiredBool("llmEnabled");
  s.llmBaseURL = doc.requiredString("llmBaseURL");
  s.llmModel = doc.requiredString("llmModel");
  s.sessionLoggingEnabled = doc.requiredBool("sessionLoggingEnabled");
  s.sessionRetentionDays = doc.requiredInt("sessionRetentionDays");
  s.sessionBlacklist = doc.requiredStringList("sessionBlacklist");
  s.sttModel = doc.requiredString("sttModel");
  s.llmPolishMode = doc.requiredBool("llmPolishMode");
  s.useFocusedContext = doc.optionalBool("useFocusedContext");
  s.muteSystemAudioWhileRecording = doc.optionalBool("muteSystemAudioWhileRecording");
  s.translationTarget = doc.optionalString("translationTarget");
  s.mcpEnabled = doc.optionalBool("mcpEnabled");
  s.mcpAllowControl = doc.optionalBool("mcpAllowControl");
  s.useScreenTerms = doc.optionalBool("useScreenTerms");
  // A present snippets member must be an array. An error in an element reports under its index;
  // the third element's path is "snippets[2]".
  if (doc.contains("snippets")) {
    // contains() has just confirmed the key, so indexing finds the existing member and adds
    // nothing to root.
    const json& list = root["snippets"];
    if (!list.is_array()) throw DecodingError("snippets", "expected an array");
    std::vector<Snippet> snippets;
    for (size_t i = 0; i < list.size(); ++i)
      snippets.push_back(Snippet::decode(list[i], "snippets[" + std::to_string(i) + "]"));
    s.snippets = std::move(snippets);
  }
  s.showsTextWhileSpeaking = doc.optionalBool("showsTextWhileSpeaking");
  s.vocabularySync = doc.optionalBool("vocabularySync");
  s.nightlyReview = doc.optionalBool("nightlyReview");
  s.sttBackup = doc.optionalBool("sttBackup");
  s.cloudflareAccount = doc.optionalString("cloudflareAccount");
  return s;
}

std::optional<Bytes> SayloomSettings::encode() const {
  // JSON has no NaN or infinities; such a document is not written at all.
  if (!std::isfinite(autoSendDelay)) return std::nullopt;
  json root = json::object();
  root["sttEngineType"] = std::string(toString(sttEngineType));
  root["sttEndpoint"] = sttEndpoint;
  root["selectedLanguage"] = selectedLanguage;
  // An unset mode writes no key, and decode reads an absent key back as unset.
  if (dictationOutputMode) root["dictationOutputMode"] = std::string(toString(*dictationOutputMode));
  root["autoSend"] = autoSend;
  root["sendKey"] = std::string(toString(sendKey));
  root["autoSendDelay"] = autoSendDelay;
  root["llmEnabled"] = llmEnabled;
  root["llmBaseURL"] = llmBaseURL;
  root["llmModel"] = llmModel;
  root["sessionLoggingEnabled"] = sessionLoggingEnabled;
  root["sessionRetentionDays"] = sessionRetentionDays;
  root["sessionBlacklist"] = sessionBlacklist;
  root["sttModel"] = sttModel;
  root["llmPolishMode"] = llmPolishMode;
  put(root, "useFocusedContext", useFocusedContext);
  put(root, "muteSystemAudioWhileRecording", muteSystemAudioWhileRecording);
  put(root, "translationTarget", translationTarget);
  put(root, "mcpEnabled", mcpEnabled);
  put(root, "mcpAllowControl", mcpAllowControl);
  put(root, "useScreenTerms", useScreenTerms);
  if (snippets) {
    json list = json::array();
    for (const auto& snippet : *snippets) list.push_back(snippet.encode());
    root["snippets"] = std::move(list);
  }
  put(root, "showsTextWhileSpeaking", showsTextWhileSpeaking);
  put(root, "vocabularySync", vocabularySync);
  put(root, "nightlyReview", nightlyReview);
  put(root, "sttBackup", sttBackup);
  put(root, "cloudflareAccount", cloudflareAccount);
  // Compact output with no indentation. Invalid UTF-8 in any string is replaced instead of making
  // dump throw.
  return bytesOf(root.dump(-1, ' ', false, json::error_handler_t::replace));
}

}  // namespace sayloom
