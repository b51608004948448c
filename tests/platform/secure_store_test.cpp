#include "support/platform/FakeSecureStore.h"
#include "platform/store/SecureStore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
// For the object-path search, as the backend uses it.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/text/Uuid.h"
#include "support/TestSupport.h"

extern char** environ;

namespace sayloom {
namespace {

namespace fs = std::filesystem;

std::string capturedStderr(const std::function<void()>& body) {
  testing::internal::CaptureStderr();
  body();
  return testing::internal::GetCapturedStderr();
}

// --- the operations' rules, over the in-memory backend ---

class SecureStoreRulesTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeSecureStore> fake = std::make_shared<FakeSecureStore>();
  test::Installed<SecureStore, FakeSecureStore> installed{fake};
  // Private values print too, so a secret would show if it were logged at all.
  test::ScopedEnv logPrivate{"SAYLOOM_LOG_PRIVATE", "1"};
};

TEST_F(SecureStoreRulesTest, SetCreatesReplacesAndEmptyDeletes) {
  EXPECT_TRUE(SecureStore::set("sttAPIKey", "first"));
  EXPECT_TRUE(SecureStore::set("sttAPIKey", "second"));
  EXPECT_EQ(fake->items(), (std::map<std::string, std::string>{{"sttAPIKey", "second"}}));
  EXPECT_EQ(SecureStore::get("sttAPIKey"), "second");
  EXPECT_FALSE(SecureStore::isMissing("sttAPIKey"));

  for (const auto& empty : {std::optional<std::string>(""), std::optional<std::string>()}) {
    SecureStore::set("sttAPIKey", "again");
    std::string log = capturedStderr([&] {
      EXPECT_TRUE(SecureStore::set("sttAPIKey", empty));
      EXPECT_EQ(SecureStore::get("sttAPIKey"), std::nullopt);
      EXPECT_TRUE(SecureStore::isMissing("sttAPIKey"));
      EXPECT_TRUE(SecureStore::remove("sttAPIKey"));  // already gone: silent
    });
    EXPECT_EQ(log, "");
    EXPECT_TRUE(fake->items().empty());
  }
}

TEST_F(SecureStoreRulesTest, FailuresAreLoggedWithAccountAndCodeButNeverTheSecret) {
  fake->put("llmAPIKey", "sk-secret-1");
  fake->failAccount("llmAPIKey", 7);
  std::string log = capturedStderr([&] {
    EXPECT_EQ(SecureStore::get("llmAPIKey"), std::nullopt);
    EXPECT_FALSE(SecureStore::isMissing("llmAPIKey"));  // refused is not missing
    EXPECT_FALSE(SecureStore::set("llmAPIKey", "sk-secret-2"));
    EXPECT_FALSE(SecureStore::remove("llmAPIKey"));
  });
  EXPECT_NE(log.find("[SecureStore] error: SecItemCopyMatching failed for llmAPIKey: 7"), std::string::npos) << log;
  EXPECT_NE(log.find("SecureStore set failed for llmAPIKey: 7"), std::string::npos) << log;
  EXPECT_NE(log.find("SecureStore delete failed for llmAPIKey: 7"), std::string::npos) << log;
  EXPECT_EQ(log.find("sk-secret"), std::string::npos) << log;
  EXPECT_EQ(fake->stored("llmAPIKey"), "sk-secret-1");  // a failed write leaves the old item
}

TEST_F(SecureStoreRulesTest, SecretThatIsNotUtf8ReadsAsAbsentWithStatusZero) {
  fake->put("mcpToken", std::string("\xff\xfe\x80", 3));
  std::string log = capturedStderr([] { EXPECT_EQ(SecureStore::get("mcpToken"), std::nullopt); });
  EXPECT_NE(log.find("SecItemCopyMatching failed for mcpToken: 0"), std::string::npos) << log;
  EXPECT_FALSE(SecureStore::isMissing("mcpToken"));
}

TEST_F(SecureStoreRulesTest, NoSecretServiceFailsClosed) {
  fake->put("sttAPIKey", "k");
  fake->setUnavailable(true);
  capturedStderr([] {
    EXPECT_EQ(SecureStore::get("sttAPIKey"), std::nullopt);
    EXPECT_FALSE(SecureStore::isMissing("sttAPIKey"));
    EXPECT_FALSE(SecureStore::isMissing("neverStored"));
    EXPECT_FALSE(SecureStore::set("sttAPIKey", "new"));
    EXPECT_FALSE(SecureStore::set("sttAPIKey", ""));
  });
}

// --- the real secret service ---

bool insidePrivateServices() {
  return std::getenv("SAYLOOM_SERVICES_INNER") != nullptr && std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
}

struct ChildResult {
  int status = -1;
  std::string output;
};

// Runs this test program again for `filter` inside a fresh private D-Bus
// session with an unlocked gnome-keyring, in a temporary home, so that a
// developer's own keyring is never touched.
ChildResult runInPrivateKeyring(const std::string& filter, const std::map<std::string, std::string>& extraEnv = {}) {
  std::string pattern = (fs::temp_directory_path() / "sayloom-keyring-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return {};
  fs::path root = pattern;
  fs::create_directories(root / "home");
  fs::create_directories(root / "run");
  fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
  fs::path outFile = root / "output.txt";

  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  env.erase("DBUS_SESSION_BUS_ADDRESS");
  env["HOME"] = (root / "home").string();
  env["XDG_RUNTIME_DIR"] = (root / "run").string();
  env["XDG_DATA_HOME"] = (root / "home" / ".local" / "share").string();
  env["XDG_CONFIG_HOME"] = (root / "home" / ".config").string();
  env["SAYLOOM_SERVICES_INNER"] = "1";
  for (const auto& [k, v] : extraEnv) {
    if (v.empty()) {
      env.erase(k);  // an empty value unsets it
    } else {
      env[k] = v;
    }
  }
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::string self = fs::read_symlink("/proc/self/exe").string();
  // The keyring runs in the foreground of this script so that it is stopped
  // by its process id when the test ends; the test waits until it owns the
  // secret service name (bounded), or D-Bus would start a locked one.
  std::string script =
      "printf sayloom-test | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 & "
      "k=$!; i=0; "
      "while [ $i -lt 200 ] && ! dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
      "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; "
      "do sleep 0.05; i=$((i+1)); done; "
      "if [ -n \"$SAYLOOM_TEST_BUS_OVERRIDE\" ]; then DBUS_SESSION_BUS_ADDRESS=\"$SAYLOOM_TEST_BUS_OVERRIDE\"; fi; "
      "\"$0\" \"$@\"; s=$?; kill $k 2>/dev/null; wait $k 2>/dev/null; exit $s";
  std::vector<std::string> args{"timeout",  "120", "dbus-run-session", "--", "sh", "-c", script, self,
                                "--gtest_filter=" + filter};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  ChildResult result;
  if (posix_spawnp(&pid, "timeout", &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  std::FILE* f = std::fopen(outFile.c_str(), "r");
  if (f != nullptr) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) result.output.append(buffer, n);
    std::fclose(f);
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return result;
}

// Runs the current test's body here when a private session is up (as under
// scripts/with-test-services), or else reruns the test inside a new one.
// Returns true when the caller should run the body in this process.
bool runHereOrInPrivateKeyring() {
  if (insidePrivateServices()) return true;
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = std::string(info->test_suite_name()) + "." + info->name();
  ChildResult child = runInPrivateKeyring(filter);
  EXPECT_EQ(child.status, 0) << child.output;
  EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
  return false;
}

std::string secretTool(const std::string& account) {
  std::string command = "secret-tool lookup service com.sayloom.app account '" + account + "' 2>/dev/null";
  std::string out;
  if (std::FILE* p = popen(command.c_str(), "r")) {
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

// Items under the service and account, whatever else their attributes say,
// locked or not (object paths only: nothing is unlocked or loaded).
int itemsFor(const std::string& account) {
  static const SecretSchema any = {
      SecureStore::kService, SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (service == nullptr) {
    g_clear_error(&error);
    return -1;
  }
  GHashTable* attributes =
      secret_attributes_build(&any, "service", SecureStore::kService, "account", account.c_str(), nullptr);
  gchar** unlocked = nullptr;
  gchar** locked = nullptr;
  gboolean answered =
      secret_service_search_for_dbus_paths_sync(service, &any, attributes, nullptr, &unlocked, &locked, &error);
  g_hash_table_unref(attributes);
  g_object_unref(service);
  int n = 0;
  for (gchar** list : {unlocked, locked})
    for (gchar** path = list; path != nullptr && *path != nullptr; ++path) ++n;
  g_strfreev(unlocked);
  g_strfreev(locked);
  g_clear_error(&error);
  return answered ? n : -1;
}

class SecureStoreKeyringTest : public ::testing::Test {
 protected:
  // A fresh account per run: test programs share one keyring under ctest -j.
  std::string account = "sayloom-test." + Uuid::generate();
  test::ScopedEnv logPrivate{"SAYLOOM_LOG_PRIVATE", "1"};
  void TearDown() override {
    if (insidePrivateServices()) SecureStore::remove(account);
  }
};

TEST_F(SecureStoreKeyringTest, StoresReplacesAndDeletesRealItems) {
  if (!runHereOrInPrivateKeyring()) return;
  SecureStore::install(nullptr);  // the libsecret backend

  std::string quiet = capturedStderr([&] {
    EXPECT_EQ(SecureStore::get(account), std::nullopt);
    EXPECT_TRUE(SecureStore::isMissing(account));
    EXPECT_TRUE(SecureStore::remove(account));
  });
  EXPECT_EQ(quiet, "");

  ASSERT_TRUE(SecureStore::set(account, "first"));
  EXPECT_EQ(SecureStore::get(account), "first");
  EXPECT_FALSE(SecureStore::isMissing(account));
  // Another tool finds it under the same service and account.
  EXPECT_EQ(secretTool(account), "first");

  const std::string unicode = "密钥-ключ-🔑";
  ASSERT_TRUE(SecureStore::set(account, unicode));
  EXPECT_EQ(SecureStore::get(account), unicode);
  EXPECT_EQ(itemsFor(account), 1);  // replaced in place, not a second item
  ASSERT_TRUE(SecureStore::set(account, ""));
  EXPECT_EQ(SecureStore::get(account), std::nullopt);
  EXPECT_TRUE(SecureStore::isMissing(account));
  EXPECT_EQ(secretTool(account), "");
}

TEST_F(SecureStoreKeyringTest, ItemThatIsNotUtf8ReadsAsAbsent) {
  if (!runHereOrInPrivateKeyring()) return;
  SecureStore::install(nullptr);
  // Stored by hand, as another program could.
  static const SecretSchema schema = {
      "other.tool", SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  SecretValue* value = secret_value_new("\xff\xfe\x80", 3, "application/octet-stream");
  GError* error = nullptr;
  ASSERT_TRUE(secret_password_store_binary_sync(&schema, SECRET_COLLECTION_DEFAULT, "binary", value, nullptr, &error,
                                                "service", SecureStore::kService, "account", account.c_str(),
                                                nullptr));
  secret_value_unref(value);
  std::string log = capturedStderr([&] { EXPECT_EQ(SecureStore::get(account), std::nullopt); });
  EXPECT_NE(log.find("SecItemCopyMatching failed for " + account + ": 0"), std::string::npos) << log;
  EXPECT_FALSE(SecureStore::isMissing(account));
  EXPECT_TRUE(SecureStore::remove(account));
  EXPECT_TRUE(SecureStore::isMissing(account));
}

TEST_F(SecureStoreKeyringTest, ItemMadeByAnotherToolIsUpdatedNotDuplicated) {
  if (!runHereOrInPrivateKeyring()) return;
  SecureStore::install(nullptr);
  // As secret-tool stores it: the same service and account, another schema.
  static const SecretSchema other = {
      "other.tool", SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  GError* error = nullptr;
  ASSERT_TRUE(secret_password_store_sync(&other, SECRET_COLLECTION_DEFAULT, "by hand", "old", nullptr, &error,
                                         "service", SecureStore::kService, "account", account.c_str(), nullptr));
  ASSERT_EQ(SecureStore::get(account), "old");

  ASSERT_TRUE(SecureStore::set(account, "new"));
  EXPECT_EQ(SecureStore::get(account), "new");
  EXPECT_EQ(itemsFor(account), 1);
  ASSERT_TRUE(SecureStore::set(account, "newer"));
  EXPECT_EQ(SecureStore::get(account), "newer");
  EXPECT_EQ(itemsFor(account), 1);
}

TEST(SecureStoreLockedTest, LockedKeyringIsNotAMissingItem) {
  if (std::getenv("SAYLOOM_TEST_LOCK_KEYRING") == nullptr) {
    // Always in a keyring of its own: a locked keyring cannot be unlocked
    // again without a prompt, and other test programs may share this one.
    // Without a display the keyring's unlock prompt fails at once instead of waiting for a user.
    ChildResult child = runInPrivateKeyring("SecureStoreLockedTest.*",
                                            {{"SAYLOOM_TEST_LOCK_KEYRING", "1"}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
    EXPECT_EQ(child.status, 0) << child.output;
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
    return;
  }
  SecureStore::install(nullptr);
  test::ScopedEnv logPrivate("SAYLOOM_LOG_PRIVATE", "1");
  ASSERT_TRUE(SecureStore::set("sttAPIKey", "sk-locked-away"));

  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_NE(service, nullptr);
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr);
  GList* objects = g_list_append(nullptr, collection);
  EXPECT_GE(secret_service_lock_sync(service, objects, nullptr, nullptr, &error), 1);
  g_list_free(objects);
  g_object_unref(collection);
  g_object_unref(service);

  std::string log = capturedStderr([] {
    EXPECT_EQ(SecureStore::get("sttAPIKey"), std::nullopt);
    EXPECT_FALSE(SecureStore::isMissing("sttAPIKey"));  // so nothing makes a second key
  });
  EXPECT_NE(log.find("SecItemCopyMatching failed for sttAPIKey: -1"), std::string::npos) << log;
  EXPECT_EQ(log.find("sk-locked-away"), std::string::npos) << log;
  EXPECT_TRUE(SecureStore::isMissing("neverStored"));
  // A write into the locked item fails; it neither unlocks nor adds a second item.
  log = capturedStderr([] { EXPECT_FALSE(SecureStore::set("sttAPIKey", "sk-other")); });
  EXPECT_NE(log.find("SecureStore set failed for sttAPIKey"), std::string::npos) << log;
  EXPECT_EQ(itemsFor("sttAPIKey"), 1);
}

TEST(SecureStoreNoServiceTest, UnreachableSecretServiceFailsClosed) {
  if (std::getenv("SAYLOOM_TEST_NO_SECRET_SERVICE") == nullptr) {
    // In its own process: libsecret keeps its connection for the process.
    ChildResult child = runInPrivateKeyring("SecureStoreNoServiceTest.*",
                                            {{"SAYLOOM_TEST_NO_SECRET_SERVICE", "1"},
                                             {"SAYLOOM_TEST_BUS_OVERRIDE", "unix:path=/nonexistent/bus"}});
    EXPECT_EQ(child.status, 0) << child.output;
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
    return;
  }
  SecureStore::install(nullptr);
  std::string log = capturedStderr([] {
    EXPECT_EQ(SecureStore::get("sttAPIKey"), std::nullopt);
    EXPECT_FALSE(SecureStore::isMissing("sttAPIKey"));
    EXPECT_FALSE(SecureStore::set("sttAPIKey", "sk-never-written"));
  });
  EXPECT_NE(log.find("SecureStore set failed for sttAPIKey"), std::string::npos) << log;
  EXPECT_EQ(log.find("sk-never-written"), std::string::npos) << log;
}

}  // namespace
}  // namespace sayloom
