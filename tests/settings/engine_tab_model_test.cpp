// The engine pages' model on fakes (keys in memory, a fake clock, a consent
// prompter and setup runner of the test's own): what the Speech page shows in
// each engine state, what its buttons and key field write, the last error,
// the Cleanup page's providers, hints and models, the Cloudflare block, the
// one-step setup, and the language-model test against a local chat server.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/AIConsentPrompter.h"
#include "core/LLMProvider.h"
#include "platform/dispatch/NotificationCenter.h"
#include "settings/EngineTabModel.h"
#include "support/ChatCompletionsServer.h"
#include "support/SettingsFixture.h"
#include "support/platform/FakeClock.h"
#include "support/platform/FakeUrlOpener.h"

namespace sayloom {
namespace {

using namespace std::chrono_literals;
using Model = EngineTabModel;

// Both account IDs are 32 lower-case hex digits, the length at which connectCloudflare stores an
// account.
const std::string kAccount = "0123456789abcdef0123456789abcdef";
const std::string kOtherAccount = "fedcba9876543210fedcba9876543210";
// A Worker address is accepted wherever an account ID goes, and its host then names the
// connection.
const std::string kWorker = "https://sayloom-ai.someone.workers.dev";

// Every page is built on an AppSettings in English, the shared fake clock, a real consent prompter
// and a fake URL opener. The Cloudflare setup runner only stores its completion, so a test can
// finish the setup later by calling it.
class EngineTabModelTest : public test::SettingsFixture {
 protected:
  EngineTabModelTest() { language("en"); }

  // Each call emplaces a fresh model, destroying the one before it; the model then reads the same
  // settings object that the tests change directly.
  Model& page(Model::Part part = Model::Part::speech) {
    Model::Services services{prompter, [this](CloudflareSetupSession::Completion c) { setup.push_back(std::move(c)); },
                             Clock::shared(), opener};
    model.emplace(part, settings, services);
    return *model;
  }
  void onServer(const std::string& endpoint) {
    settings.setSttEngineType(STTEngineType::cloud);
    settings.setSttEndpoint(endpoint);
  }
  // Returns the id of the checked engine row: the preset id, "custom" or "device". Returns nullopt
  // if no row is checked, and fails the test if more than one is.
  std::optional<std::string> selectedRow() {
    std::optional<std::string> out;
    int count = 0;
    for (const auto& row : model->engineRows()) {
      if (!row.selected) continue;
      ++count;
      out = row.kind == Model::RowKind::preset ? row.presetID : row.kind == Model::RowKind::custom ? "custom" : "device";
    }
    EXPECT_LE(count, 1) << "more than one row carries the check mark";
    return out;
  }
  // Runs the main loop until done holds or 15 seconds pass, and returns whether done became true.
  bool waitFor(const std::function<bool()>& done) { return main->runUntil(done, 15s); }

  test::ScopedFakeClock clock;
  AppSettings settings;
  AIConsentPrompter prompter;
  std::shared_ptr<FakeUrlOpener> opener = std::make_shared<FakeUrlOpener>();
  // Completions handed to the setup runner, in order; nothing happens until a test calls one.
  std::vector<CloudflareSetupSession::Completion> setup;
  // Optional, so a test can destroy the page with reset and rebuild it with another Part.
  std::optional<Model> model;
};

TEST_F(EngineTabModelTest, SpeechPageShowsWhatEachEngineStateCalls) {
  struct Case {
    const char* name;
    STTEngineType engine;
    std::string endpoint;
    std::string checked;
    std::optional<std::string> groupTitle;  // none: no server group
    // fields: the custom server's fields; keyField: a preset's own key field; backup: the backup
    // section; cloudflareUnderRow: some row shows the Cloudflare setup.
    bool fields, keyField, backup, cloudflareUnderRow;
  };
  std::string cloudflare = ServicePreset::cloudflare().withCloudflareAccount(kAccount).sttEndpoint;
  std::string worker = ServicePreset::cloudflare().withCloudflareAccount(kWorker).sttEndpoint;
  std::vector<Case> cases{
      {"device, preset address kept", STTEngineType::apple, ServicePreset::groq().sttEndpoint, "device", {}, false,
       false, false, false},
      {"own server", STTEngineType::cloud, "https://stt.mine.test/v1/audio/transcriptions", "custom", "Custom Server",
       true, false, true, false},
      {"keyed preset", STTEngineType::cloud, ServicePreset::groq().sttEndpoint, "groq", "Connection", false, true, true,
       false},
      {"preset without key", STTEngineType::cloud, ServicePreset::tailnet().sttEndpoint, "tailnet", "Connection", false,
       false, true, false},
      {"Cloudflare account", STTEngineType::cloud, cloudflare, "cloudflare", "Connection", false, false, false, true},
      {"Cloudflare Worker", STTEngineType::cloud, worker, "cloudflare", "Connection", false, false, false, true},
  };
  // Built once, then settings are changed under it, so every answer below must come from the
  // current settings and not from values cached at construction.
  page();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings.setSttEngineType(c.engine);
    settings.setSttEndpoint(c.endpoint);
    EXPECT_EQ(selectedRow(), c.checked);
    EXPECT_EQ(model->showsServerGroup(), c.groupTitle.has_value());
    if (c.groupTitle) {
      // A present title also fixes the label's second value to "cloud" in every such case.
      EXPECT_EQ(model->serverGroupLabel(), (GroupLabel{*c.groupTitle, "cloud"}));
    }
    EXPECT_EQ(model->showsServerFields(), c.fields);
    EXPECT_EQ(model->presetKeyField().has_value(), c.keyField);
    EXPECT_EQ(model->showsBackupSection(), c.backup);
    bool under = false;
    for (const auto& row : model->engineRows()) under = under || row.showsCloudflareSetup;
    EXPECT_EQ(under, c.cloudflareUnderRow);
  }
  // Switching back to Groq shows its key field, with Groq's own placeholder and key link.
  settings.setSttEndpoint(ServicePreset::groq().sttEndpoint);
  auto key = model->presetKeyField();
  ASSERT_TRUE(key);
  EXPECT_EQ(key->placeholder, "Paste your Groq (free tier) key");
  EXPECT_EQ(key->link.url, *ServicePreset::groq().keyURL);
}

// From a preset, Custom empties the endpoint, model and active key, and deletes the stored
// sttAPIKey, but the preset's own presetKey.groq stays. From an own server, Custom changes
// nothing. From the device with a preset's address still stored, Custom selects that preset.
TEST_F(EngineTabModelTest, CustomEmptiesAPresetsFieldsButKeepsItsKeyAndLeavesAnOwnServerAlone) {
  page();
  settings.setStoredKey("gsk-groq", ServicePreset::keyAccount("groq"));
  model->selectSpeechPreset(ServicePreset::groq());
  ASSERT_EQ(settings.sttAPIKey(), "gsk-groq");
  ASSERT_EQ(keys->stored("sttAPIKey"), "gsk-groq");

  model->useCustomServer();
  EXPECT_EQ(selectedRow(), "custom");
  EXPECT_EQ(settings.sttEndpoint(), "");
  EXPECT_EQ(settings.sttModel(), "");
  EXPECT_EQ(settings.sttAPIKey(), "");
  EXPECT_FALSE(keys->stored("sttAPIKey"));
  EXPECT_EQ(keys->stored("presetKey.groq"), "gsk-groq");

  // Entered through the model, so this address and key belong to the custom server.
  model->setSttEndpoint("https://stt.mine.test/v1/audio/transcriptions");
  model->setSttAPIKey("mine");
  model->useCustomServer();
  EXPECT_EQ(settings.sttEndpoint(), "https://stt.mine.test/v1/audio/transcriptions");
  EXPECT_EQ(settings.sttAPIKey(), "mine");

  // From the device with a preset's address still stored, that preset is selected.
  settings.setSttEndpoint(ServicePreset::groq().sttEndpoint);
  model->useOnDevice();
  EXPECT_EQ(selectedRow(), "device");
  model->useCustomServer();
  EXPECT_EQ(selectedRow(), "groq");
  EXPECT_EQ(settings.sttEndpoint(), ServicePreset::groq().sttEndpoint);
}

// The custom server's key is kept under customSttKeyAccount while presets are in use, including
// one with no key of its own, and Custom restores it as the active key.
TEST_F(EngineTabModelTest, ACustomServersKeySurvivesPresetsAndComesBackWithCustom) {
  page();
  onServer("https://stt.mine.test/v1/audio/transcriptions");
  model->setSttAPIKey("mine");
  settings.setStoredKey("gsk-groq", ServicePreset::keyAccount("groq"));

  // A preset with a key of its own, then one whose key was never entered.
  for (const ServicePreset* preset : {&ServicePreset::groq(), &ServicePreset::openAI()}) {
    SCOPED_TRACE(preset->id);
    model->selectSpeechPreset(*preset);
    EXPECT_NE(settings.sttAPIKey(), "mine");
    EXPECT_EQ(keys->stored(AppSettings::customSttKeyAccount), "mine");
  }
  model->useCustomServer();
  EXPECT_EQ(selectedRow(), "custom");
  EXPECT_EQ(settings.sttEndpoint(), "");
  EXPECT_EQ(settings.sttAPIKey(), "mine");
  EXPECT_EQ(keys->stored("sttAPIKey"), "mine");
  EXPECT_EQ(keys->stored("presetKey.groq"), "gsk-groq");
  EXPECT_FALSE(model->keyWriteFailed(Model::KeySlot::speech));
}

// A typed preset key is trimmed and written to sttAPIKey and presetKey.<id>. It is written to
// llmAPIKey only while cleanup follows the preset, which an empty LLM base URL means. An empty key
// removes exactly those same entries.
TEST_F(EngineTabModelTest, PresetKeyLandsTrimmedInExactlyItsAccountsAndEmptyRemovesThem) {
  struct Case {
    const char* name;
    bool cleanupIsPresets;
  };
  for (const Case& c : {Case{"cleanup follows the preset", true}, Case{"cleanup on Claude", false}}) {
    SCOPED_TRACE(c.name);
    // Reset at the start of each case, since the first case removes llmAPIKey.
    keys->put("llmAPIKey", "claude-key");
    settings.setLlmBaseURL(c.cleanupIsPresets ? "" : LLMProvider::claude().baseURL);
    page();
    model->selectSpeechPreset(ServicePreset::groq());
    if (!c.cleanupIsPresets) settings.setLlmAPIKey("claude-key");
    model->setSpeechKey("  gsk-typed\n");
    EXPECT_EQ(keys->stored("sttAPIKey"), "gsk-typed");
    EXPECT_EQ(keys->stored("presetKey.groq"), "gsk-typed");
    EXPECT_EQ(keys->stored("llmAPIKey"), c.cleanupIsPresets ? "gsk-typed" : "claude-key");
    EXPECT_EQ(settings.sttAPIKey(), "gsk-typed");

    model->setSpeechKey("");
    EXPECT_FALSE(keys->stored("sttAPIKey"));
    EXPECT_FALSE(keys->stored("presetKey.groq"));
    // With cleanup on Claude, its own key is neither overwritten nor removed.
    EXPECT_EQ(keys->stored("llmAPIKey").has_value(), !c.cleanupIsPresets);
  }
}

// A failed key write is flagged only for its own slot (speech, cleanup or cloudflare), and the
// flag clears on the next successful write to that slot.
TEST_F(EngineTabModelTest, ARefusedKeyWriteIsShownUntilAWriteSucceeds) {
  page();
  model->selectSpeechPreset(ServicePreset::groq());
  keys->failAccount("presetKey.groq");
  model->setSpeechKey("gsk-1");
  EXPECT_TRUE(model->keyWriteFailed(Model::KeySlot::speech));
  EXPECT_FALSE(model->keyWriteFailed(Model::KeySlot::cleanup));
  keys->clearFailure("presetKey.groq");
  model->setSpeechKey("gsk-12");
  EXPECT_FALSE(model->keyWriteFailed(Model::KeySlot::speech));

  model.reset();
  page(Model::Part::cleanup);
  model->selectCleanupProvider("deepseek");
  keys->failAccount("llmKey.deepseek");
  model->setCleanupKey("sk-1");
  EXPECT_TRUE(model->keyWriteFailed(Model::KeySlot::cleanup));
  // With the whole key store unavailable, the Cloudflare token write fails too.
  keys->setUnavailable(true);
  model->setCloudflareToken("tok");
  EXPECT_TRUE(model->keyWriteFailed(Model::KeySlot::cloudflare));
  EXPECT_FALSE(Model::keyWriteFailedText().empty());
}

// Only notices whose "message" is a string replace the last error; an empty object, a number, or
// another field is ignored. The second failure came at 60 and the clock is now at 360, so its age
// of 300 reads "5m ago".
TEST_F(EngineTabModelTest, LastErrorShowsTheNewestMessageAndItsAgeAndIgnoresNoticesWithoutOne) {
  page();
  auto post = [&](nlohmann::json info) {
    NotificationCenter::shared().post(Model::speechErrorNotification, std::move(info));
    // Runs the main loop so the posted notice reaches the model before the next step.
    main->runUntilIdle();
  };
  post({{"message", "first failure"}});
  clock->advance(Duration(60));
  post({{"message", "second failure"}});
  clock->advance(Duration(300));
  post(nlohmann::json::object());
  post({{"message", 42}});
  post({{"other", "x"}});
  auto row = model->lastErrorRow();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->message, "second failure");
  EXPECT_EQ(row->age, "5m ago");
}

// With no base URL the page shows a text hint, a free model field, and a disabled test. Choosing a
// provider sets its address and default model, marks its button, shows a key link and a model
// picker, and asks consent for the provider's host.
TEST_F(EngineTabModelTest, CleanupProvidersSetAddressModelKeyAndAskConsent) {
  page(Model::Part::cleanup);
  settings.setLlmEnabled(true);
  settings.setLlmBaseURL("");
  EXPECT_EQ(model->hint().kind, Model::HintKind::text);
  EXPECT_EQ(model->modelRow().kind, Model::ModelRowKind::field);
  EXPECT_FALSE(model->languageModelTestEnabled());

  model->selectCleanupProvider("anthropic");
  EXPECT_EQ(settings.llmBaseURL(), LLMProvider::claude().baseURL);
  EXPECT_EQ(settings.llmModel(), LLMProvider::claude().model);
  auto buttons = model->providerButtons();
  ASSERT_EQ(buttons.size(), 4u);
  // The chosen provider's label gets the "✓ " prefix; the others stay plain.
  EXPECT_EQ(buttons[1].label, "✓ Claude");
  EXPECT_EQ(buttons[2].label, "DeepSeek");
  auto hint = model->hint();
  EXPECT_EQ(hint.kind, Model::HintKind::link);
  EXPECT_EQ(hint.text, "Get a Claude key");
  auto row = model->modelRow();
  EXPECT_EQ(row.kind, Model::ModelRowKind::picker);
  EXPECT_EQ(row.ids.size(), LLMProvider::claude().models.size());
  EXPECT_EQ(row.selected, 0u);
  ASSERT_TRUE(prompter.current());
  EXPECT_EQ(prompter.current()->provider.host, "api.anthropic.com");

  settings.setLlmModel("claude-unknown");
  // A model that is not in the provider's list leaves the picker with no selection instead of
  // falling back to index 0.
  EXPECT_EQ(model->modelRow().selected, std::nullopt);

  // Per-provider key memory.
  model->selectCleanupProvider("deepseek");
  // DeepSeek shows no model row at all.
  EXPECT_EQ(model->modelRow().kind, Model::ModelRowKind::none);
  model->setCleanupKey("sk-deep");
  model->selectCleanupProvider("anthropic");
  // Claude has no remembered key, so switching removes the active key instead of carrying
  // DeepSeek's across.
  EXPECT_EQ(settings.llmAPIKey(), "");
  EXPECT_FALSE(keys->stored("llmAPIKey"));
  model->selectCleanupProvider("deepseek");
  EXPECT_EQ(settings.llmAPIKey(), "sk-deep");

  // A hand-edited address chooses no provider and keeps the model.
  model->setLlmBaseURL(LLMProvider::deepSeek().baseURL + "/extra");
  for (const auto& b : model->providerButtons()) EXPECT_FALSE(b.chosen) << b.label;
  EXPECT_EQ(model->modelRow().kind, Model::ModelRowKind::field);
  EXPECT_EQ(settings.llmModel(), LLMProvider::deepSeek().model);
  model->setCleanupKey("hand");
  EXPECT_EQ(keys->stored("llmKey.deepseek"), "sk-deep");
}

// The service button appears only while speech uses a preset. Using it copies the preset's LLM
// address and model and the speech key into cleanup, marks the button, and asks consent for the
// preset's host.
TEST_F(EngineTabModelTest, TheServicesCleanupFollowsTheSpeechPreset) {
  page(Model::Part::cleanup);
  EXPECT_FALSE(model->serviceButton()) << "speech on the device";
  onServer("https://stt.mine.test/v1/audio/transcriptions");
  EXPECT_FALSE(model->serviceButton()) << "an own speech server";

  settings.setLlmBaseURL(LLMProvider::claude().baseURL);
  onServer(ServicePreset::groq().sttEndpoint);
  settings.setSttAPIKey("gsk-speech");
  EXPECT_EQ(model->serviceButton(), "The service's");
  model->useServiceCleanup();
  EXPECT_EQ(settings.llmBaseURL(), ServicePreset::groq().llmBaseURL);
  EXPECT_EQ(settings.llmModel(), ServicePreset::groq().llmModel);
  EXPECT_EQ(keys->stored("llmAPIKey"), "gsk-speech");
  EXPECT_EQ(model->serviceButton(), "✓ The service's");
  ASSERT_TRUE(prompter.current());
  EXPECT_EQ(prompter.current()->provider.host, "api.groq.com");
}

// Cloudflare cleanup shows the setup hint, and its key field writes the Cloudflare token. Once
// speech uses Cloudflare with the same account, the hint disappears.
TEST_F(EngineTabModelTest, CloudflareCleanupShowsTheBlockUnlessSpeechIsCloudflareAndItsKeyIsTheToken) {
  page(Model::Part::cleanup);
  settings.connectCloudflare(kAccount);
  model->selectCleanupProvider("cloudflare");
  EXPECT_EQ(settings.llmBaseURL(), ServicePreset::cloudflare().withCloudflareAccount(kAccount).llmBaseURL);
  EXPECT_EQ(model->hint().kind, Model::HintKind::cloudflareSetup);
  model->setCleanupKey("cf-token");
  EXPECT_EQ(settings.cloudflareToken(), "cf-token");
  EXPECT_EQ(keys->stored("presetKey.cloudflare"), "cf-token");

  onServer(ServicePreset::cloudflare().withCloudflareAccount(kAccount).sttEndpoint);
  EXPECT_EQ(model->hint().kind, Model::HintKind::none);
}

// The account field echoes partial input unchanged; a full 32 digits is stored lower-cased. A
// plain account shows no connected text, while a Worker address shows its host with the trailing
// slash dropped.
TEST_F(EngineTabModelTest, CloudflareBlockFollowsTheAccountAndItsFieldsWrite) {
  page();
  EXPECT_FALSE(model->cloudflareBlock().connectedText);
  EXPECT_EQ(model->cloudflareBlock().setupButton, "Set up Cloudflare in one step…");

  // Upper case is echoed until the 32nd digit, then stored lower-cased.
  std::string upper = "0123456789ABCDEF0123456789ABCDEF";
  model->connectCloudflare(upper.substr(0, 31));
  EXPECT_EQ(settings.cloudflareAccount(), upper.substr(0, 31));
  model->connectCloudflare(upper);
  EXPECT_EQ(settings.cloudflareAccount(), kAccount);
  EXPECT_FALSE(model->cloudflareBlock().connectedText);

  model->setCloudflareToken("  cf-token \n");
  EXPECT_EQ(keys->stored("presetKey.cloudflare"), "cf-token");
  // Retyping one digit of the same account keeps the token; another account drops it.
  model->connectCloudflare(kAccount.substr(0, 31));
  model->connectCloudflare(kAccount);
  EXPECT_EQ(settings.cloudflareToken(), "cf-token");
  // A different account clears the token.
  model->connectCloudflare(kOtherAccount);
  EXPECT_EQ(settings.cloudflareToken(), "");
  model->setCloudflareToken("again");
  model->setCloudflareToken("");
  EXPECT_FALSE(keys->stored("presetKey.cloudflare"));

  model->connectCloudflare(kWorker + "/");
  EXPECT_EQ(model->cloudflareBlock().connectedText, "Cloudflare connected: sayloom-ai.someone.workers.dev");

  // The token link opens the Cloudflare preset's key URL through the fake opener.
  model->openURL(model->cloudflareTokenLink().url);
  EXPECT_EQ(opener->opened(), std::vector<std::string>{*ServicePreset::cloudflare().keyURL});
}

// The backup needs setup only once it is enabled, and stays so until both a Cloudflare account and
// a token are set; the caption changes along with it.
TEST_F(EngineTabModelTest, BackupAsksForCloudflareUntilAccountAndTokenAreSet) {
  page();
  onServer("https://stt.mine.test/v1/audio/transcriptions");
  EXPECT_FALSE(model->backupNeedsSetup());
  EXPECT_EQ(model->backupCaption(), "");
  model->setSttBackupEnabled(true);
  EXPECT_TRUE(model->backupNeedsSetup());
  EXPECT_TRUE(model->backupCaption().starts_with("Needs Cloudflare set up"));
  model->connectCloudflare(kAccount);
  model->setCloudflareToken("cf-token");
  EXPECT_FALSE(model->backupNeedsSetup());
  EXPECT_TRUE(model->backupCaption().starts_with("If the server hasn't answered"));
}

// A completion with nothing in it leaves every setting untouched and asks no consent. A connection
// stores the account before the token, selects the Cloudflare preset with the token as the speech
// key, hides the backup section, and asks consent for the Worker's host.
TEST_F(EngineTabModelTest, OneStepSetupConnectsTokenPresetThenConsentAndNothingChangesNothing) {
  page();
  settings.connectCloudflare(kOtherAccount);
  settings.setCloudflareToken("old-token");
  onServer("https://stt.mine.test/v1/audio/transcriptions");
  settings.setSttBackupEnabled(true);

  model->runCloudflareSetup();
  ASSERT_EQ(setup.size(), 1u);
  auto before = settings.snapshot().values();
  setup[0](std::nullopt);
  EXPECT_EQ(settings.snapshot().values(), before);
  EXPECT_FALSE(prompter.current());

  model->runCloudflareSetup();
  ASSERT_EQ(setup.size(), 2u);
  std::string token(40, 'k');
  setup[1](CloudflareSetupSession::Connection{kWorker, token});
  EXPECT_EQ(settings.cloudflareAccount(), kWorker);
  // The order matters, because an account change clears the token, as the previous test shows.
  EXPECT_EQ(settings.cloudflareToken(), token) << "the token came after the account";
  EXPECT_EQ(selectedRow(), "cloudflare");
  EXPECT_EQ(settings.sttEndpoint(), ServicePreset::cloudflare().withCloudflareAccount(kWorker).sttEndpoint);
  EXPECT_EQ(settings.sttAPIKey(), token);
  EXPECT_FALSE(model->showsBackupSection());
  ASSERT_TRUE(prompter.current());
  EXPECT_EQ(prompter.current()->provider.host, "sayloom-ai.someone.workers.dev");
}

// The first run only raises the consent question and starts nothing. After a yes, the test runs
// and disables the button. Any 200 answer, even one that is not the word OK, gives a green
// verdict; a 500 gives "LLM HTTP 500".
TEST_F(EngineTabModelTest, LanguageModelTestAsksConsentFirstAndVerdictsAreGreenOnlyOnSuccess) {
  test::ChatCompletionsServer server;
  server.reply({test::ChatCompletionsServer::answer("Sure, here you go."), LoopbackServer::Reply::text(500)});
  page(Model::Part::cleanup);
  settings.setLlmEnabled(true);
  // The host name in the base URL is the one the consent question is about.
  settings.setLlmBaseURL(server.baseURL("asked.localhost"));
  settings.setLlmModel("gpt-test");

  model->runLanguageModelTest();
  EXPECT_FALSE(model->llmIsTesting());
  ASSERT_TRUE(prompter.current()) << "the consent question is pending";
  prompter.answer(true);
  model->runLanguageModelTest();
  EXPECT_TRUE(model->llmIsTesting());
  EXPECT_FALSE(model->languageModelTestEnabled());
  ASSERT_TRUE(waitFor([&] { return !model->llmIsTesting(); }));
  EXPECT_EQ(model->llmTestResult(), (Model::Verdict{"OK", true}));
  ASSERT_EQ(server.requestCount(), 1u);
  // The request carries the fixed prompt and the configured model.
  EXPECT_EQ(server.bodies()[0]["messages"][0]["content"], "Reply with OK.");
  EXPECT_EQ(server.bodies()[0]["model"], "gpt-test");

  model->runLanguageModelTest();
  ASSERT_TRUE(waitFor([&] { return !model->llmIsTesting(); }));
  EXPECT_EQ(model->llmTestResult(), (Model::Verdict{"LLM HTTP 500", false}));

  // A provider choice clears the verdict.
  model->selectCleanupProvider("deepseek");
  EXPECT_FALSE(model->llmTestResult());
}

// A refusal still ends with a red verdict, and no request reaches the server. Afterwards each
// engine button, whether on-device, custom or a preset, clears both the language-model and the
// speech verdicts.
TEST_F(EngineTabModelTest, RefusedConsentShowsTheRefusalAndEngineButtonsClearBothVerdicts) {
  test::ChatCompletionsServer server;
  server.reply(test::ChatCompletionsServer::answer("OK"));
  page(Model::Part::cleanup);
  settings.setLlmEnabled(true);
  settings.setLlmBaseURL(server.baseURL("refused.localhost"));
  model->runLanguageModelTest();
  ASSERT_TRUE(prompter.current());
  prompter.answer(false);
  model->runLanguageModelTest();
  ASSERT_TRUE(waitFor([&] { return !model->llmIsTesting(); }));
  ASSERT_TRUE(model->llmTestResult());
  EXPECT_FALSE(model->llmTestResult()->ok);
  EXPECT_EQ(server.requestCount(), 0u);

  for (auto press : std::vector<std::function<void()>>{[&] { model->useOnDevice(); }, [&] { model->useCustomServer(); },
                                                       [&] { model->selectSpeechPreset(ServicePreset::tailnet()); }}) {
    // Switches to the server's default host name so each round's test runs again and ends with a
    // verdict.
    settings.setLlmBaseURL(server.baseURL());
    model->runLanguageModelTest();
    ASSERT_TRUE(waitFor([&] { return !model->llmIsTesting(); }));
    ASSERT_TRUE(model->llmTestResult());
    press();
    EXPECT_FALSE(model->llmTestResult());
    EXPECT_FALSE(model->sttTestResult());
  }
}

// The reply is held back 0.3, and the page is destroyed while the request is in flight; over the
// next 0.8 the late result must not reach the old page's change callback.
TEST_F(EngineTabModelTest, AResultForADiscardedPageIsDropped) {
  test::ChatCompletionsServer server;
  server.reply(test::ChatCompletionsServer::answer("OK").after(Duration(0.3)));
  page(Model::Part::cleanup);
  settings.setLlmBaseURL(server.baseURL());
  int changes = 0;
  model->setOnChange([&] { ++changes; });
  model->runLanguageModelTest();
  // Waits until the request has arrived, so the page is destroyed mid-test rather than before the
  // test starts.
  ASSERT_TRUE(server.server().waitForRequests(1));
  int before = changes;
  model.reset();
  main->runFor(Duration(0.8));
  EXPECT_EQ(changes, before);
}

}  // namespace
}  // namespace sayloom
