/*
 * Tests for AppProfileStore and the app-family helpers. Each store test runs in a temporary home,
 * so the standard Defaults domain starts empty. The fixture reads and writes the stored profile
 * list as raw JSON bytes under AppProfileStore::defaultsKey, and counts the ".unreadable-" files
 * kept beside the defaults file. AppProfileStore::seededKey decides whether the built-in profiles
 * are merged in when a store is built. Persistence tests drop the store, call
 * Defaults::reloadForTesting, and then build a fresh store to see what was written.
 */
#include "core/AppProfileStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/AppFamily.h"
#include "platform/store/Defaults.h"
#include "support/TempHome.h"

namespace sayloom {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class AppProfileStoreTest : public test::TempHomeTest {
 protected:
  // Parses the stored list as it is on disk. When the key is absent it returns a null json, whose
  // size() is 0.
  static json stored() {
    auto data = Defaults::standard().getData(AppProfileStore::defaultsKey);
    return data ? json::parse(stringOf(*data)) : json();
  }
  // Writes the text verbatim, so a test can plant malformed or partial lists that the store's own
  // writer would not produce.
  static void storeRaw(const std::string& text) {
    Defaults::standard().setData(AppProfileStore::defaultsKey, bytesOf(text));
  }
  int unreadableCopies() const {
    int n = 0;
    // The comparison yields a bool, so each matching file name adds exactly 1 to the count.
    for (const auto& entry : fs::directory_iterator(Defaults::standard().file().parent_path()))
      n += entry.path().filename().string().find(".unreadable-") != std::string::npos;
    return n;
  }
};

// With no seeded flag and an empty list, the store seeds 20 built-ins in memory and on disk and
// sets the flag. Removals persist, and the next store does not re-add them because the flag is
// already set.
TEST_F(AppProfileStoreTest, FirstRunSeedsTheTwentyBuiltInsOnceOnly) {
  {
    AppProfileStore store;
    EXPECT_EQ(store.all().size(), 20u);
    EXPECT_EQ(stored().size(), 20u);
    EXPECT_EQ(Defaults::standard().getBool(AppProfileStore::seededKey), true);
    auto lark = store.profile("com.electron.lark");
    ASSERT_TRUE(lark);
    EXPECT_EQ(lark->sendKey, SendKeyType::cmdEnter);
    EXPECT_TRUE(lark->autoSend);
    EXPECT_FALSE(store.profile("com.apple.Notes")->autoSend);
    ASSERT_TRUE(store.remove("com.tencent.xinWeChat"));
    ASSERT_TRUE(store.remove("com.tencent.qq"));
  }
  // Reloads Defaults so the second store reads what the first one wrote, not state held from
  // before.
  Defaults::reloadForTesting();
  AppProfileStore next;
  EXPECT_EQ(next.all().size(), 18u);
  EXPECT_FALSE(next.profile("com.tencent.xinWeChat"));
  // resetToBuiltIns brings the two removed entries back, giving 20 again, and leaves the seeded
  // flag set.
  ASSERT_TRUE(next.resetToBuiltIns());
  EXPECT_EQ(next.all().size(), 20u);
  EXPECT_EQ(Defaults::standard().getBool(AppProfileStore::seededKey), true);
}

// Seeding skips a built-in whose bundle ID the user already stored. The count stays at 20 with no
// duplicate, and the user's name and autoSend survive.
TEST_F(AppProfileStoreTest, SeedingKeepsTheUsersOwnProfile) {
  storeRaw(R"([{"bundleID":"com.tencent.xinWeChat","displayName":"My WeChat","sendKey":"enter","autoSend":false}])");
  AppProfileStore store;
  EXPECT_EQ(store.all().size(), 20u);
  auto wechat = store.profile("com.tencent.xinWeChat");
  ASSERT_TRUE(wechat);
  EXPECT_EQ(wechat->displayName, "My WeChat");
  EXPECT_FALSE(wechat->autoSend);
}

// Lookup compares bundle IDs byte for byte, while the list is ordered by lower-cased display name.
// That is why "notepad" sorts before "Notes", even though 'N' sorts before 'n' by byte value.
TEST_F(AppProfileStoreTest, LookupIsExactAndListIsSortedByLowerCasedName) {
  AppProfileStore store;
  EXPECT_FALSE(store.profile("COM.TENCENT.XINWECHAT"));
  EXPECT_TRUE(store.profile("com.tencent.xinWeChat"));
  store.upsert({"x.lower", "notepad", SendKeyType::enter, false, std::nullopt});

  std::vector<std::string> names;
  for (const auto& p : store.all()) names.push_back(p.displayName);
  // Gives the position of a name in the list, or names.size() when the name is absent.
  auto at = [&](const std::string& name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
  EXPECT_LT(at("notepad"), at("Notes"));  // by lower case, not by byte
  EXPECT_LT(at("Notes"), at("Notion"));
  EXPECT_LT(at("Obsidian"), at("QQ"));
  // Checks every adjacent pair with a case-folding comparator. tolower is given an unsigned char,
  // so bytes above 127 stay within its defined range.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    std::string la = a, lb = b;
    for (auto& c : la) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (auto& c : lb) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return la < lb;
  }));
}

// A nullopt delay is left out of the JSON entirely, not written as null, while 1.5 is stored as a
// number. Both profiles compare equal after a reload.
TEST_F(AppProfileStoreTest, DelayIsWrittenOnlyWhenPresentAndReadsBackEqual) {
  AppProfile none{"a.none", "None", SendKeyType::enter, true, std::nullopt};
  AppProfile some{"a.some", "Some", SendKeyType::cmdEnter, true, 1.5};
  {
    AppProfileStore store;
    ASSERT_TRUE(store.upsert(none));
    ASSERT_TRUE(store.upsert(some));
  }
  // seen confirms both entries were found, so the loop cannot pass by matching nothing.
  int seen = 0;
  for (const auto& item : stored()) {
    if (item["bundleID"] == "a.none") {
      EXPECT_FALSE(item.contains("autoSendDelay"));
      ++seen;
    } else if (item["bundleID"] == "a.some") {
      EXPECT_EQ(item["autoSendDelay"], 1.5);
      ++seen;
    }
  }
  EXPECT_EQ(seen, 2);
  Defaults::reloadForTesting();
  AppProfileStore reread;
  EXPECT_EQ(reread.profile("a.none"), none);
  EXPECT_EQ(reread.profile("a.some"), some);
}

// Each row is unreadable in a different way: not JSON, an object instead of an array, a sendKey
// with the wrong case, and a missing sendKey. Every one yields an empty store and one more kept
// copy.
TEST_F(AppProfileStoreTest, UnreadableStoredListIsKeptAsideAndIgnored) {
  const std::string rows[] = {
      "not json",
      R"({"bundleID":"x"})",
      R"([{"bundleID":"x","displayName":"X","sendKey":"Enter","autoSend":true}])",
      R"([{"bundleID":"x","displayName":"X","autoSend":true}])",
  };
  int copies = 0;
  for (const auto& raw : rows) {
    SCOPED_TRACE(raw);
    // The seeded flag is set on each pass, so built-ins cannot fill the list and hide that the
    // stored one was rejected.
    Defaults::standard().setBool(AppProfileStore::seededKey, true);
    storeRaw(raw);
    AppProfileStore store;
    EXPECT_TRUE(store.all().empty());
    EXPECT_EQ(unreadableCopies(), ++copies);
  }
  for (const auto& entry : fs::directory_iterator(Defaults::standard().file().parent_path())) {
    std::string name = entry.path().filename().string();
    if (name.find(".unreadable-") != std::string::npos) {
      // Kept copies are named with the "appProfilesV1" prefix followed by ".unreadable-".
      EXPECT_TRUE(name.starts_with("appProfilesV1.unreadable-")) << name;
    }
  }
  // Not seeded yet: the built-ins come in place of the unreadable list.
  Defaults::standard().remove(AppProfileStore::seededKey);
  // "[1]" holds a non-object element. With the seeded flag removed, the built-ins are seeded in
  // place of the rejected list, giving 20.
  storeRaw("[1]");
  AppProfileStore store;
  EXPECT_EQ(store.all().size(), 20u);
}

TEST_F(AppProfileStoreTest, DuplicateStoredIdentifierLoadsWithTheLaterOne) {
  Defaults::standard().setBool(AppProfileStore::seededKey, true);
  // Both entries share the ID "d". A null autoSendDelay and the unknown key "extra" are accepted,
  // and the later entry replaces the earlier one.
  storeRaw(R"([{"bundleID":"d","displayName":"First","sendKey":"enter","autoSend":true,"autoSendDelay":null},
               {"bundleID":"d","displayName":"Second","sendKey":"cmdEnter","autoSend":false,"extra":1}])");
  AppProfileStore store;
  ASSERT_EQ(store.all().size(), 1u);
  EXPECT_EQ(store.profile("d")->displayName, "Second");
}

TEST(AppFamilyTest, FamilyKeysAndListMembership) {
  // appFamilyKey maps known identifiers of one app to a shared key and lower-cases the rest. For
  // example, "Org.Example.App" becomes "org.example.app".
  EXPECT_EQ(appFamilyKey("com.tencent.xin"), "wechat");
  EXPECT_EQ(appFamilyKey("com.tencent.xinWeChat"), "wechat");
  EXPECT_EQ(appFamilyKey("COM.LASTPASS.LASTPASS"), "lastpass");
  EXPECT_EQ(appFamilyKey("Org.Example.App"), "org.example.app");

  struct Row {
    std::vector<std::string> list;
    std::optional<std::string> bundleID;
    bool contained;
  };
  // Membership compares families, not raw strings. A different identifier of the same family
  // matches, case is ignored, and an empty list or absent ID never matches.
  const Row rows[] = {
      {{"com.agilebits.onepassword7"}, "com.1password.1password", true},
      {{"com.agilebits.onepassword7"}, "COM.AGILEBITS.ONEPASSWORD", true},
      {{"com.agilebits.onepassword7"}, "com.bitwarden.desktop", false},
      {{"com.agilebits.onepassword7"}, std::nullopt, false},
      {{}, "com.agilebits.onepassword7", false},
      {{"org.Example.App"}, "ORG.example.app", true},
      {{"com.apple.mobilenotes"}, "com.apple.Notes", true},
      {{"WhatsApp"}, "net.whatsapp.whatsapp", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.bundleID.value_or("(absent)"));
    EXPECT_EQ(appFamilyListContains(row.list, row.bundleID), row.contained);
  }
  // The family table is expected to hold exactly 15 entries.
  EXPECT_EQ(appFamilies().size(), 15u);
}

}  // namespace
}  // namespace sayloom
