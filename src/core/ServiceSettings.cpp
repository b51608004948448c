/*
 * Derives two answers from the abstract getters alone: the Cloudflare speech backup target, and
 * whether cleanup uses the service of the speech preset.
 */
#include "core/ServiceSettings.h"

#include "core/CloudflareAddresses.h"
#include "core/ServicePreset.h"

namespace sayloom {

std::optional<ServiceSettings::CloudflareBackup> ServiceSettings::cloudflareBackup() const {
  if (!sttBackupEnabled()) return std::nullopt;
  std::string token = cloudflareToken();
  if (token.empty()) return std::nullopt;
  // whisperBackupURL decides from the account and the current speech endpoint; if it gives
  // nullopt, there is no backup.
  auto url = whisperBackupURL(cloudflareAccount(), sttEndpoint());
  if (!url) return std::nullopt;
  return CloudflareBackup{std::move(*url), std::move(token)};
}

bool ServiceSettings::usesPresetCleanup() const {
  // Only the cloud engine can have a speech preset, so the other engine is never preset cleanup.
  if (sttEngineType() != STTEngineType::cloud) return false;
  auto preset = ServicePreset::matching(sttEndpoint());
  return preset && preset->matchesLLMBaseURL(llmBaseURL());
}

}  // namespace sayloom
