#pragma once
// The service settings as the speech, cleanup, consent and Cloudflare code
// read them, without depending on the settings class. AppSettings answers
// from its live values, an AppSettings::Snapshot from the values it froze.
#include <optional>
#include <string>

#include "core/SharedTypes.h"

namespace sayloom {

class ServiceSettings {
 public:
  virtual ~ServiceSettings() = default;

  virtual STTEngineType sttEngineType() const = 0;
  virtual std::string sttEndpoint() const = 0;
  virtual std::string sttAPIKey() const = 0;
  virtual bool llmEnabled() const = 0;
  virtual std::string llmBaseURL() const = 0;
  virtual std::string llmAPIKey() const = 0;
  virtual std::string cloudflareAccount() const = 0;
  virtual bool sttBackupEnabled() const = 0;
  virtual std::string cloudflareToken() const = 0;

  struct CloudflareBackup {
    std::string url;
    std::string token;
    bool operator==(const CloudflareBackup&) const = default;
  };
  // Where and with which token the speech backup goes; nullopt when the
  // backup is off, has no token or account, or the speech server is
  // Cloudflare's Whisper itself.
  std::optional<CloudflareBackup> cloudflareBackup() const;
  // Whether the cleanup service is the one of the chosen speech preset.
  bool usesPresetCleanup() const;
};

}  // namespace sayloom
