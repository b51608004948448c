#include "app/ServiceHooks.h"

#include <gtest/gtest.h>

#include "cleanup/VocabularySyncHooks.h"
#include "core/SettingsHooks.h"
#include "history/VocabularySync.h"
#include "platform/store/Defaults.h"
#include "support/TempHome.h"

namespace sayloom {
namespace {

class ServiceHooksTest : public test::TempHomeTest {
 protected:
  ~ServiceHooksTest() override {
    VocabularySyncHooks::install({});
    SettingsHooks::vocabularySyncerReschedule.reset();
    SettingsHooks::mcpServerApplySettings.reset();
  }
};

TEST_F(ServiceHooksTest, TheVocabularyStoreReachesVocabularySync) {
  installServiceHooks();
  EXPECT_TRUE(VocabularySyncHooks::installedSyncSoon.isSet());
  EXPECT_TRUE(SettingsHooks::vocabularySyncerReschedule.isSet());
  EXPECT_TRUE(SettingsHooks::mcpServerApplySettings.isSet());

  const TimePoint deleted = Clock::shared().now();
  VocabularySyncHooks::installedRecordTombstones({{"kuber", "Kubernetes"}}, Defaults::standard(), deleted);
  auto tombstones = VocabularySync::tombstones(Defaults::standard(), deleted);
  ASSERT_EQ(tombstones.size(), 1u);
  EXPECT_EQ(tombstones[0].heard, "kuber");
  EXPECT_EQ(tombstones[0].deleted, true);
}

}  // namespace
}  // namespace sayloom
