/*
 * Backs the speech-recognition and cleanup pages and their Cloudflare block. Rows, labels and
 * hints are recomputed from AppSettings on each call, and user actions become settings writes. Key
 * writes go through noteKeyWrite, which keeps one failure flag per slot and reports only when a
 * flag flips. Actions that change a service or provider ask the consent prompter about the
 * endpoints now in settings. Tests run through ConnectionTests::start with life_ as owner. Speech
 * errors come from a NotificationCenter observer on the main queue, which the destructor removes.
 */
#include "settings/EngineTabModel.h"

#include <utility>

#include "core/AIConsentPrompter.h"
#include "core/AIConsentRequests.h"
#include "core/AppSettings.h"
#include "core/CloudflareAddresses.h"
#include "core/DateLabels.h"
#include "core/LLMProvider.h"
#include "core/ServiceHosts.h"
#include "core/TextPicker.h"
#include "platform/desktop/UrlOpener.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Log.h"
#include "platform/text/Text.h"
#include "platform/text/Url.h"

namespace sayloom {
namespace {

std::string trimmed(const std::string& text) { return Text::trimmingWhitespaceAndNewlines(text); }

std::optional<ServicePreset> presetOfSpeech(const AppSettings& settings) {
  // On-device recognition never matches a preset; only a cloud endpoint can.
  if (settings.sttEngineType() != STTEngineType::cloud) return std::nullopt;
  return ServicePreset::matching(settings.sttEndpoint());
}

}  // namespace

EngineTabModel::Services EngineTabModel::sharedServices() {
  return Services{AIConsentPrompter::shared(),
                  [](CloudflareSetupSession::Completion completion) {
                    CloudflareSetupSession::shared().run(std::move(completion));
                  },
                  Clock::shared(), UrlOpener::shared()};
}

EngineTabModel::EngineTabModel(Part part, AppSettings& settings, Services services)
    : part_(part), settings_(settings), services_(std::move(services)) {
  // The observer captures this, so it must be removed before the model goes away, which the
  // destructor does.
  errors_ = NotificationCenter::shared().addObserver(
      speechErrorNotification, &MainQueue::shared(),
      [this](const NotificationCenter::Notification& notification) { noteSpeechError(notification); });
}

EngineTabModel::~EngineTabModel() { errors_.remove(); }

void EngineTabModel::changed() {
  if (onChange_) onChange_();
}

void EngineTabModel::clearTestResults() {
  sttTestResult_.reset();
  llmTestResult_.reset();
}

void EngineTabModel::askConsent() {
  services_.prompter.ask(AIConsent::requestsToAsk(AIConsent::consentEndpoints(settings_)));
}

void EngineTabModel::noteKeyWrite(KeySlot slot, bool ok) {
  bool& failed = keyFailed_[static_cast<int>(slot)];
  // Nothing is reported when the flag already matches. For example, failed=false with ok=true
  // returns here.
  if (failed == !ok) return;
  failed = !ok;
  changed();
}

bool EngineTabModel::keyWriteFailed(KeySlot slot) const { return keyFailed_[static_cast<int>(slot)]; }

std::string EngineTabModel::keyWriteFailedText() {
  return L("The keyring refused this key; it is not saved.", "钥匙串没有收下这把密钥，尚未保存。");
}

void EngineTabModel::openURL(const std::string& url) {
  // Without an opener the call does nothing.
  if (services_.urlOpener) services_.urlOpener->open(url);
}

// ---- Speech Recognition page ----

GroupLabel EngineTabModel::whoListensLabel() { return {L("Who listens", "谁来倾听"), "waveform"}; }

std::optional<ServicePreset> EngineTabModel::currentSpeechPreset() const { return presetOfSpeech(settings_); }

std::vector<EngineTabModel::EngineRow> EngineTabModel::engineRows() const {
  // On-device comes first, then one row per preset, then Custom. On-device is selected when not
  // cloud; Custom is selected when cloud with no matching preset.
  auto current = currentSpeechPreset();
  bool cloud = settings_.sttEngineType() == STTEngineType::cloud;
  std::vector<EngineRow> rows;
  rows.push_back({RowKind::onDevice, "", L("On this computer (free)", "本机倾听（免费）"),
                  L("Recognized on this computer. Works offline; nothing leaves it.",
                    "分文不取，离线亦可，声音不离这台电脑"),
                  !cloud, false});
  for (const auto& preset : ServicePreset::all()) {
    bool selected = current && current->id == preset.id;
    // The flag after `selected` is set only on the selected Cloudflare row.
    rows.push_back({RowKind::preset, preset.id, preset.name, preset.note, selected,
                    selected && preset.id == ServicePreset::cloudflare().id});
  }
  rows.push_back({RowKind::custom, "", L("Custom", "自备服务"),
                  L("Any OpenAI-compatible speech server.", "任意 OpenAI 兼容的识别地址"), cloud && !current, false});
  return rows;
}

std::optional<EngineTabModel::KeyField> EngineTabModel::presetKeyField() const {
  auto preset = currentSpeechPreset();
  // No field for presets without a key, or for Cloudflare, whose token is typed in the Cloudflare
  // block.
  if (!preset || !preset->needsKey() || preset->id == ServicePreset::cloudflare().id) return std::nullopt;
  return KeyField{apiKeyLabel, "Paste your " + preset->name + " key", {L("Get a key", "去取密钥"), *preset->keyURL}};
}

std::string EngineTabModel::introText() {
  return L("This computer's own recognition is free and private. For better accuracy with mixed Chinese and English, "
           "set up Cloudflare's free Whisper on your own account in one step (free account, no card; about 3.5 h of "
           "speech a day, never billed). Recordings and text go to a service only once you allow it.",
           "本机识别分文不取，也最私密。中英相杂说得多，可一步开通 Cloudflare 的免费 Whisper："
           "用你自己的免费账户，不绑卡，每日约三个半小时，用尽不扣费。唯有你点头，声音和文字才会出门。");
}

std::string EngineTabModel::sendKeysTitle() { return L("Send keys to iPhone…", "把密钥交给 iPhone…"); }

bool EngineTabModel::showsServerGroup() const { return settings_.sttEngineType() == STTEngineType::cloud; }

GroupLabel EngineTabModel::serverGroupLabel() const {
  if (currentSpeechPreset()) return {L("Connection", "连接"), "cloud"};
  return {L("Custom Server", "自备的识别服务"), "cloud"};
}

// Address fields appear only for a cloud endpoint that matches no preset.
bool EngineTabModel::showsServerFields() const { return showsServerGroup() && !currentSpeechPreset(); }

std::string EngineTabModel::modelsNote() {
  return "Cloudflare's speech models: whisper-large-v3-turbo (the Cloudflare choice above: Chinese, English and both "
         "mixed); whisper (older, weaker on Chinese); nova-3 (fast, but English and European languages only — no "
         "Chinese).";
}

bool EngineTabModel::showsBackupSection() const {
  auto current = currentSpeechPreset();
  // The Cloudflare backup is hidden when Cloudflare is itself the speech service.
  return showsServerGroup() && !(current && current->id == ServicePreset::cloudflare().id);
}

std::string EngineTabModel::backupToggleTitle() {
  return L("When the server is slow or down, ask Cloudflare too (free)", "云端迟迟不答，请 Cloudflare 接手（免费）");
}

bool EngineTabModel::backupNeedsSetup() const {
  return settings_.sttBackupEnabled() && !settings_.cloudflareBackup();
}

std::string EngineTabModel::backupCaption() const {
  // The caption is empty while the backup is off. It names the missing setup while Cloudflare
  // isn't configured.
  if (!settings_.sttBackupEnabled()) return {};
  if (!settings_.cloudflareBackup())
    return "Needs Cloudflare set up: in one step, or with an account ID and a Workers AI token.";
  return "If the server hasn't answered after a few seconds, or fails, the recording also goes to Cloudflare's "
         "Whisper; whichever answers first is used. Only then — a fast server never uses the free quota.";
}

std::optional<EngineTabModel::LastError> EngineTabModel::lastErrorRow() const {
  // A row needs both the message and its date.
  if (!lastSTTError_ || !lastSTTErrorDate_) return std::nullopt;
  return LastError{*lastSTTError_, agoLabel(*lastSTTErrorDate_)};
}

std::string EngineTabModel::testButtonTitle() { return L("Test Connection", "试连一次"); }

// Disabled during a test and while the endpoint is empty.
bool EngineTabModel::speechTestEnabled() const { return !sttIsTesting_ && !settings_.sttEndpoint().empty(); }

bool EngineTabModel::languageModelTestEnabled() const { return !llmIsTesting_ && settings_.isLLMConfigured(); }

void EngineTabModel::useOnDevice() {
  settings_.useOnDevice();
  clearTestResults();
  changed();
}

void EngineTabModel::selectSpeechPreset(const ServicePreset& preset) {
  settings_.apply(preset);
  askConsent();
  clearTestResults();
  changed();
}

void EngineTabModel::useCustomServer() {
  // This must be read before the switch, because afterwards the endpoint no longer matches a
  // preset. The key result is recorded only when leaving a preset.
  const bool fromPreset = currentSpeechPreset().has_value();
  const bool ok = settings_.useCustomServer();
  if (fromPreset) noteKeyWrite(KeySlot::speech, ok);
  clearTestResults();
  changed();
}

void EngineTabModel::setSpeechKey(const std::string& text) {
  std::string value = trimmed(text);
  bool ok = settings_.setSttAPIKey(value);
  if (auto preset = currentSpeechPreset()) {
    // Each write runs before `&& ok`, so an earlier failure doesn't skip later writes. The cleanup
    // key is also set when cleanup uses this same service.
    if (preset->matchesLLMBaseURL(settings_.llmBaseURL())) ok = settings_.setLlmAPIKey(value) && ok;
    // The key is also saved under the preset's own account.
    if (preset->needsKey()) ok = settings_.setStoredKey(value, ServicePreset::keyAccount(preset->id)) && ok;
  }
  noteKeyWrite(KeySlot::speech, ok);
}

void EngineTabModel::setSttEndpoint(const std::string& text) { settings_.setSttEndpoint(text); }

void EngineTabModel::setSttAPIKey(const std::string& text) {
  // Unlike setSpeechKey, the custom key is stored untrimmed.
  noteKeyWrite(KeySlot::speech, settings_.setSttAPIKey(text));
}

void EngineTabModel::setSttModel(const std::string& text) { settings_.setSttModel(text); }

void EngineTabModel::setSttBackupEnabled(bool on) { settings_.setSttBackupEnabled(on); }

void EngineTabModel::showKeyTransfer() {
  showsKeyTransfer_ = true;
  changed();
}

void EngineTabModel::keyTransferClosed() {
  showsKeyTransfer_ = false;
  changed();
}

void EngineTabModel::noteSpeechError(const NotificationCenter::Notification& notification) {
  const auto& info = notification.userInfo;
  // Notifications without a string "message" are ignored.
  if (!info.is_object()) return;
  auto message = info.find("message");
  if (message == info.end() || !message->is_string()) return;
  lastSTTError_ = message->get<std::string>();
  lastSTTErrorDate_ = services_.clock.now();
  changed();
}

void EngineTabModel::runSpeechTest() {
  // Only one speech test at a time. A second press while testing does nothing.
  if (sttIsTesting_) return;
  sttIsTesting_ = true;
  sttTestResult_.reset();
  changed();
  // Endpoint and key are copied on the main thread; the worker sees only these copies.
  auto values = settings_.snapshot();
  std::string endpoint = values->sttEndpoint;
  std::string key = values->sttAPIKey;
  Duration timeout = services_.speechProbeTimeout;
  ConnectionTests::start([endpoint, key, timeout] { return ConnectionTests::testSpeechServer(endpoint, key, timeout); },
                         life_, [this](Verdict verdict) {
                           sttTestResult_ = std::move(verdict);
                           sttIsTesting_ = false;
                           changed();
                         });
}

// ---- Cloudflare block ----

EngineTabModel::CloudflareBlock EngineTabModel::cloudflareBlock() const {
  CloudflareBlock block;
  // The connected text shows the worker URL's host, or the whole normalized string when it won't
  // parse. Otherwise the block offers setup fields instead.
  if (auto worker = normalizedWorkerURL(settings_.cloudflareAccount())) {
    auto url = Url::parse(*worker);
    std::string host = url && url->host ? *url->host : *worker;
    block.connectedText = L("Cloudflare connected: ", "Cloudflare 已接通：") + host;
    return block;
  }
  block.setupButton = L("Set up Cloudflare in one step…", "一步开通…");
  block.noAccountHint = L("No Cloudflare account? Create one on the sign-in page: free, no card.",
                          "还没有 Cloudflare 账户？登录页上就能注册，免费，不用绑卡。");
  block.disclosureTitle = L("I have an account ID and a token", "已有账户 ID 和令牌");
  return block;
}

void EngineTabModel::runCloudflareSetup() {
  // With no setup runner, nothing happens.
  if (!services_.runCloudflareSetup) return;
  // Raw pointers are captured instead of this, so the completion never touches the model.
  AppSettings* settings = &settings_;
  AIConsentPrompter* prompter = &services_.prompter;
  // The settings and the prompter outlive any page; the result applies even
  // when the page that asked is gone.
  services_.runCloudflareSetup([settings, prompter](std::optional<CloudflareSetupSession::Connection> connection) {
    // A nullopt connection leaves the settings untouched.
    if (!connection) return;
    settings->connectCloudflare(connection->worker);
    settings->setCloudflareToken(connection->key);
    settings->apply(ServicePreset::cloudflare());
    prompter->ask(AIConsent::requestsToAsk(AIConsent::consentEndpoints(*settings)));
  });
}

void EngineTabModel::connectCloudflare(const std::string& typed) {
  // This and the token share the Cloudflare failure slot, so the last write decides the flag.
  noteKeyWrite(KeySlot::cloudflare, settings_.connectCloudflare(typed));
}

void EngineTabModel::setCloudflareToken(const std::string& text) {
  noteKeyWrite(KeySlot::cloudflare, settings_.setCloudflareToken(trimmed(text)));
}

EngineTabModel::Link EngineTabModel::cloudflareTokenLink() const {
  // An empty URL when the Cloudflare preset has no key URL.
  return {getTokenText, ServicePreset::cloudflare().keyURL.value_or(std::string())};
}

// ---- Cleanup page ----

GroupLabel EngineTabModel::cleanupLabel() { return {L("Cleanup", "润色"), "sparkles"}; }

std::string EngineTabModel::cleanupSwitchTitle() { return L("Clean up the text", "删繁就简，理顺语句"); }

std::string EngineTabModel::writtenByLabel() { return L("Written by", "执笔"); }

std::optional<std::string> EngineTabModel::serviceButton() const {
  auto preset = currentSpeechPreset();
  if (!preset) return std::nullopt;
  std::string label = L("The service's", "识别服务自带");
  // The check mark shows when cleanup already points at this service's LLM address.
  if (preset->matchesLLMBaseURL(settings_.llmBaseURL())) label = "✓ " + label;
  return label;
}

std::vector<EngineTabModel::ProviderButton> EngineTabModel::providerButtons() const {
  auto chosen = LLMProvider::provider(settings_.llmBaseURL());
  std::vector<ProviderButton> out;
  for (const auto& provider : LLMProvider::all()) {
    bool isChosen = chosen && chosen->id == provider.id;
    out.push_back({provider.id, (isChosen ? "✓ " : "") + provider.name, isChosen});
  }
  return out;
}

EngineTabModel::Hint EngineTabModel::hint() const {
  auto chosen = LLMProvider::provider(settings_.llmBaseURL());
  // An unknown base URL gets the generic text hint.
  if (!chosen) return {HintKind::text, anyServerText, ""};
  if (chosen->id == LLMProvider::cloudflare().id) {
    auto preset = currentSpeechPreset();
    // No hint when Cloudflare serves both speech and cleanup. Cloudflare cleanup alone gets the
    // setup hint instead.
    if (preset && preset->id == ServicePreset::cloudflare().id) return {};
    return {HintKind::cloudflareSetup, "", ""};
  }
  return {HintKind::link, "Get a " + chosen->name + " key", chosen->keyURL};
}

EngineTabModel::ModelRow EngineTabModel::modelRow() const {
  auto chosen = LLMProvider::provider(settings_.llmBaseURL());
  // Unknown provider: a free model field. A provider with fewer than two models gets a default
  // row.
  if (!chosen) return {ModelRowKind::field, {}, {}, std::nullopt};
  if (chosen->models.size() < 2) return {};
  ModelRow row{ModelRowKind::picker, {}, {}, std::nullopt};
  std::string model = settings_.llmModel();
  for (std::size_t i = 0; i < chosen->models.size(); ++i) {
    row.labels.push_back(chosen->models[i].name);
    row.ids.push_back(chosen->models[i].id);
    // selected stays nullopt when the stored model isn't in the provider's list.
    if (chosen->models[i].id == model) row.selected = i;
  }
  return row;
}

std::string EngineTabModel::baseURLPlaceholder() { return "https://" + std::string(ServiceHosts::openAIAPI) + "/v1"; }

void EngineTabModel::setLlmEnabled(bool on) { settings_.setLlmEnabled(on); }

void EngineTabModel::useServiceCleanup() {
  auto preset = currentSpeechPreset();
  if (!preset) return;
  // The preset's cleanup URL is completed with the stored Cloudflare account.
  ServicePreset completed = preset->withCloudflareAccount(settings_.cloudflareAccount());
  settings_.setLlmBaseURL(completed.llmBaseURL);
  settings_.setLlmModel(completed.llmModel);
  // The speech key is reused as the cleanup key.
  noteKeyWrite(KeySlot::cleanup, settings_.setLlmAPIKey(settings_.sttAPIKey()));
  askConsent();
  llmTestResult_.reset();
  changed();
}

void EngineTabModel::selectCleanupProvider(const std::string& providerID) {
  const LLMProvider* provider = nullptr;
  // With duplicate ids the last match wins. An unknown id changes nothing.
  for (const auto& p : LLMProvider::all()) {
    if (p.id == providerID) provider = &p;
  }
  if (!provider) return;
  settings_.setLlmEnabled(true);
  // Cloudflare's URL is built from the stored account; other providers use their fixed base URL.
  std::string baseURL = provider->id == LLMProvider::cloudflare().id
                            ? ServicePreset::cloudflare().withCloudflareAccount(settings_.cloudflareAccount()).llmBaseURL
                            : provider->baseURL;
  settings_.setLlmBaseURL(baseURL);
  settings_.setLlmModel(provider->model);
  // This restores the key saved for this provider earlier. With none saved, the cleanup key
  // becomes "".
  std::string key = settings_.storedKey(provider->keyAccount()).value_or(std::string());
  noteKeyWrite(KeySlot::cleanup, settings_.setLlmAPIKey(key));
  askConsent();
  llmTestResult_.reset();
  changed();
}

void EngineTabModel::setLlmBaseURL(const std::string& text) { settings_.setLlmBaseURL(text); }

void EngineTabModel::setCleanupKey(const std::string& text) {
  bool ok = settings_.setLlmAPIKey(text);
  // Saving under the provider's account is what lets selectCleanupProvider restore this key later.
  if (auto provider = LLMProvider::provider(settings_.llmBaseURL()))
    ok = settings_.setStoredKey(text, provider->keyAccount()) && ok;
  noteKeyWrite(KeySlot::cleanup, ok);
}

void EngineTabModel::setLlmModel(const std::string& text) { settings_.setLlmModel(text); }

void EngineTabModel::runLanguageModelTest() {
  if (llmIsTesting_) return;
  // A pending question means the user answers first and presses again.
  if (services_.prompter.ask(AIConsent::requestsToAsk(AIConsent::consentEndpoints(settings_)))) return;
  llmIsTesting_ = true;
  llmTestResult_.reset();
  changed();
  // The whole snapshot goes to the worker, so later edits don't affect a running test.
  auto snapshot = settings_.snapshot();
  std::string model = snapshot->llmModel;
  Duration timeout = services_.languageModelTimeout;
  ConnectionTests::start(
      [snapshot, model, timeout] { return ConnectionTests::testLanguageModel(snapshot, model, timeout); }, life_,
      [this](Verdict verdict) {
        llmTestResult_ = std::move(verdict);
        llmIsTesting_ = false;
        changed();
      });
}

}  // namespace sayloom
