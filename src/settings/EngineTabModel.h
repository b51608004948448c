#pragma once
// What the two engine pages show and do, without the widgets: the Speech
// Recognition page (who listens, a preset's key, an own server, the
// Cloudflare backup, the last recognition error), the Cleanup page (the
// cleanup switch, its provider, address, key and model), the Cloudflare setup
// block both pages show, and the connection tests.
//
// Everything is read from AppSettings at each call and every action writes
// straight into it; the model itself keeps only the view state (test
// verdicts, the last error, a refused key write), announced through
// onChange. Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/CloudflareSetupSession.h"
#include "core/ServicePreset.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/NotificationCenter.h"
#include "settings/ConnectionTests.h"
#include "settings/PageContent.h"

namespace sayloom {

class AIConsentPrompter;
class AppSettings;
class UrlOpener;

class EngineTabModel {
 public:
  enum class Part { speech, cleanup };
  using Verdict = ConnectionTests::Verdict;
  using SetupRunner = std::function<void(CloudflareSetupSession::Completion)>;

  static constexpr const char* speechErrorNotification = "Sayloom.STTError";

  struct Services {
    AIConsentPrompter& prompter;
    SetupRunner runCloudflareSetup;  // the app passes CloudflareSetupSession::shared().run
    Clock& clock;
    std::shared_ptr<UrlOpener> urlOpener;
    Duration speechProbeTimeout = ConnectionTests::speechTimeout;
    Duration languageModelTimeout = ConnectionTests::languageModelTimeout;
  };
  // The process-wide prompter, setup session, clock and opener.
  static Services sharedServices();

  enum class RowKind { onDevice, preset, custom };
  struct EngineRow {
    RowKind kind = RowKind::onDevice;
    std::string presetID;  // for a preset row
    std::string title;
    std::string description;
    bool selected = false;
    bool showsCloudflareSetup = false;  // the block sits right under this row
  };
  struct Link {
    std::string text;
    std::string url;
    bool operator==(const Link&) const = default;
  };
  struct KeyField {
    std::string label;
    std::string placeholder;
    Link link;
  };
  struct LastError {
    std::string message;
    std::string age;
  };

  // The Cloudflare block: the connected text, or the button, hint and fields.
  struct CloudflareBlock {
    std::optional<std::string> connectedText;
    std::string setupButton;
    std::string noAccountHint;
    std::string disclosureTitle;
  };
  static constexpr const char* accountLabel = "Account ID";
  static constexpr const char* accountPlaceholder = "From the Cloudflare dashboard's sidebar";
  static constexpr const char* tokenLabel = "Token";
  static constexpr const char* tokenPlaceholder = "A token with the Workers AI permission";
  static constexpr const char* getTokenText = "Get a token";

  struct ProviderButton {
    std::string id;
    std::string label;  // "✓ " in front when chosen
    bool chosen = false;
  };
  enum class HintKind { none, cloudflareSetup, link, text };
  struct Hint {
    HintKind kind = HintKind::none;
    std::string text;
    std::string url;
  };
  enum class ModelRowKind { none, field, picker };
  struct ModelRow {
    ModelRowKind kind = ModelRowKind::none;
    std::vector<std::string> labels;  // picker segments
    std::vector<std::string> ids;
    std::optional<std::size_t> selected;
  };

  EngineTabModel(Part part, AppSettings& settings, Services services);
  ~EngineTabModel();
  EngineTabModel(const EngineTabModel&) = delete;
  EngineTabModel& operator=(const EngineTabModel&) = delete;

  Part part() const { return part_; }
  AppSettings& settings() const { return settings_; }
  // Runs after every change of the view state (not of the settings: subscribe to those).
  void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

  // ---- view state ----
  const std::optional<Verdict>& sttTestResult() const { return sttTestResult_; }
  bool sttIsTesting() const { return sttIsTesting_; }
  const std::optional<Verdict>& llmTestResult() const { return llmTestResult_; }
  bool llmIsTesting() const { return llmIsTesting_; }
  bool showsKeyTransfer() const { return showsKeyTransfer_; }
  const std::optional<std::string>& lastSTTError() const { return lastSTTError_; }
  const std::optional<TimePoint>& lastSTTErrorDate() const { return lastSTTErrorDate_; }

  // ---- Speech Recognition page ----
  static GroupLabel whoListensLabel();
  std::optional<ServicePreset> currentSpeechPreset() const;
  std::vector<EngineRow> engineRows() const;
  std::optional<KeyField> presetKeyField() const;
  static std::string introText();
  static std::string sendKeysTitle();

  bool showsServerGroup() const;
  GroupLabel serverGroupLabel() const;
  bool showsServerFields() const;
  static constexpr const char* endpointLabel = "Endpoint";
  static constexpr const char* endpointPlaceholder = "https://stt.example.com/v1/audio/transcriptions";
  static constexpr const char* apiKeyLabel = "API Key";
  static constexpr const char* serverKeyPlaceholder = "Optional — leave empty if endpoint injects auth";
  static constexpr const char* modelLabel = "Model";
  static constexpr const char* serverModelPlaceholder = "Optional — e.g. whisper-1";
  static std::string modelsNote();

  bool showsBackupSection() const;
  static std::string backupToggleTitle();
  // While the backup is on: whether it still needs Cloudflare set up (the
  // block shows above the caption).
  bool backupNeedsSetup() const;
  // Empty while the backup is off.
  std::string backupCaption() const;
  std::optional<LastError> lastErrorRow() const;

  static std::string testButtonTitle();
  bool speechTestEnabled() const;
  bool languageModelTestEnabled() const;

  void useOnDevice();
  void selectSpeechPreset(const ServicePreset& preset);
  void useCustomServer();
  void setSpeechKey(const std::string& text);  // trims, then stores
  void setSttEndpoint(const std::string& text);
  void setSttAPIKey(const std::string& text);
  void setSttModel(const std::string& text);
  void setSttBackupEnabled(bool on);
  void showKeyTransfer();
  void keyTransferClosed();
  void noteSpeechError(const NotificationCenter::Notification& notification);
  void runSpeechTest();

  // ---- Cloudflare block ----
  CloudflareBlock cloudflareBlock() const;
  void runCloudflareSetup();
  void connectCloudflare(const std::string& typed);  // as typed, untrimmed
  void setCloudflareToken(const std::string& text);  // trims, then stores
  Link cloudflareTokenLink() const;

  // ---- Cleanup page ----
  static GroupLabel cleanupLabel();
  static std::string cleanupSwitchTitle();
  static std::string writtenByLabel();
  // Absent unless speech runs on a built-in preset.
  std::optional<std::string> serviceButton() const;
  std::vector<ProviderButton> providerButtons() const;
  Hint hint() const;
  ModelRow modelRow() const;
  static constexpr const char* baseURLLabel = "API Base URL";
  static std::string baseURLPlaceholder();
  static constexpr const char* cleanupKeyPlaceholder = "Optional";
  static constexpr const char* cleanupModelPlaceholder = "gpt-4o-mini";
  static constexpr const char* anyServerText = "Or any OpenAI-compatible server below.";

  void setLlmEnabled(bool on);
  void useServiceCleanup();
  void selectCleanupProvider(const std::string& providerID);
  void setLlmBaseURL(const std::string& text);
  void setCleanupKey(const std::string& text);
  void setLlmModel(const std::string& text);
  void runLanguageModelTest();

  // ---- refused key writes ----
  enum class KeySlot { speech, cleanup, cloudflare };
  bool keyWriteFailed(KeySlot slot) const;
  static std::string keyWriteFailedText();

  void openURL(const std::string& url);

 private:
  void changed();
  void clearTestResults();
  void askConsent();
  void noteKeyWrite(KeySlot slot, bool ok);

  Part part_;
  AppSettings& settings_;
  Services services_;
  std::function<void()> onChange_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);  // results of tests arrive only while it lives
  NotificationCenter::Observer errors_;

  std::optional<Verdict> sttTestResult_;
  bool sttIsTesting_ = false;
  std::optional<Verdict> llmTestResult_;
  bool llmIsTesting_ = false;
  bool showsKeyTransfer_ = false;
  std::optional<std::string> lastSTTError_;
  std::optional<TimePoint> lastSTTErrorDate_;
  bool keyFailed_[3] = {false, false, false};
};

}  // namespace sayloom
