/*
 * Holds the application settings in two forms: the SayloomSettings document, stored as encoded
 * bytes under documentKey in the standard defaults, and an immutable Values object shared through
 * shared_ptr and published to subscribers. load() runs once at construction. It copies settings
 * from the earlier domain, decodes the document, folds in old one-key-per-setting values, derives
 * Values, reads API keys from the SecureStore, then writes the document back and moves plain-text
 * keys. Setters go through update(), which changes both forms under mutex_, publishes, and writes.
 * writeMutex_ makes document writes follow the order of changes. API keys live only in Values and
 * the SecureStore, never in the document.
 */
#include "core/AppSettings.h"

#include "core/AppFamily.h"
#include "core/CloudflareAddresses.h"
#include "core/LLMProvider.h"
#include "core/ServicePreset.h"
#include "core/SettingsHooks.h"
#include "core/UnreadableDefaults.h"
#include "platform/store/Defaults.h"
#include "platform/dispatch/GlobalQueue.h"
#include "platform/text/Json.h"
#include "platform/dispatch/Log.h"
#include "platform/store/SecureStore.h"

namespace sayloom {
namespace {

const Logger& log() {
  static const Logger logger("AppSettings");
  return logger;
}

std::mutex sharedMutex;
// Never destroyed at exit: queues still draining then (the history store's
// among them) read settings, and must not find them gone.
std::unique_ptr<AppSettings>& sharedSettings = *new std::unique_ptr<AppSettings>;

// An account text reduced to its connected form: a Worker address or an account id.
std::optional<std::string> reducedAccount(std::string_view text) {
  if (auto worker = normalizedWorkerURL(text)) return worker;
  return cloudflareAccountID(text);
}

// Whether speech currently uses the Cloudflare preset; only then do account and token changes
// reach the speech endpoint and key.
bool followsCloudflareSpeech(const AppSettings& settings) {
  if (settings.sttEngineType() != STTEngineType::cloud) return false;
  auto preset = ServicePreset::matching(settings.sttEndpoint());
  return preset && preset->id == ServicePreset::cloudflare().id;
}

// The same test for the cleanup model, by its base URL.
bool followsCloudflareCleanup(const AppSettings& settings) {
  auto provider = LLMProvider::provider(settings.llmBaseURL());
  return provider && *provider == LLMProvider::cloudflare();
}

}  // namespace

// --- values ---

bool AppSettings::Values::isConfigured() const {
  // The apple engine needs no endpoint; any other engine needs a non-empty endpoint.
  return sttEngineType == STTEngineType::apple || !sttEndpoint.empty();
}

bool AppSettings::Values::isLLMConfigured() const { return llmEnabled && !llmBaseURL.empty(); }

// The exclusion list matches by application family. An absent bundle identifier is in no list, so
// it is logged whenever logging is on.
bool AppSettings::Values::shouldLog(const std::optional<std::string>& bundleID) const {
  if (!sessionLoggingEnabled) return false;
  return !appFamilyListContains(sessionBlacklist, bundleID);
}

// --- shared instance ---

std::string AppSettings::cloudflareTokenAccount() { return ServicePreset::keyAccount(ServicePreset::cloudflare().id); }

// Pairs of language code and the name shown for it.
const std::vector<std::pair<std::string, std::string>>& AppSettings::languages() {
  static const std::vector<std::pair<std::string, std::string>> list{
      {"mixed", "中英混合"}, {"zh", "简体中文"}, {"en", "English"}, {"ja", "日本語"}, {"ko", "한국어"},
  };
  return list;
}

// Construction, and with it all of load(), runs while sharedMutex is held.
AppSettings& AppSettings::shared() {
  std::lock_guard lock(sharedMutex);
  if (!sharedSettings) sharedSettings = std::make_unique<AppSettings>();
  return *sharedSettings;
}

void AppSettings::resetSharedForTesting() {
  std::lock_guard lock(sharedMutex);
  sharedSettings.reset();
}

AppSettings::AppSettings() : values_(std::make_shared<const Values>()), changes_(values_) { load(); }

// The snapshot holds the shared pointer, so its values stay valid and unchanged after later setter
// calls.
AppSettings::Snapshot AppSettings::snapshot() const {
  std::lock_guard lock(mutex_);
  return Snapshot(values_);
}

Observable<std::shared_ptr<const AppSettings::Values>>::Subscription AppSettings::subscribe(
    std::function<void(const Snapshot&)> observer) {
  return changes_.subscribe(
      [observer = std::move(observer)](const std::shared_ptr<const Values>& values) { observer(Snapshot(values)); });
}

// --- load ---

void AppSettings::load() {
  Defaults& defaults = Defaults::standard();

  // 1. Settings of the earlier defaults domain.
  if (!defaults.contains(documentKey)) {
    // Runs only while the new domain has no document, so the copy happens once and never
    // overwrites newer settings.
    for (auto& [key, value] : Defaults::legacy().dictionaryRepresentation()) defaults.set(key, std::move(value));
  }

  // 2. The document.
  SayloomSettings doc;
  // A document that has llmPolishMode but no dictationOutputMode gets polish mode in step 4.
  DictationOutputMode derivedMode = DictationOutputMode::smart;
  if (defaults.contains(documentKey)) {
    try {
      auto data = defaults.getData(documentKey);
      if (!data) throw DecodingError(documentKey, "not a data value");
      doc = SayloomSettings::decode(*data);
      if (doc.llmPolishMode) derivedMode = DictationOutputMode::polish;
    } catch (const std::exception& e) {
      // Start from the defaults as before, but keep the bytes that step 10 overwrites.
      log().error("Settings document unreadable ({}); starting from the defaults", priv(e.what()));
      keepUnreadableDefaultsValue(documentKey);
      // Decoding may have failed partway, so any partly filled document is discarded.
      doc = SayloomSettings();
    }
  }

  // 3. One key per setting, from earlier versions; read once.
  if (!defaults.getBool(consolidatedFlag).value_or(false)) {
    if (auto raw = defaults.getString("sttEngineType")) {
      if (auto engine = fromString<STTEngineType>(*raw)) doc.sttEngineType = *engine;
    }
    if (auto raw = defaults.getString("sendKey")) {
      if (auto key = fromString<SendKeyType>(*raw)) doc.sendKey = *key;
    }
    if (auto v = defaults.getString("sttEndpoint")) doc.sttEndpoint = *v;
    if (auto v = defaults.getString("selectedLanguage")) doc.selectedLanguage = *v;
    if (auto v = defaults.getString("llmBaseURL")) doc.llmBaseURL = *v;
    if (auto v = defaults.getString("llmModel")) doc.llmModel = *v;
    // A key that is present but holds no bool, double or integer becomes false or 0, not the
    // document's value.
    if (defaults.contains("autoSend")) doc.autoSend = defaults.getBool("autoSend").value_or(false);
    if (defaults.contains("llmEnabled")) doc.llmEnabled = defaults.getBool("llmEnabled").value_or(false);
    if (defaults.contains("sessionLoggingEnabled"))
      doc.sessionLoggingEnabled = defaults.getBool("sessionLoggingEnabled").value_or(false);
    if (defaults.contains("autoSendDelay")) doc.autoSendDelay = defaults.getDouble("autoSendDelay").value_or(0);
    if (defaults.contains("sessionRetentionDays"))
      doc.sessionRetentionDays = defaults.getInteger("sessionRetentionDays").value_or(0);
    if (auto v = defaults.getStringList("sessionBlacklist")) doc.sessionBlacklist = *v;
    defaults.setBool(consolidatedFlag, true);
  }

  // 4. The output mode and its mirror.
  DictationOutputMode mode = doc.dictationOutputMode.value_or(derivedMode);
  doc.dictationOutputMode = mode;
  doc.llmPolishMode = mode == DictationOutputMode::polish;

  // 5-6. The document and the published values; an absent optional key
  // takes the default that Values holds.
  Values v;
  v.sttEngineType = doc.sttEngineType;
  v.sttEndpoint = doc.sttEndpoint;
  v.selectedLanguage = doc.selectedLanguage;
  v.dictationOutputMode = mode;
  v.autoSend = doc.autoSend;
  v.sendKey = doc.sendKey;
  v.autoSendDelay = doc.autoSendDelay;
  v.llmEnabled = doc.llmEnabled;
  v.llmBaseURL = doc.llmBaseURL;
  v.llmModel = doc.llmModel;
  v.sessionLoggingEnabled = doc.sessionLoggingEnabled;
  v.sessionRetentionDays = doc.sessionRetentionDays;
  v.sessionBlacklist = doc.sessionBlacklist;
  v.sttModel = doc.sttModel;
  // An optional field absent from the document keeps the default that a fresh Values holds.
  v.useFocusedContext = doc.useFocusedContext.value_or(v.useFocusedContext);
  v.muteSystemAudioWhileRecording = doc.muteSystemAudioWhileRecording.value_or(v.muteSystemAudioWhileRecording);
  v.translationTarget = doc.translationTarget.value_or(v.translationTarget);
  v.mcpEnabled = doc.mcpEnabled.value_or(v.mcpEnabled);
  v.mcpAllowControl = doc.mcpAllowControl.value_or(v.mcpAllowControl);
  v.useScreenTerms = doc.useScreenTerms.value_or(v.useScreenTerms);
  v.snippets = doc.snippets.value_or(v.snippets);
  v.showsTextWhileSpeaking = doc.showsTextWhileSpeaking.value_or(v.showsTextWhileSpeaking);
  v.nightlyReview = doc.nightlyReview.value_or(v.nightlyReview);
  v.sttBackupEnabled = doc.sttBackup.value_or(v.sttBackupEnabled);
  // Without a stored account, an account id is read out of the speech endpoint, or left empty.
  v.cloudflareAccount = doc.cloudflareAccount ? *doc.cloudflareAccount
                                              : cloudflareAccountID(doc.sttEndpoint).value_or(std::string());
  // A missing SecureStore item reads as an empty key.
  v.sttAPIKey = SecureStore::get(sttKeyAccount).value_or(std::string());
  v.llmAPIKey = SecureStore::get(llmKeyAccount).value_or(std::string());
  v.cloudflareToken = SecureStore::get(cloudflareTokenAccount()).value_or(std::string());

  // 7. Vocabulary synchronisation is switched on once.
  if (!defaults.getBool(vocabularySyncFlag).value_or(false)) {
    defaults.setBool(vocabularySyncFlag, true);
    doc.vocabularySync = true;
    if (auto bytes = doc.encode()) defaults.setData(documentKey, *bytes);
  }
  v.vocabularySync = doc.vocabularySync.value_or(v.vocabularySync);

  {
    std::lock_guard lock(mutex_);
    settings_ = std::move(doc);
    values_ = std::make_shared<const Values>(std::move(v));
  }

  // 8-9. From here on the setters are live.
  adoptSpeechKeyForPreset();

  // 10.
  save();

  // 11. Keys kept in plain defaults by earlier versions move to the SecureStore.
  if (!defaults.getBool(keysMigratedFlag).value_or(false)) {
    bool allMoved = true;
    Defaults& earlier = Defaults::legacy();
    // Each SecureStore account is paired with the Values field that holds its key.
    for (auto [account, field] : {std::pair{sttKeyAccount, &Values::sttAPIKey},
                                  std::pair{llmKeyAccount, &Values::llmAPIKey}}) {
      auto plain = defaults.getString(account);
      // A plain key moves only when the secure copy is empty. When a secure key already exists,
      // the plain copy is just removed below.
      if (plain && !plain->empty() && read(field).empty()) {
        if (!setKey(field, account, *plain)) {
          // The plain copy is the only one: keep it and try again next start.
          log().error("Could not move the {} key to the secure store; will retry", pub(account));
          allMoved = false;
          continue;
        }
        log().notice("Moved the {} key to the secure store", pub(account));
      }
      // A failed removal leaves the flag unset, so the whole step runs again on the next start.
      if (!defaults.remove(account)) allMoved = false;
      // Step 1 copied it from the earlier domain, whose file still holds it
      // in the clear. A different value there is not ours to drop.
      auto earlierCopy = earlier.getString(account);
      // The earlier domain's copy is removed only when it is empty, equals the plain copy, or
      // equals the key now in use.
      if (earlierCopy && (earlierCopy->empty() || earlierCopy == plain || *earlierCopy == read(field)) &&
          !earlier.remove(account))
        allMoved = false;
    }
    if (allMoved) defaults.setBool(keysMigratedFlag, true);
  }
}

// Copies the speech key into the preset's own key account when the preset needs a key, the cleanup
// base URL belongs to the same preset, and that account holds no key yet. For the Cloudflare
// account, storedKey and setStoredKey go through the token in Values.
void AppSettings::adoptSpeechKeyForPreset() {
  if (sttEngineType() != STTEngineType::cloud) return;
  auto preset = ServicePreset::matching(sttEndpoint());
  if (!preset || !preset->needsKey()) return;
  std::string key = sttAPIKey();
  if (key.empty() || !preset->matchesLLMBaseURL(llmBaseURL())) return;
  std::string account = ServicePreset::keyAccount(preset->id);
  if (!storedKey(account).value_or(std::string()).empty()) return;
  // An item that exists but cannot be read now is not overwritten.
  if (!SecureStore::isMissing(account)) return;
  setStoredKey(key, account);
}

// --- saving and changing ---

bool AppSettings::writeDocument(const std::optional<Bytes>& bytes) {
  if (!bytes) {
    log().error("Settings could not be encoded; nothing written");
    return false;
  }
  if (!Defaults::standard().setData(documentKey, *bytes)) {
    log().error("Settings could not be written");
    return false;
  }
  return true;
}

// Holding writeMutex_ keeps this write from interleaving with the encode-and-write in update().
bool AppSettings::save() {
  std::lock_guard writing(writeMutex_);
  std::optional<Bytes> bytes;
  {
    std::lock_guard lock(mutex_);
    bytes = settings_.encode();
  }
  return writeDocument(bytes);
}

// Copy-on-write: a new Values is built from the current one, so existing snapshots never see the
// change. Subscribers are notified after mutex_ is released and before the document is written, so
// they see the change even if the write fails.
void AppSettings::update(const std::function<void(Values&, SayloomSettings&)>& change, bool saveDocument) {
  std::lock_guard writing(writeMutex_);
  std::shared_ptr<const Values> published;
  std::optional<Bytes> bytes;
  {
    std::lock_guard lock(mutex_);
    auto next = std::make_shared<Values>(*values_);
    change(*next, settings_);
    values_ = next;
    published = std::move(next);
    if (saveDocument) bytes = settings_.encode();
  }
  changes_.set(std::move(published));
  if (saveDocument) writeDocument(bytes);
}

// The lambda runs synchronously inside update(). value is copied into Values first and only then
// moved into the document.
#define SAYLOOM_DOCUMENT_SETTER(Setter, Type, field, docField)                      \
  void AppSettings::Setter(Type value) {                                            \
    update(                                                                         \
        [&](Values& v, SayloomSettings& doc) {                                      \
          v.field = value;                                                          \
          doc.docField = std::move(value);                                          \
        },                                                                          \
        true);                                                                      \
  }

SAYLOOM_DOCUMENT_SETTER(setSttEngineType, STTEngineType, sttEngineType, sttEngineType)
SAYLOOM_DOCUMENT_SETTER(setSttEndpoint, std::string, sttEndpoint, sttEndpoint)
SAYLOOM_DOCUMENT_SETTER(setSelectedLanguage, std::string, selectedLanguage, selectedLanguage)
SAYLOOM_DOCUMENT_SETTER(setAutoSend, bool, autoSend, autoSend)
SAYLOOM_DOCUMENT_SETTER(setSendKey, SendKeyType, sendKey, sendKey)
SAYLOOM_DOCUMENT_SETTER(setAutoSendDelay, double, autoSendDelay, autoSendDelay)
SAYLOOM_DOCUMENT_SETTER(setLlmEnabled, bool, llmEnabled, llmEnabled)
SAYLOOM_DOCUMENT_SETTER(setLlmBaseURL, std::string, llmBaseURL, llmBaseURL)
SAYLOOM_DOCUMENT_SETTER(setLlmModel, std::string, llmModel, llmModel)
SAYLOOM_DOCUMENT_SETTER(setSessionLoggingEnabled, bool, sessionLoggingEnabled, sessionLoggingEnabled)
SAYLOOM_DOCUMENT_SETTER(setSessionRetentionDays, std::int64_t, sessionRetentionDays, sessionRetentionDays)
SAYLOOM_DOCUMENT_SETTER(setSttModel, std::string, sttModel, sttModel)
SAYLOOM_DOCUMENT_SETTER(setUseFocusedContext, bool, useFocusedContext, useFocusedContext)
SAYLOOM_DOCUMENT_SETTER(setMuteSystemAudioWhileRecording, bool, muteSystemAudioWhileRecording,
                        muteSystemAudioWhileRecording)
SAYLOOM_DOCUMENT_SETTER(setTranslationTarget, std::string, translationTarget, translationTarget)
SAYLOOM_DOCUMENT_SETTER(setMcpAllowControl, bool, mcpAllowControl, mcpAllowControl)
SAYLOOM_DOCUMENT_SETTER(setUseScreenTerms, bool, useScreenTerms, useScreenTerms)
SAYLOOM_DOCUMENT_SETTER(setSnippets, std::vector<Snippet>, snippets, snippets)
SAYLOOM_DOCUMENT_SETTER(setShowsTextWhileSpeaking, bool, showsTextWhileSpeaking, showsTextWhileSpeaking)
SAYLOOM_DOCUMENT_SETTER(setNightlyReview, bool, nightlyReview, nightlyReview)
SAYLOOM_DOCUMENT_SETTER(setSttBackupEnabled, bool, sttBackupEnabled, sttBackup)
SAYLOOM_DOCUMENT_SETTER(setCloudflareAccount, std::string, cloudflareAccount, cloudflareAccount)

#undef SAYLOOM_DOCUMENT_SETTER

void AppSettings::setDictationOutputMode(DictationOutputMode value) {
  // llmPolishMode is kept equal to polish mode here as well as in load step 4.
  update(
      [&](Values& v, SayloomSettings& doc) {
        v.dictationOutputMode = value;
        doc.dictationOutputMode = value;
        doc.llmPolishMode = value == DictationOutputMode::polish;
      },
      true);
}

void AppSettings::setSessionBlacklist(std::vector<std::string> value) {
  update(
      [&](Values& v, SayloomSettings& doc) {
        v.sessionBlacklist = value;
        doc.sessionBlacklist = std::move(value);
      },
      true);
  // Queued after update() returns, so the purge reads the new exclusion list.
  GlobalQueue::batch().async([] { SettingsHooks::knowledgeKeeperPurgeExcludedApps(); });
}

void AppSettings::setMcpEnabled(bool value) {
  update(
      [&](Values& v, SayloomSettings& doc) {
        v.mcpEnabled = value;
        doc.mcpEnabled = value;
      },
      true);
  // Called after the new value is published, so the hook reads the new value.
  SettingsHooks::mcpServerApplySettings();
}

void AppSettings::setVocabularySync(bool value) {
  update(
      [&](Values& v, SayloomSettings& doc) {
        v.vocabularySync = value;
        doc.vocabularySync = value;
      },
      true);
  SettingsHooks::vocabularySyncerReschedule();
}

// Keys are never written to the document (saveDocument is false). Values take the new key even
// when the SecureStore write fails; the result reports only that write.
bool AppSettings::setKey(std::string Values::*field, const std::string& account, std::string value) {
  update([&](Values& v, SayloomSettings&) { v.*field = value; }, false);
  return SecureStore::set(account, value);
}

bool AppSettings::setSttAPIKey(std::string value) { return setKey(&Values::sttAPIKey, sttKeyAccount, std::move(value)); }

bool AppSettings::setLlmAPIKey(std::string value) { return setKey(&Values::llmAPIKey, llmKeyAccount, std::move(value)); }

bool AppSettings::assignCloudflareToken(std::string value) {
  return setKey(&Values::cloudflareToken, cloudflareTokenAccount(), std::move(value));
}

// --- derived values and keys ---

bool AppSettings::isConfigured() const { return snapshot()->isConfigured(); }
bool AppSettings::isLLMConfigured() const { return snapshot()->isLLMConfigured(); }
bool AppSettings::shouldLog(const std::optional<std::string>& bundleID) const { return snapshot()->shouldLog(bundleID); }

// The Cloudflare token is served from Values, loaded at start. Other accounts are read from the
// SecureStore on each call.
std::optional<std::string> AppSettings::storedKey(const std::string& account) const {
  if (account == cloudflareTokenAccount()) return cloudflareToken();
  return SecureStore::get(account);
}

bool AppSettings::setStoredKey(const std::string& value, const std::string& account) {
  if (account == cloudflareTokenAccount()) return assignCloudflareToken(value);
  return SecureStore::set(account, value);
}

std::string AppSettings::cloudflareKey() const { return storedKey(cloudflareTokenAccount()).value_or(std::string()); }

// --- Cloudflare ---

bool AppSettings::connectCloudflare(const std::string& account) {
  // Taken before the account changes, so the old and new reduced forms can be compared.
  auto previous = reducedAccount(cloudflareAccount());
  setCloudflareAccount(reducedAccount(account).value_or(account));
  std::string stored = cloudflareAccount();
  auto current = reducedAccount(stored);
  // Text that reduces to neither form is stored as typed, and the endpoints and token are left
  // alone.
  if (!current) return true;  // kept as typed; nothing follows from it yet
  bool ok = true;
  // A token belongs to its account: a different account never keeps it.
  if (previous && *previous != *current) ok = setCloudflareToken("");
  // For example, switching from account "a1" to "b2" clears the token above, then points whichever
  // of speech and cleanup follows Cloudflare at b2's preset addresses.
  ServicePreset preset = ServicePreset::cloudflare().withCloudflareAccount(stored);
  if (followsCloudflareSpeech(*this)) setSttEndpoint(preset.sttEndpoint);
  if (followsCloudflareCleanup(*this)) setLlmBaseURL(preset.llmBaseURL);
  return ok;
}

// Each write is made before ok is combined, so a failed write makes the result false without
// skipping the writes after it.
bool AppSettings::setCloudflareToken(const std::string& token) {
  bool ok = setStoredKey(token, cloudflareTokenAccount());
  if (followsCloudflareSpeech(*this)) ok = setSttAPIKey(token) && ok;
  if (followsCloudflareCleanup(*this)) ok = setLlmAPIKey(token) && ok;
  return ok;
}

}  // namespace sayloom
