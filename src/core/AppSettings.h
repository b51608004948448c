#pragma once
// The application's settings: one object, AppSettings::shared(), created on
// first use by loading the stored document ("sayloomSettingsV1"), folding in
// what earlier versions kept (the legacy defaults domain, one defaults key
// per setting, keys in plain defaults) and recording each finished migration
// in a one-time flag. The three service keys live in the SecureStore, never
// in the document.
//
// Setters run on the main thread. Each one stores the value, saves the whole
// document at once (also when the value did not change), publishes the new
// values to subscribers (delivered on the main queue) and runs its side
// effects. Getters and snapshot() may be called from any thread; a worker
// that reads several values should take one snapshot() so they belong
// together.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/SayloomSettings.h"
#include "core/ServicePreset.h"
#include "core/ServiceSettings.h"
#include "core/SharedTypes.h"
#include "core/Snippet.h"
#include "platform/dispatch/Observable.h"

namespace sayloom {

class AppSettings final : public ServiceSettings {
 public:
  static constexpr const char* documentKey = "sayloomSettingsV1";
  static constexpr const char* consolidatedFlag = "appSettingsConsolidatedV1";
  static constexpr const char* vocabularySyncFlag = "vocabularySyncCloudKitV1";
  static constexpr const char* keysMigratedFlag = "apiKeysMigratedToKeychainV1";
  static constexpr const char* sttKeyAccount = "sttAPIKey";
  static constexpr const char* llmKeyAccount = "llmAPIKey";
  // A custom speech server's key, kept while a preset is in use.
  static constexpr const char* customSttKeyAccount = "customSttAPIKey";
  // "presetKey.cloudflare": the Cloudflare token, also the Cloudflare provider's key.
  static std::string cloudflareTokenAccount();

  // Every published value.
  struct Values {
    STTEngineType sttEngineType = STTEngineType::apple;
    std::string sttEndpoint;
    std::string selectedLanguage = "mixed";
    DictationOutputMode dictationOutputMode = DictationOutputMode::smart;
    bool autoSend = false;
    SendKeyType sendKey = SendKeyType::enter;
    double autoSendDelay = 0;
    bool llmEnabled = true;
    std::string llmBaseURL;
    std::string llmModel;
    bool sessionLoggingEnabled = true;
    std::int64_t sessionRetentionDays = 30;
    std::vector<std::string> sessionBlacklist = SayloomSettings::defaultSessionBlacklist();
    std::string sttModel;
    bool useFocusedContext = true;
    bool muteSystemAudioWhileRecording = true;
    std::string translationTarget = "English";
    bool mcpEnabled = false;
    bool mcpAllowControl = false;
    bool useScreenTerms = false;
    std::vector<Snippet> snippets;
    bool showsTextWhileSpeaking = true;
    bool vocabularySync = true;
    bool nightlyReview = true;
    bool sttBackupEnabled = false;
    std::string cloudflareAccount;
    // From the SecureStore; empty when missing or unreadable.
    std::string sttAPIKey;
    std::string llmAPIKey;
    std::string cloudflareToken;

    // The on-device engine, or a speech endpoint (no key is required).
    bool isConfigured() const;
    // Cleanup on and a base URL set (no key is required).
    bool isLLMConfigured() const;
    // Whether a dictation into `bundleID` may enter the history.
    bool shouldLog(const std::optional<std::string>& bundleID) const;

    bool operator==(const Values&) const = default;
  };

  // Every value at one moment; cheap to copy, safe on any thread.
  class Snapshot final : public ServiceSettings {
   public:
    explicit Snapshot(std::shared_ptr<const Values> values) : values_(std::move(values)) {}
    const Values& values() const { return *values_; }
    const Values* operator->() const { return values_.get(); }

    STTEngineType sttEngineType() const override { return values_->sttEngineType; }
    std::string sttEndpoint() const override { return values_->sttEndpoint; }
    std::string sttAPIKey() const override { return values_->sttAPIKey; }
    bool llmEnabled() const override { return values_->llmEnabled; }
    std::string llmBaseURL() const override { return values_->llmBaseURL; }
    std::string llmAPIKey() const override { return values_->llmAPIKey; }
    std::string cloudflareAccount() const override { return values_->cloudflareAccount; }
    bool sttBackupEnabled() const override { return values_->sttBackupEnabled; }
    std::string cloudflareToken() const override { return values_->cloudflareToken; }

   private:
    std::shared_ptr<const Values> values_;
  };

  // The recognition languages, in menu order: (code, name).
  static const std::vector<std::pair<std::string, std::string>>& languages();

  // The process-wide settings, loaded on first use.
  static AppSettings& shared();
  // Drops the shared settings so the next shared() loads afresh (tests change HOME).
  static void resetSharedForTesting();

  // Runs the whole start-up load against the standard defaults and the SecureStore.
  AppSettings();
  AppSettings(const AppSettings&) = delete;
  AppSettings& operator=(const AppSettings&) = delete;

  Snapshot snapshot() const;
  // Called on the main queue with the new values after every set.
  [[nodiscard]] Observable<std::shared_ptr<const Values>>::Subscription subscribe(
      std::function<void(const Snapshot&)> observer);

  // Getters.
  STTEngineType sttEngineType() const override { return read(&Values::sttEngineType); }
  std::string sttEndpoint() const override { return read(&Values::sttEndpoint); }
  std::string selectedLanguage() const { return read(&Values::selectedLanguage); }
  DictationOutputMode dictationOutputMode() const { return read(&Values::dictationOutputMode); }
  bool autoSend() const { return read(&Values::autoSend); }
  SendKeyType sendKey() const { return read(&Values::sendKey); }
  double autoSendDelay() const { return read(&Values::autoSendDelay); }
  bool llmEnabled() const override { return read(&Values::llmEnabled); }
  std::string llmBaseURL() const override { return read(&Values::llmBaseURL); }
  std::string llmModel() const { return read(&Values::llmModel); }
  bool sessionLoggingEnabled() const { return read(&Values::sessionLoggingEnabled); }
  std::int64_t sessionRetentionDays() const { return read(&Values::sessionRetentionDays); }
  std::vector<std::string> sessionBlacklist() const { return read(&Values::sessionBlacklist); }
  std::string sttModel() const { return read(&Values::sttModel); }
  bool useFocusedContext() const { return read(&Values::useFocusedContext); }
  bool muteSystemAudioWhileRecording() const { return read(&Values::muteSystemAudioWhileRecording); }
  std::string translationTarget() const { return read(&Values::translationTarget); }
  bool mcpEnabled() const { return read(&Values::mcpEnabled); }
  bool mcpAllowControl() const { return read(&Values::mcpAllowControl); }
  bool useScreenTerms() const { return read(&Values::useScreenTerms); }
  std::vector<Snippet> snippets() const { return read(&Values::snippets); }
  bool showsTextWhileSpeaking() const { return read(&Values::showsTextWhileSpeaking); }
  bool vocabularySync() const { return read(&Values::vocabularySync); }
  bool nightlyReview() const { return read(&Values::nightlyReview); }
  bool sttBackupEnabled() const override { return read(&Values::sttBackupEnabled); }
  std::string cloudflareAccount() const override { return read(&Values::cloudflareAccount); }
  std::string sttAPIKey() const override { return read(&Values::sttAPIKey); }
  std::string llmAPIKey() const override { return read(&Values::llmAPIKey); }
  std::string cloudflareToken() const override { return read(&Values::cloudflareToken); }

  // Setters of the document-backed settings: each saves the document.
  void setSttEngineType(STTEngineType value);
  void setSttEndpoint(std::string value);
  void setSelectedLanguage(std::string value);
  void setDictationOutputMode(DictationOutputMode value);  // also keeps "llmPolishMode" in step
  void setAutoSend(bool value);
  void setSendKey(SendKeyType value);
  void setAutoSendDelay(double value);
  void setLlmEnabled(bool value);
  void setLlmBaseURL(std::string value);
  void setLlmModel(std::string value);
  void setSessionLoggingEnabled(bool value);
  void setSessionRetentionDays(std::int64_t value);
  void setSessionBlacklist(std::vector<std::string> value);  // then purges knowledge of excluded apps
  void setSttModel(std::string value);
  void setUseFocusedContext(bool value);
  void setMuteSystemAudioWhileRecording(bool value);
  void setTranslationTarget(std::string value);
  void setMcpEnabled(bool value);  // then applies the MCP server setting
  void setMcpAllowControl(bool value);
  void setUseScreenTerms(bool value);
  void setSnippets(std::vector<Snippet> value);
  void setShowsTextWhileSpeaking(bool value);
  void setVocabularySync(bool value);  // then reschedules vocabulary sync
  void setNightlyReview(bool value);
  void setSttBackupEnabled(bool value);
  void setCloudflareAccount(std::string value);

  // Key setters write the SecureStore (an empty value removes the item); the
  // published value takes the new key either way, and the result says
  // whether the store accepted the write.
  bool setSttAPIKey(std::string value);
  bool setLlmAPIKey(std::string value);

  bool isConfigured() const;
  bool isLLMConfigured() const;
  bool shouldLog(const std::optional<std::string>& bundleID) const;

  // The key of any account: the Cloudflare token for its account (present,
  // maybe empty), else the SecureStore's item (nullopt when missing).
  std::optional<std::string> storedKey(const std::string& account) const;
  // Stores a key under any account (the Cloudflare account through its
  // published token). False when the store refused the write.
  bool setStoredKey(const std::string& value, const std::string& account);

  // Connects a Cloudflare account from a Worker address, text holding an
  // account id, or text kept as typed; re-points the speech endpoint and the
  // cleanup base URL where they follow Cloudflare, and drops the token of a
  // different previous account. False when dropping that token failed.
  bool connectCloudflare(const std::string& account);
  // Stores the Cloudflare token (empty removes it) and hands it to the
  // speech and cleanup keys that follow Cloudflare. False when any key write
  // failed.
  bool setCloudflareToken(const std::string& token);
  // The Cloudflare token ("" when absent).
  std::string cloudflareKey() const;

  // Switches speech recognition to `preset` (its Cloudflare addresses built
  // from the connected account) and the cleanup too, unless the cleanup is a
  // built-in provider chosen apart from the current speech preset. The
  // preset's own key becomes the active key of every side it switched; a
  // preset without a stored key empties them, so an earlier service's key
  // never reaches the new host. A custom server's key is kept under its own
  // account first. False when a key write failed.
  bool apply(const ServicePreset& preset);
  // Speech recognition on this computer; the server fields stay as they are.
  void useOnDevice();
  // Speech on a custom server. Coming from a preset, its address and model
  // are emptied and the custom server's kept key comes back. False when a
  // key write failed.
  bool useCustomServer();

  // Encodes the document and stores it. False when it could not be encoded
  // or written (logged).
  bool save();

 private:
  template <class T>
  T read(T Values::*field) const {
    std::lock_guard lock(mutex_);
    return (*values_).*field;
  }
  // Applies `change` to the values (and the document), saves the document
  // when asked, and publishes the new values.
  void update(const std::function<void(Values&, SayloomSettings&)>& change, bool saveDocument);
  bool setKey(std::string Values::*field, const std::string& account, std::string value);
  // The published token alone, written to its account.
  bool assignCloudflareToken(std::string value);
  bool writeDocument(const std::optional<Bytes>& bytes);
  void load();
  void adoptSpeechKeyForPreset();

  mutable std::mutex mutex_;  // guards values_ and settings_
  std::mutex writeMutex_;     // keeps document writes in the order of the changes
  std::shared_ptr<const Values> values_;
  SayloomSettings settings_;
  Observable<std::shared_ptr<const Values>> changes_;
};

}  // namespace sayloom
