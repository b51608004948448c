/*
 * Tests for AppSettings, which keeps its settings in one JSON document under
 * AppSettings::documentKey and its API keys in a SecureStore, and publishes snapshots of the
 * values. Each test runs in a temporary home with a FakeSecureStore installed and a scoped main
 * queue. Construction reads the stored document, or copies the earlier (legacy) domain, or falls
 * back to defaults. It also runs one-time steps recorded by the consolidated, vocabulary-sync and
 * keys-migrated flags, and moves an unreadable document aside before overwriting it. Setters save
 * the whole document, queue subscriber notifications on the main queue, and run the SettingsHooks
 * side effects. TearDown clears those hooks afterwards.
 */
#include "support/platform/FakeSecureStore.h"
#include "core/AppSettings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "core/LLMProvider.h"
#include "core/ServicePreset.h"
#include "core/SettingsHooks.h"
#include "platform/store/Defaults.h"
#include "platform/store/Files.h"
#include "platform/store/SecureStore.h"
#include "support/TempHome.h"

namespace sayloom {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A readable document with every required key and a few optional ones.
json fullDocument() {
  // A complete readable document. Tests edit copies of it to build both valid variants and
  // variants that must be rejected.
  return json{{"sttEngineType", "cloud"},
              {"sttEndpoint", "https://stt.example.com/v1/audio/transcriptions"},
              {"selectedLanguage", "zh"},
              {"autoSend", true},
              {"sendKey", "cmdEnter"},
              {"autoSendDelay", 1.5},
              {"llmEnabled", false},
              {"llmBaseURL", "https://llm.example.com/v1"},
              {"llmModel", "m1"},
              {"sessionLoggingEnabled", false},
              {"sessionRetentionDays", 7},
              {"sessionBlacklist", {"com.example.secret"}},
              {"sttModel", "whisper-1"},
              {"llmPolishMode", false},
              {"translationTarget", "日本語"},
              {"snippets", {{{"id", "0f8fad5b-d9cb-469f-a165-70867728950e"}, {"trigger", "addr"}, {"text", "1 Road"}}}}};
}

class AppSettingsTest : public test::TempHomeTest {
 protected:
  // Shared with the installer, so tests can inspect accounts or make them fail through the same
  // object the settings use.
  std::shared_ptr<FakeSecureStore> keys = std::make_shared<FakeSecureStore>();
  test::Installed<SecureStore, FakeSecureStore> installedKeys{keys};
  // Notifications queued here only reach subscribers when runUntilIdle is called.
  test::ScopedMainQueue main;

  void TearDown() override {
    // The hooks are global. Resetting them keeps a lambda that captures this test's locals from
    // running after those locals are gone.
    SettingsHooks::vocabularySyncerReschedule.reset();
    SettingsHooks::knowledgeKeeperPurgeExcludedApps.reset();
    SettingsHooks::mcpServerApplySettings.reset();
  }

  static void storeDocument(const json& doc) { storeDocumentText(doc.dump()); }
  // Writes arbitrary bytes, so malformed documents can be planted.
  static void storeDocumentText(const std::string& text) {
    Defaults::standard().setData(AppSettings::documentKey, bytesOf(text));
  }
  static json savedDocument() {
    auto data = Defaults::standard().getData(AppSettings::documentKey);
    return data ? json::parse(stringOf(*data)) : json();
  }
  // Lists the saved document's top-level key names. A missing document gives a null json with no
  // items, so the set is empty.
  static std::set<std::string> savedKeys() {
    std::set<std::string> names;
    json doc = savedDocument();
    for (const auto& [key, value] : doc.items()) names.insert(key);
    return names;
  }
  int unreadableCopies() const {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(Defaults::standard().file().parent_path()))
      n += entry.path().filename().string().find(".unreadable-") != std::string::npos;
    return n;
  }
};

// The keys the default document always carries. The unreadable-document test shows that dropping
// even one of them, sttModel, rejects the whole document.
const std::set<std::string> kRequiredKeys{
    "sttEngineType", "sttEndpoint",          "selectedLanguage",      "autoSend",         "sendKey",
    "autoSendDelay", "llmEnabled",           "llmBaseURL",            "llmModel",         "sessionLoggingEnabled",
    "sessionRetentionDays", "sessionBlacklist", "sttModel",           "llmPolishMode"};

// Starting from an empty home, the written document holds the required keys plus exactly two
// others. Optional keys with defaults, such as translationTarget, are not written. All three
// one-time flags are set and no copy is kept aside.
TEST_F(AppSettingsTest, FirstStartWritesTheDefaultDocument) {
  AppSettings settings;
  const auto& v = settings.snapshot().values();
  EXPECT_EQ(v.sttEngineType, STTEngineType::apple);
  EXPECT_EQ(v.dictationOutputMode, DictationOutputMode::smart);
  EXPECT_TRUE(v.llmEnabled);
  EXPECT_EQ(v.sessionRetentionDays, 30);
  EXPECT_EQ(v.sessionBlacklist,
            (std::vector<std::string>{"com.agilebits.onepassword7", "com.agilebits.onepassword", "com.bitwarden.desktop",
                                      "com.lastpass.LastPass", "com.apple.keychainaccess"}));
  EXPECT_EQ(v.translationTarget, "English");
  EXPECT_TRUE(v.vocabularySync);
  EXPECT_TRUE(v.nightlyReview);
  EXPECT_FALSE(v.sttBackupEnabled);
  EXPECT_EQ(v.cloudflareAccount, "");
  EXPECT_EQ(v.selectedLanguage, "mixed");
  EXPECT_TRUE(v.useFocusedContext);
  EXPECT_TRUE(v.muteSystemAudioWhileRecording);
  EXPECT_TRUE(v.showsTextWhileSpeaking);
  // The default engine counts as configured out of the box, but the language model does not, even
  // though llmEnabled defaults to true.
  EXPECT_TRUE(settings.isConfigured());
  EXPECT_FALSE(settings.isLLMConfigured());

  auto expected = kRequiredKeys;
  expected.insert({"dictationOutputMode", "vocabularySync"});
  EXPECT_EQ(savedKeys(), expected);
  json doc = savedDocument();
  EXPECT_EQ(doc["dictationOutputMode"], "smart");
  EXPECT_EQ(doc["llmPolishMode"], false);
  EXPECT_EQ(doc["sessionBlacklist"].size(), 5u);
  for (const char* flag : {AppSettings::consolidatedFlag, AppSettings::vocabularySyncFlag, AppSettings::keysMigratedFlag})
    EXPECT_EQ(Defaults::standard().getBool(flag), true) << flag;
  EXPECT_EQ(unreadableCopies(), 0);
}

// A complete document keeps its values. Snippet IDs come back upper-cased. An optional key stays
// absent until a setter writes it, even when the value written equals the default.
TEST_F(AppSettingsTest, ReadableDocumentKeepsItsValues) {
  storeDocument(fullDocument());
  AppSettings settings;
  EXPECT_EQ(settings.sttEngineType(), STTEngineType::cloud);
  EXPECT_EQ(settings.selectedLanguage(), "zh");
  EXPECT_EQ(settings.sendKey(), SendKeyType::cmdEnter);
  EXPECT_EQ(settings.autoSendDelay(), 1.5);
  EXPECT_EQ(settings.sessionRetentionDays(), 7);
  EXPECT_EQ(settings.sessionBlacklist(), std::vector<std::string>{"com.example.secret"});
  EXPECT_EQ(settings.translationTarget(), "日本語");
  ASSERT_EQ(settings.snippets().size(), 1u);
  EXPECT_EQ(settings.snippets()[0].id, "0F8FAD5B-D9CB-469F-A165-70867728950E");
  EXPECT_EQ(settings.snippets()[0].text, "1 Road");
  // Absent optional keys take their defaults and stay absent until set.
  EXPECT_FALSE(settings.mcpEnabled());
  EXPECT_FALSE(savedDocument().contains("mcpEnabled"));
  settings.setMcpEnabled(false);
  EXPECT_EQ(savedDocument()["mcpEnabled"], false);
  EXPECT_EQ(unreadableCopies(), 0);
}

TEST_F(AppSettingsTest, OutputModeAndItsMirrorStayInStep) {
  struct Row {
    std::optional<std::string> mode;
    bool polishMirror;
    DictationOutputMode expected;
  };
  // If the mode is absent, it is derived from the llmPolishMode mirror: true gives polish, false
  // gives smart. If the mode is present, it wins over the mirror.
  const Row rows[] = {
      {std::nullopt, true, DictationOutputMode::polish},
      {std::nullopt, false, DictationOutputMode::smart},
      {"raw", true, DictationOutputMode::raw},
      {"polish", false, DictationOutputMode::polish},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mode.value_or("(absent)") + (row.polishMirror ? " polish" : ""));
    json doc = fullDocument();
    doc["llmPolishMode"] = row.polishMirror;
    if (row.mode) doc["dictationOutputMode"] = *row.mode;
    storeDocument(doc);
    AppSettings settings;
    EXPECT_EQ(settings.dictationOutputMode(), row.expected);
    // The derived mode and its mirror are both written back during the load, without any setter
    // call. llmPolishMode ends up true exactly when the mode is polish.
    EXPECT_EQ(savedDocument()["dictationOutputMode"], toString(row.expected));
    EXPECT_EQ(savedDocument()["llmPolishMode"], row.expected == DictationOutputMode::polish);
  }
  AppSettings settings;
  // Setters keep the mirror in step: polish writes true, and raw writes false.
  settings.setDictationOutputMode(DictationOutputMode::polish);
  EXPECT_EQ(savedDocument()["llmPolishMode"], true);
  settings.setDictationOutputMode(DictationOutputMode::raw);
  EXPECT_EQ(savedDocument()["llmPolishMode"], false);
  EXPECT_EQ(savedDocument()["dictationOutputMode"], "raw");
}

TEST_F(AppSettingsTest, UnreadableDocumentIsKeptAsideThenReplacedByDefaults) {
  auto without = [](const char* key) {
    json d = fullDocument();
    d.erase(key);
    return d.dump();
  };
  auto with = [](const char* key, json value) {
    json d = fullDocument();
    d[key] = std::move(value);
    return d.dump();
  };
  // Each row breaks one rule: a missing required key, a wrong-case enum, a fractional or string
  // day count, a null bool, an unknown mode, a non-bool optional, or a snippet with a bad id or no
  // text. The last two rows are not JSON and an array. Every row must log, fall back to defaults,
  // overwrite the stored document at once, and keep one more copy aside.
  const std::string rows[] = {
      without("sttModel"),
      with("sendKey", "Enter"),
      with("sessionRetentionDays", 30.5),
      with("sessionRetentionDays", "30"),
      with("autoSend", nullptr),
      with("dictationOutputMode", "fancy"),
      with("mcpEnabled", "yes"),
      with("snippets", json::array({{{"id", "not-a-uuid"}, {"trigger", "t"}, {"text", "x"}}})),
      with("snippets", json::array({{{"id", "0f8fad5b-d9cb-469f-a165-70867728950e"}, {"trigger", "t"}}})),
      "not json at all",
      "[]",
  };
  int copies = 0;
  for (const auto& raw : rows) {
    SCOPED_TRACE(raw);
    // Each pass starts from the state a completed first start leaves behind, with consolidatedFlag
    // already set.
    Defaults::standard().setBool(AppSettings::consolidatedFlag, true);
    storeDocumentText(raw);
    testing::internal::CaptureStderr();
    AppSettings settings;
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Settings document unreadable"), std::string::npos) << log;
    EXPECT_EQ(settings.sttEngineType(), STTEngineType::apple);
    EXPECT_EQ(settings.sttEndpoint(), "");
    EXPECT_EQ(settings.selectedLanguage(), "mixed");
    EXPECT_EQ(settings.sessionRetentionDays(), 30);
    EXPECT_TRUE(settings.snippets().empty());
    EXPECT_EQ(savedDocument()["sttEndpoint"], "");  // overwritten at once
    EXPECT_EQ(unreadableCopies(), ++copies);
  }
  // Each copy holds exactly the document's bytes, not the rest of the defaults.
  std::set<std::string> kept;
  for (const auto& entry : fs::directory_iterator(Defaults::standard().file().parent_path())) {
    std::string name = entry.path().filename().string();
    if (name.find(".unreadable-") == std::string::npos) continue;
    EXPECT_TRUE(name.starts_with("sayloomSettingsV1.unreadable-")) << name;
    // A kept copy is readable and writable by its owner only, and its content is exactly the
    // planted bytes. The set comparison below expects one copy per row.
    EXPECT_EQ(fs::status(entry.path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    kept.insert(*Files::read(entry.path()));
  }
  EXPECT_EQ(kept, std::set<std::string>(std::begin(rows), std::end(rows)));
}

// A plain key in Defaults plus an unreadable document. The kept copy holds only the document's
// bytes, while the key still moves to the secure store and leaves Defaults.
TEST_F(AppSettingsTest, KeptDocumentCarriesNoPlainKey) {
  Defaults::standard().setString("sttAPIKey", "sk-plain");
  storeDocumentText("{");
  testing::internal::CaptureStderr();
  AppSettings settings;
  testing::internal::GetCapturedStderr();
  for (const auto& entry : fs::directory_iterator(Defaults::standard().file().parent_path())) {
    if (entry.path().filename().string().find(".unreadable-") == std::string::npos) continue;
    EXPECT_EQ(*Files::read(entry.path()), "{");
  }
  EXPECT_EQ(unreadableCopies(), 1);
  EXPECT_EQ(keys->stored("sttAPIKey"), "sk-plain");
  EXPECT_FALSE(Defaults::standard().contains("sttAPIKey"));
}

// Old one-key values in the standard domain override the document once. A value that is not a
// valid raw enum ("Enter") is ignored, so cmdEnter stays. The others are converted: string "2.5"
// becomes 2.5, integer 0 becomes false, and double 90 becomes 90 days.
TEST_F(AppSettingsTest, LegacyOneKeyValuesWinOnceAfterTheUpgrade) {
  storeDocument(fullDocument());
  Defaults& d = Defaults::standard();
  d.setString("sttEndpoint", "https://legacy.example.com/v1/audio/transcriptions");
  d.setString("sendKey", "Enter");  // not a raw value: ignored
  d.setString("sttEngineType", "apple");
  d.setString("autoSendDelay", "2.5");
  d.setInteger("autoSend", 0);
  d.setDouble("sessionRetentionDays", 90);
  d.setStringList("sessionBlacklist", {"a.b"});
  {
    AppSettings settings;
    EXPECT_EQ(settings.sttEndpoint(), "https://legacy.example.com/v1/audio/transcriptions");
    EXPECT_EQ(settings.sendKey(), SendKeyType::cmdEnter);
    EXPECT_EQ(settings.sttEngineType(), STTEngineType::apple);
    EXPECT_EQ(settings.autoSendDelay(), 2.5);
    EXPECT_FALSE(settings.autoSend());
    EXPECT_EQ(settings.sessionRetentionDays(), 90);
    EXPECT_EQ(settings.sessionBlacklist(), std::vector<std::string>{"a.b"});
    EXPECT_EQ(settings.llmModel(), "m1");  // no legacy value: the document's
    settings.setSttEndpoint("https://new.example.com/v1/audio/transcriptions");
  }
  // After a setter saves, the next load uses the document even though the old key is still
  // present.
  EXPECT_TRUE(d.contains("sttEndpoint"));  // left in place, never read again
  AppSettings later;
  EXPECT_EQ(later.sttEndpoint(), "https://new.example.com/v1/audio/transcriptions");
}

// With no document in the standard domain, the earlier domain's document and other entries, such
// as interfaceLanguage, are copied over.
TEST_F(AppSettingsTest, EarlierDomainIsCopiedWhenThereIsNoDocument) {
  json doc = fullDocument();
  doc["selectedLanguage"] = "ko";
  Defaults::legacy().setData(AppSettings::documentKey, bytesOf(doc.dump()));
  Defaults::legacy().setString("interfaceLanguage", "en");
  AppSettings settings;
  EXPECT_EQ(settings.selectedLanguage(), "ko");
  EXPECT_EQ(Defaults::standard().getString("interfaceLanguage"), "en");

  // With a document of its own the earlier domain is not consulted.
  Defaults::legacy().setString("interfaceLanguage", "zh");
  // Now the standard domain has its own document, so the changed earlier value is not copied
  // again.
  AppSettings again;
  EXPECT_EQ(Defaults::standard().getString("interfaceLanguage"), "en");
}

TEST_F(AppSettingsTest, CloudflareAccountStartsFromTheEndpointWhenAbsent) {
  struct Row {
    std::string endpoint;
    std::optional<std::string> stored;
    std::string account;
  };
  // With no stored account, the account is taken lower-cased from a 32-character hex segment of
  // the endpoint. A 33-character segment or a different host gives "". A stored value always wins,
  // and a derived value is never written into the document.
  const Row rows[] = {
      {"https://api.cloudflare.com/client/v4/accounts/0123456789ABCDEF0123456789ABCDEF/ai/run/x", std::nullopt,
       "0123456789abcdef0123456789abcdef"},
      {"https://api.cloudflare.com/client/v4/accounts/0123456789ABCDEF0123456789ABCDEF0/ai/run/x", std::nullopt, ""},
      {"https://stt.example.com/v1", std::nullopt, ""},
      {"https://api.cloudflare.com/client/v4/accounts/0123456789abcdef0123456789abcdef/ai/run/x", "typed", "typed"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.endpoint);
    json doc = fullDocument();
    doc["sttEndpoint"] = row.endpoint;
    if (row.stored) doc["cloudflareAccount"] = *row.stored;
    storeDocument(doc);
    AppSettings settings;
    EXPECT_EQ(settings.cloudflareAccount(), row.account);
    EXPECT_EQ(savedDocument().contains("cloudflareAccount"), row.stored.has_value());
  }
}

// A stored false for vocabularySync is switched on and saved at the first load. A later explicit
// false survives, because the one-time flag is already set.
TEST_F(AppSettingsTest, VocabularySyncIsSwitchedOnOnce) {
  json doc = fullDocument();
  doc["vocabularySync"] = false;
  storeDocument(doc);
  {
    AppSettings settings;
    EXPECT_TRUE(settings.vocabularySync());
    EXPECT_EQ(savedDocument()["vocabularySync"], true);
    settings.setVocabularySync(false);
  }
  AppSettings later;
  EXPECT_FALSE(later.vocabularySync());
}

// Apps in a blacklisted family are not logged, whatever the case of the identifier, while an
// absent ID is logged. Turning logging off stops logging for every ID.
TEST_F(AppSettingsTest, ShouldLogFollowsLoggingAndFamilies) {
  AppSettings settings;
  EXPECT_FALSE(settings.shouldLog("com.1password.1password"));
  EXPECT_FALSE(settings.shouldLog("COM.AGILEBITS.ONEPASSWORD7"));
  EXPECT_TRUE(settings.shouldLog("com.tencent.xinWeChat"));
  EXPECT_TRUE(settings.shouldLog(std::nullopt));
  settings.setSessionLoggingEnabled(false);
  for (const auto& id : {std::optional<std::string>("com.tencent.xinWeChat"), std::optional<std::string>()})
    EXPECT_FALSE(settings.shouldLog(id));
}

TEST_F(AppSettingsTest, EverySetSavesAndNotifiesEvenWithoutAChange) {
  AppSettings settings;
  std::vector<std::string> seen;
  // The callback receives a snapshot, so it reads the value as it was at that set, not the current
  // one.
  auto subscription = settings.subscribe([&](const AppSettings::Snapshot& s) { seen.push_back(s->llmModel); });
  // Removing the document first shows that even setting an unchanged "" writes the whole document
  // back.
  Defaults::standard().remove(AppSettings::documentKey);
  settings.setLlmModel("");
  EXPECT_TRUE(Defaults::standard().contains(AppSettings::documentKey));
  settings.setLlmModel("m2");
  settings.setLlmModel("m2");
  main->runUntilIdle();
  // Three sets give three notifications, including the repeated "m2", once the main queue runs.
  EXPECT_EQ(seen, (std::vector<std::string>{"", "m2", "m2"}));
  EXPECT_EQ(savedDocument()["llmModel"], "m2");
}

TEST_F(AppSettingsTest, SideEffectsRunAfterTheSave) {
  AppSettings settings;
  std::optional<json> atReschedule, atApply;
  std::atomic<bool> purged{false};
  std::atomic<bool> purgedOnCaller{false};
  std::optional<json> atPurge;
  std::mutex purgeMutex;
  auto caller = std::this_thread::get_id();
  // Each hook records what the saved document held when it ran, which shows the save came first.
  SettingsHooks::vocabularySyncerReschedule.set([&] { atReschedule = savedDocument()["vocabularySync"]; });
  SettingsHooks::mcpServerApplySettings.set([&] { atApply = savedDocument()["mcpEnabled"]; });
  SettingsHooks::knowledgeKeeperPurgeExcludedApps.set([&] {
    std::lock_guard lock(purgeMutex);
    atPurge = savedDocument()["sessionBlacklist"];
    purgedOnCaller = std::this_thread::get_id() == caller;
    purged = true;
  });
  settings.setVocabularySync(false);
  settings.setMcpEnabled(true);
  settings.setSessionBlacklist({"com.example.app"});
  // These are checked right after the setters return, so the reschedule and apply hooks have
  // already run on the calling thread.
  EXPECT_EQ(atReschedule, json(false));
  EXPECT_EQ(atApply, json(true));
  // The purge runs on another thread, so the test waits for it and reads its captures under the
  // same mutex.
  ASSERT_TRUE(test::eventually([&] { return purged.load(); }));
  std::lock_guard lock(purgeMutex);
  EXPECT_EQ(atPurge, json::array({"com.example.app"}));
  EXPECT_FALSE(purgedOnCaller);
}

// Keys are read only from the secure store. Setting "" removes the account. When an account fails,
// the setter returns false, yet the snapshot still takes the new value. Even with
// SAYLOOM_LOG_PRIVATE set, the log never contains the key text.
TEST_F(AppSettingsTest, KeysGoToTheSecureStoreOnlyAndFailuresAreReported) {
  keys->put("sttAPIKey", "sk-stt");
  keys->put("presetKey.cloudflare", "cf-token");
  AppSettings settings;
  EXPECT_EQ(settings.sttAPIKey(), "sk-stt");
  EXPECT_EQ(settings.cloudflareToken(), "cf-token");
  EXPECT_EQ(settings.llmAPIKey(), "");

  EXPECT_TRUE(settings.setLlmAPIKey("sk-llm"));
  EXPECT_EQ(keys->stored("llmAPIKey"), "sk-llm");
  EXPECT_TRUE(settings.setSttAPIKey(""));
  EXPECT_EQ(keys->stored("sttAPIKey"), std::nullopt);

  keys->failAccount("llmAPIKey", 9);
  test::ScopedEnv logPrivate("SAYLOOM_LOG_PRIVATE", "1");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(settings.setLlmAPIKey("sk-llm-new"));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(settings.llmAPIKey(), "sk-llm-new");  // the published value takes it anyway
  EXPECT_EQ(log.find("sk-llm"), std::string::npos) << log;

  std::string document = stringOf(*Defaults::standard().getData(AppSettings::documentKey));
  // No key text, old or new, may appear in the saved settings document.
  for (const char* secret : {"sk-stt", "sk-llm", "cf-token"}) EXPECT_EQ(document.find(secret), std::string::npos);

  // The Cloudflare account reads through the published token: present even when empty.
  EXPECT_EQ(settings.storedKey("presetKey.cloudflare"), "cf-token");
  // Setting "" on a preset account keeps it present as an empty value, unlike setSttAPIKey("")
  // above. An account never set reads as nullopt.
  EXPECT_TRUE(settings.setStoredKey("", "presetKey.cloudflare"));
  EXPECT_EQ(settings.storedKey("presetKey.cloudflare"), "");
  EXPECT_EQ(settings.cloudflareToken(), "");
  EXPECT_EQ(settings.storedKey("presetKey.groq"), std::nullopt);
  EXPECT_TRUE(settings.setStoredKey("gsk", "presetKey.groq"));
  EXPECT_EQ(settings.storedKey("presetKey.groq"), "gsk");
}

// Plain keys in Defaults move to the secure store, but a key already stored there is not replaced.
// The plain copies are removed either way, and the flag records that the move is done.
TEST_F(AppSettingsTest, PlainKeysMoveToTheSecureStoreOnce) {
  Defaults& d = Defaults::standard();
  d.setString("sttAPIKey", "plain-stt");
  d.setString("llmAPIKey", "plain-llm");
  keys->put("llmAPIKey", "kept-llm");
  {
    AppSettings settings;
    EXPECT_EQ(settings.sttAPIKey(), "plain-stt");
    EXPECT_EQ(settings.llmAPIKey(), "kept-llm");  // a stored key is not replaced
  }
  EXPECT_EQ(keys->stored("sttAPIKey"), "plain-stt");
  EXPECT_EQ(keys->stored("llmAPIKey"), "kept-llm");
  EXPECT_FALSE(d.contains("sttAPIKey"));
  EXPECT_FALSE(d.contains("llmAPIKey"));
  EXPECT_EQ(d.getBool(AppSettings::keysMigratedFlag), true);
}

// If the store rejects an account, the plain copy stays and the flag stays unset. The next start
// retries and completes the move.
TEST_F(AppSettingsTest, PlainKeyStaysUntilTheSecureStoreTakesIt) {
  Defaults& d = Defaults::standard();
  d.setString("sttAPIKey", "plain-stt");
  keys->failAccount("sttAPIKey");
  {
    testing::internal::CaptureStderr();
    AppSettings settings;
    testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(d.getString("sttAPIKey"), "plain-stt");
  EXPECT_NE(d.getBool(AppSettings::keysMigratedFlag), true);
  keys->clearFailure("sttAPIKey");
  AppSettings later;
  EXPECT_EQ(keys->stored("sttAPIKey"), "plain-stt");
  EXPECT_FALSE(d.contains("sttAPIKey"));
  EXPECT_EQ(d.getBool(AppSettings::keysMigratedFlag), true);
}

// Plain keys in the earlier domain arrive with the copied settings. Each key's plain copies are
// removed from both domains only once the store holds that key, so a failed key keeps both copies.
TEST_F(AppSettingsTest, EarlierDomainCopiesOfPlainKeysGoOnceMoved) {
  Defaults& earlier = Defaults::legacy();
  earlier.setString("sttAPIKey", "plain-stt");
  earlier.setString("llmAPIKey", "plain-llm");
  earlier.setString("interfaceLanguage", "en");
  keys->put("llmAPIKey", "kept-llm");
  keys->failAccount("sttAPIKey");
  // Reads the earlier domain's file from disk, so the checks cover the bytes on disk and not only
  // lookups.
  auto earlierFile = [&] { return Files::read(earlier.file()).value_or(""); };
  {
    testing::internal::CaptureStderr();
    AppSettings settings;
    testing::internal::GetCapturedStderr();
  }
  // The speech key could not be stored: both plain copies stay for the next try.
  EXPECT_EQ(earlier.getString("sttAPIKey"), "plain-stt");
  EXPECT_EQ(Defaults::standard().getString("sttAPIKey"), "plain-stt");
  EXPECT_NE(Defaults::standard().getBool(AppSettings::keysMigratedFlag), true);
  // The language-model key was already in the store: its plain copies are dropped.
  EXPECT_FALSE(earlier.contains("llmAPIKey"));
  EXPECT_FALSE(Defaults::standard().contains("llmAPIKey"));
  EXPECT_EQ(earlierFile().find("plain-llm"), std::string::npos);

  keys->clearFailure("sttAPIKey");
  // Reloads so the second start reads both domains from disk after the failure is cleared.
  Defaults::reloadForTesting();
  {
    AppSettings settings;
    EXPECT_EQ(settings.sttAPIKey(), "plain-stt");
  }
  EXPECT_EQ(keys->stored("sttAPIKey"), "plain-stt");
  EXPECT_FALSE(earlier.contains("sttAPIKey"));
  EXPECT_FALSE(Defaults::standard().contains("sttAPIKey"));
  EXPECT_EQ(earlierFile().find("plain-stt"), std::string::npos);
  EXPECT_EQ(earlier.getString("interfaceLanguage"), "en");  // nothing else is touched
  EXPECT_EQ(Defaults::standard().getBool(AppSettings::keysMigratedFlag), true);
}

TEST_F(AppSettingsTest, EarlierDomainKeyThatWasNeverCopiedStays) {
  // A document of its own: the earlier domain was not copied, so its key is not the one moved.
  storeDocument(fullDocument());
  Defaults::standard().setString("sttAPIKey", "plain-stt");
  Defaults::legacy().setString("sttAPIKey", "older-stt");
  // Only the standard domain's plain key is moved, and the flag is still set even though the
  // earlier domain's key stays.
  AppSettings settings;
  EXPECT_EQ(keys->stored("sttAPIKey"), "plain-stt");
  EXPECT_EQ(Defaults::legacy().getString("sttAPIKey"), "older-stt");
  EXPECT_EQ(Defaults::standard().getBool(AppSettings::keysMigratedFlag), true);
}

TEST_F(AppSettingsTest, SpeechKeyIsCopiedToItsPresetAccount) {
  const std::string cfEndpoint =
      "https://api.cloudflare.com/client/v4/accounts/0123456789abcdef0123456789abcdef/ai/run/@cf/openai/"
      "whisper-large-v3-turbo";
  struct Row {
    std::string name;
    std::string endpoint, llmBaseURL, engine;
    std::map<std::string, std::string> storedKeys;
    std::string account;
    std::optional<std::string> expected;
  };
  // The speech key is copied into a preset's account only when the engine is cloud, the endpoint
  // and base URL match that preset, and the preset needs a key. An existing preset key is kept.
  // The last row matches on the endpoint alone, with an arbitrary base URL.
  const Row rows[] = {
      {"groq", ServicePreset::groq().sttEndpoint, ServicePreset::groq().llmBaseURL, "cloud", {{"sttAPIKey", "k"}},
       "presetKey.groq", "k"},
      {"other cleanup", ServicePreset::groq().sttEndpoint, LLMProvider::deepSeek().baseURL, "cloud",
       {{"sttAPIKey", "k"}}, "presetKey.groq", std::nullopt},
      {"preset key kept", ServicePreset::groq().sttEndpoint, ServicePreset::groq().llmBaseURL, "cloud",
       {{"sttAPIKey", "k"}, {"presetKey.groq", "own"}}, "presetKey.groq", "own"},
      {"on-device", ServicePreset::groq().sttEndpoint, ServicePreset::groq().llmBaseURL, "apple",
       {{"sttAPIKey", "k"}}, "presetKey.groq", std::nullopt},
      {"no key needed", ServicePreset::tailnet().sttEndpoint, ServicePreset::tailnet().llmBaseURL, "cloud",
       {{"sttAPIKey", "k"}}, "presetKey.tailnet", std::nullopt},
      {"cloudflare", cfEndpoint, "https://api.cloudflare.com/whatever", "cloud", {{"sttAPIKey", "k"}},
       "presetKey.cloudflare", "k"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh home and store per row keep one row's Defaults and accounts from reaching the next.
    test::TempHome home;
    auto store = std::make_shared<FakeSecureStore>();
    SecureStore::install(store);
    for (const auto& [account, value] : row.storedKeys) store->put(account, value);
    json doc = fullDocument();
    doc["sttEndpoint"] = row.endpoint;
    doc["llmBaseURL"] = row.llmBaseURL;
    doc["sttEngineType"] = row.engine;
    storeDocument(doc);
    AppSettings settings;
    EXPECT_EQ(store->stored(row.account), row.expected);
  }
  // Puts the fixture's own store back as the installed SecureStore.
  SecureStore::install(keys);
}

TEST_F(AppSettingsTest, PresetKeyThatCannotBeReadIsNotOverwritten) {
  keys->put("sttAPIKey", "k");
  // A single 0xff byte is not valid UTF-8. The preset account holding it must be left untouched
  // rather than overwritten with the speech key.
  keys->put("presetKey.groq", std::string("\xff", 1));
  json doc = fullDocument();
  doc["sttEndpoint"] = ServicePreset::groq().sttEndpoint;
  doc["llmBaseURL"] = ServicePreset::groq().llmBaseURL;
  storeDocument(doc);
  testing::internal::CaptureStderr();
  AppSettings settings;
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(keys->stored("presetKey.groq"), std::string("\xff", 1));
}

// A worker takes snapshots while the main thread sets values. Each snapshot must be whole, never
// mixing an older endpoint with a newer model.
TEST_F(AppSettingsTest, WorkersReadConsistentSnapshotsWhileTheMainThreadSets) {
  AppSettings settings;
  std::atomic<bool> stop{false};
  std::atomic<int> inconsistent{0};
  std::thread reader([&] {
    while (!stop) {
      auto s = settings.snapshot();
      // Both fields are changed by one setter each, in this order: a snapshot
      // never sees the model ahead of the endpoint.
      const auto& endpoint = s->sttEndpoint;
      const auto& model = s->sttModel;
      // Counts a snapshot that has a model but no endpoint, or whose model number is ahead of its
      // endpoint's, since the endpoint is always set to i before the model.
      if (!model.empty() && (endpoint.empty() || std::stoi(model) > std::stoi(endpoint))) ++inconsistent;
    }
  });
  for (int i = 1; i <= 200; ++i) {
    settings.setSttEndpoint(std::to_string(i));
    settings.setSttModel(std::to_string(i));
  }
  stop = true;
  reader.join();
  EXPECT_EQ(inconsistent, 0);
  EXPECT_EQ(settings.snapshot()->sttModel, "200");
}

// languages() gives the menu order, with "mixed" first under its display name.
TEST(AppSettingsLanguagesTest, MenuOrder) {
  std::vector<std::string> codes;
  for (const auto& [code, name] : AppSettings::languages()) codes.push_back(code);
  EXPECT_EQ(codes, (std::vector<std::string>{"mixed", "zh", "en", "ja", "ko"}));
  EXPECT_EQ(AppSettings::languages().front().second, "中英混合");
}

}  // namespace
}  // namespace sayloom
