/*
 * Switches speech and cleanup between a built-in preset, the on-device engine and a custom server,
 * using only AppSettings' own setters, so each step saves the document and publishes on its own.
 * apply reads one snapshot at the start and makes every decision from it, because the getters
 * change as the setters run.
 */
#include "core/AppSettings.h"
#include "core/LLMProvider.h"
#include "core/ServicePreset.h"

namespace sayloom {

bool AppSettings::apply(const ServicePreset& preset) {
  // Decided before anything changes: the switch below moves the speech side
  // and would make every cleanup look like the new preset's.
  auto current = snapshot();
  bool cleanupFollows = true;
  // Only a cleanup address that a built-in provider recognises can be left where it is; any other
  // cleanup always follows the new preset. A provider cleanup follows only when cloud speech
  // currently uses a preset that also matches that cleanup address.
  if (LLMProvider::provider(current->llmBaseURL)) {
    std::optional<ServicePreset> speechPreset;
    if (current->sttEngineType == STTEngineType::cloud) speechPreset = ServicePreset::matching(current->sttEndpoint);
    cleanupFollows = speechPreset && speechPreset->matchesLLMBaseURL(current->llmBaseURL);
  }

  // The switch below overwrites the active key; a custom server's exists nowhere else.
  bool keysWritten = true;
  // A non-empty key on an endpoint that no preset matches belongs to a custom server. It is kept
  // under customSttKeyAccount before setSttAPIKey below replaces it.
  if (!current->sttAPIKey.empty() && !ServicePreset::matching(current->sttEndpoint))
    keysWritten = setStoredKey(current->sttAPIKey, customSttKeyAccount);

  ServicePreset completed = preset.withCloudflareAccount(current->cloudflareAccount);
  std::string key;
  if (completed.needsKey()) {
    std::string account = ServicePreset::keyAccount(completed.id);
    // The Cloudflare preset's key is the published token, not a SecureStore read. Other presets
    // read their own account, and a missing item gives an empty key.
    key = account == ServicePreset::keyAccount(ServicePreset::cloudflare().id)
              ? cloudflareToken()
              : storedKey(account).value_or(std::string());
  }

  setSttEngineType(STTEngineType::cloud);
  setSttEndpoint(completed.sttEndpoint);
  setSttModel(completed.sttModel);
  // The setter is evaluated before the &&, so it runs even when an earlier write already failed.
  keysWritten = setSttAPIKey(key) && keysWritten;
  setLlmEnabled(true);
  if (cleanupFollows) {
    setLlmBaseURL(completed.llmBaseURL);
    setLlmModel(completed.llmModel);
    keysWritten = setLlmAPIKey(key) && keysWritten;
  }
  return keysWritten;
}

void AppSettings::useOnDevice() { setSttEngineType(STTEngineType::apple); }

bool AppSettings::useCustomServer() {
  bool ok = true;
  // Only when speech is on a preset endpoint: a custom endpoint already in use keeps its address,
  // model and key.
  if (sttEngineType() == STTEngineType::cloud && ServicePreset::matching(sttEndpoint())) {
    setSttEndpoint("");
    setSttModel("");
    ok = setSttAPIKey(storedKey(customSttKeyAccount).value_or(std::string()));
  }
  setSttEngineType(STTEngineType::cloud);
  return ok;
}

}  // namespace sayloom
