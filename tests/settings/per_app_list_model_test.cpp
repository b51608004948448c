// The per-app styles list and its sheets without widgets, over the real
// profile store in a temporary home and a fake application catalogue:
// order, summaries, counts, the offered applications, the questions, the
// sheets' results and a save that does not reach the disk.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "settings/PerAppListModel.h"
#include "support/SettingsFixture.h"
#include "support/platform/FakeAppCatalog.h"

namespace sayloom {
namespace {

using Question = PerAppListModel::Question;

// Builds an AppProfile in the struct's own order (id, name, key, auto-send, delay), though the
// parameters take auto-send before the key. With the defaults the profile has auto-send off, Enter
// as the key and no delay.
AppProfile profile(std::string id, std::string name, bool autoSend = false, SendKeyType key = SendKeyType::enter,
                   std::optional<double> delay = std::nullopt) {
  return {std::move(id), std::move(name), key, autoSend, delay};
}

class PerAppListTest : public test::SettingsFixture {
 protected:
  // Fixes the language to English and removes every profile the store starts with, so each test
  // counts rows from zero.
  PerAppListTest() {
    language("en");
    for (const auto& p : store.all()) store.remove(p.bundleID);
  }
  // Display names of the model's rows in the model's own order, so a sort can be compared in one
  // expectation.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& p : model.profiles()) out.push_back(p.displayName);
    return out;
  }
  // Gives a confirmation callback that records each question it is shown in asked and answers it
  // with yes. A test can then refuse or accept and afterwards check the wording.
  PerAppListModel::Confirm answer(bool yes) {
    return [this, yes](const Question& q) {
      asked.push_back(q);
      return yes;
    };
  }

  AppProfileStore store;
  FakeAppCatalog catalog;
  // Built from store and catalog, so both must be declared above it.
  PerAppListModel model{store, catalog};
  std::vector<Question> asked;
};

// Names are compared lowercased and the id breaks ties. "same" and "Same" tie, so a.same comes
// before b.same. The count text has a singular form for one, and the Chinese check shows it
// follows the current language.
TEST_F(PerAppListTest, RowsSortByLowerCasedNameThenIdAndCountInEnglish) {
  model.appear();
  EXPECT_TRUE(model.profiles().empty());
  EXPECT_EQ(model.countText(), "0 profiles");
  language("zh");
  EXPECT_EQ(model.countText(), "共 0 个");
  language("en");

  model.saveProfile(profile("com.z", "Zed"));
  EXPECT_EQ(model.countText(), "1 profile");
  model.saveProfile(profile("org.b", "beta"));
  model.saveProfile(profile("org.a", "Alpha"));
  model.saveProfile(profile("b.same", "Same"));
  model.saveProfile(profile("a.same", "same"));
  EXPECT_EQ(names(), (std::vector<std::string>{"Alpha", "beta", "same", "Same", "Zed"}));
  // The third row is a.same: its lowercased name ties with b.same, and "a.same" sorts before
  // "b.same".
  EXPECT_EQ(model.profiles()[2].bundleID, "a.same");
  EXPECT_EQ(model.countText(), "5 profiles");

  // Adding for an id that has a profile replaces it; editing keeps the place.
  model.saveProfile(profile("org.b", "beta", true, SendKeyType::cmdEnter, 1.5));
  EXPECT_EQ(model.countText(), "5 profiles");
  // Saving org.b again keeps it at index 1 and carries the new key, auto-send flag and 1.5 delay.
  // The count is unchanged, so the profile was replaced, not added.
  EXPECT_EQ(model.profiles()[1], profile("org.b", "beta", true, SendKeyType::cmdEnter, 1.5));
  // The replacement reached the store itself, not only the model's row list.
  EXPECT_EQ(store.profile("org.b")->autoSendDelay, 1.5);
  EXPECT_FALSE(model.saveFailure());
}

// The delay part appears whenever a delay is set, even 0.0 with auto-send off. It always has one
// decimal, so 2.0 reads "2.0s". The cmdEnter key is shown as Ctrl+Enter.
TEST_F(PerAppListTest, SummaryTable) {
  struct Case {
    AppProfile p;
    const char* line;
  };
  const Case cases[] = {
      {profile("a", "A", true, SendKeyType::cmdEnter, 0.8), "Auto-send: ON · Send key: Ctrl+Enter · Delay: 0.8s"},
      {profile("a", "A", false, SendKeyType::enter), "Auto-send: OFF · Send key: Enter"},
      {profile("a", "A", true, SendKeyType::enter, 2.0), "Auto-send: ON · Send key: Enter · Delay: 2.0s"},
      {profile("a", "A", false, SendKeyType::enter, 0.0), "Auto-send: OFF · Send key: Enter · Delay: 0.0s"},
  };
  for (const auto& c : cases) EXPECT_EQ(PerAppListModel::summary(c.p), c.line);
  language("zh");
  // The summary is expected to stay in English even after switching to Chinese.
  EXPECT_EQ(PerAppListModel::summary(cases[1].p), "Auto-send: OFF · Send key: Enter");
}

// Of five running entries, the one with an empty id and the one with an empty name are expected to
// be dropped. The rest sort by lowercased name: "big X", "Chat", "Xeditor". Offered apps leave out
// ids that have a profile, and ids must match exactly, so com.X is still offered beside com.x.
TEST_F(PerAppListTest, OfferedAppsLackAProfileComparedExactly) {
  catalog.setRunning({{"com.x", "Xeditor", "/x.desktop"},
                      {"com.X", "big X", "/bigx.desktop"},
                      {"org.chat", "Chat", "/chat.desktop"},
                      {"", "No id", "/noid.desktop"},
                      {"org.noname", "", "/noname.desktop"}});
  model.saveProfile(profile("com.x", "Xeditor"));
  model.appear();
  EXPECT_EQ(model.runningApps(), (std::vector<RunningAppChoice>{{"com.X", "big X"}, {"org.chat", "Chat"},
                                                                {"com.x", "Xeditor"}}));
  EXPECT_EQ(model.offeredApps(), (std::vector<RunningAppChoice>{{"com.X", "big X"}, {"org.chat", "Chat"}}));
  // Saving reloads the profiles only; the running applications are gathered on appearing.
  catalog.setRunning({});
  model.saveProfile(profile("org.chat", "Chat"));
  // A single catalogue read, from appear(), even though the catalogue was emptied and a save
  // followed. The offered list still has com.X from that earlier read.
  EXPECT_EQ(catalog.runningAppsCalls(), 1);
  EXPECT_EQ(model.offeredApps(), (std::vector<RunningAppChoice>{{"com.X", "big X"}}));
}

// Both actions go through the Confirm callback. A refusal returns false and leaves the store as it
// was; acceptance returns true.
TEST_F(PerAppListTest, DeleteAndResetAskFirst) {
  model.saveProfile(profile("org.chat", "Chat"));
  model.saveProfile(profile("org.mine", "Mine"));
  // A copy of the row, so it can be passed again after its profile is gone.
  const auto chat = model.profiles()[0];

  EXPECT_FALSE(model.deleteProfile(chat, answer(false)));
  EXPECT_EQ(asked.back(), (Question{"Delete profile for Chat?", "This cannot be undone.", "Delete"}));
  EXPECT_TRUE(store.profile("org.chat"));
  EXPECT_TRUE(model.deleteProfile(chat, answer(true)));
  EXPECT_FALSE(store.profile("org.chat"));
  EXPECT_EQ(names(), std::vector<std::string>{"Mine"});
  // Deleting one that is gone removes nothing and still reloads.
  EXPECT_TRUE(model.deleteProfile(chat, answer(true)));
  EXPECT_EQ(model.profiles().size(), 1u);

  EXPECT_FALSE(model.resetToDefaults(answer(false)));
  EXPECT_EQ(asked.back(), (Question{"Reset all per-app profiles to defaults?",
                                    "This will remove your customizations and restore built-in defaults.", "Reset"}));
  EXPECT_EQ(model.profiles().size(), 1u);
  // After accepting, user profiles are gone and the rows are exactly the built-in set, each stored
  // equal to its built-in.
  EXPECT_TRUE(model.resetToDefaults(answer(true)));
  EXPECT_FALSE(store.profile("org.mine"));
  EXPECT_EQ(model.profiles().size(), AppProfileStore::builtIns().size());
  for (const auto& builtIn : AppProfileStore::builtIns()) EXPECT_EQ(store.profile(builtIn.bundleID), builtIn);

  language("zh");
  // Question texts are built at call time in the current language.
  EXPECT_EQ(PerAppListModel::deleteQuestion(chat).message, "删除「Chat」的设置？");
  EXPECT_EQ(PerAppListModel::resetQuestion().button, "恢复");
}

// With a directory where the defaults file was, later writes fail. The failure text stays through
// a failed delete and clears only after the directory is removed and a save succeeds.
TEST_F(PerAppListTest, AFailedSaveIsShownUntilOneSucceeds) {
  auto file = Defaults::standard().file();
  model.saveProfile(profile("org.chat", "Chat"));
  std::filesystem::remove(file);
  std::filesystem::create_directories(file / "in-the-way");  // the defaults cannot be replaced now
  model.saveProfile(profile("org.mine", "Mine"));
  ASSERT_TRUE(model.saveFailure());
  EXPECT_EQ(*model.saveFailure(), PerAppListModel::saveFailedText());
  // Both rows remain: the store keeps the profile in memory though it could not be written.
  EXPECT_EQ(names(), (std::vector<std::string>{"Chat", "Mine"}));  // the store's memory holds it
  EXPECT_TRUE(model.deleteProfile(model.profiles()[0], answer(true)));
  // Still set, because the blocked file also makes the delete's save fail.
  EXPECT_TRUE(model.saveFailure());
  std::filesystem::remove_all(file);
  model.saveProfile(profile("org.mine", "Mine"));
  EXPECT_FALSE(model.saveFailure());
}

// A missing delay shows as 0.0, and a delay of 0 maps back to none in the result. Each step adds
// 0.1: 15 steps reach 1.5. 40 more would pass 5.0 but stop at 3.0. 40 steps down return to 0,
// which gives nullopt.
TEST(ProfileEditorSheet, DelayZeroStandsForNone) {
  ProfileEditorSheetModel sheet(profile("org.chat", "Chat", true, SendKeyType::cmdEnter));
  EXPECT_EQ(sheet.behavior().delay(), 0.0);
  EXPECT_EQ(sheet.behavior().delayTitle(), "Auto-send delay: 0.0 s");
  // No step below zero.
  EXPECT_FALSE(sheet.behavior().canStepDelay(-1));
  EXPECT_EQ(sheet.result(), profile("org.chat", "Chat", true, SendKeyType::cmdEnter));
  for (int i = 0; i < 15; ++i) sheet.behavior().stepDelay(+1);
  EXPECT_EQ(sheet.result().autoSendDelay, 1.5);
  for (int i = 0; i < 40; ++i) sheet.behavior().stepDelay(+1);
  EXPECT_EQ(sheet.behavior().delay(), 3.0);
  EXPECT_FALSE(sheet.behavior().canStepDelay(+1));
  for (int i = 0; i < 40; ++i) sheet.behavior().stepDelay(-1);
  EXPECT_EQ(sheet.result().autoSendDelay, std::nullopt);
  sheet.behavior().setAutoSend(false);
  sheet.behavior().setSendKey(SendKeyType::enter);
  // Id and name never change.
  EXPECT_EQ(sheet.result(), profile("org.chat", "Chat", false, SendKeyType::enter));

  ProfileEditorSheetModel withDelay(profile("a", "A", false, SendKeyType::enter, 0.8));
  EXPECT_EQ(withDelay.behavior().delayTitle(), "Auto-send delay: 0.8 s");
  EXPECT_EQ(withDelay.result().autoSendDelay, 0.8);
}

// With running apps the picker starts with nothing chosen. A chosen app gives its id and name,
// with auto-send on and Enter as the defaults. In manual mode a missing name falls back to the
// typed id. Switching back keeps the earlier choice.
TEST(AddProfileSheet, ChoosingTypingAndResolvingTheName) {
  AddProfileSheetModel sheet({{"org.chat", "Chat"}, {"com.x", "Xeditor"}});
  EXPECT_TRUE(sheet.showsManualSwitch());
  EXPECT_FALSE(sheet.isManualEntry());
  EXPECT_FALSE(sheet.canAdd());  // "Select…"
  sheet.setSelectedID("com.x");
  ASSERT_TRUE(sheet.canAdd());
  EXPECT_EQ(sheet.result(), profile("com.x", "Xeditor", true, SendKeyType::enter));

  sheet.setUseManual(true);
  // The manual fields are still empty, so Add stays off although the picker holds a choice.
  EXPECT_FALSE(sheet.canAdd());  // only the shown fields count
  sheet.setManualBundleID("org.typed");
  EXPECT_EQ(sheet.result().displayName, "org.typed");
  sheet.setManualName("Typed");
  EXPECT_EQ(sheet.result(), profile("org.typed", "Typed", true, SendKeyType::enter));
  sheet.setUseManual(false);
  EXPECT_EQ(sheet.chosenID(), "com.x");

  // With no apps the manual fields are forced and the switch is hidden. An id of spaces counts as
  // filled, is kept untrimmed, and also becomes the name.
  AddProfileSheetModel none({});
  EXPECT_FALSE(none.showsManualSwitch());
  EXPECT_TRUE(none.isManualEntry());
  EXPECT_FALSE(none.canAdd());
  none.setManualBundleID("   ");
  ASSERT_TRUE(none.canAdd());
  EXPECT_EQ(none.result().bundleID, "   ");
  EXPECT_EQ(none.result().displayName, "   ");
}

}  // namespace
}  // namespace sayloom
