#include "app/ServiceHooks.h"

#include <gtest/gtest.h>

#include "audio/SystemAudioMuter.h"
#include "cleanup/VocabularySyncHooks.h"
#include "core/AIConsentHooks.h"
#include "core/NightlyReviewHooks.h"
#include "core/SettingsHooks.h"
#include "history/VocabularySync.h"
#include "platform/store/Defaults.h"
#include "review/NightlyReviewer.h"
#include "support/TempHome.h"

namespace sayloom {
namespace {

class ServiceHooksTest : public test::TempHomeTest {
 protected:
  ~ServiceHooksTest() override {
    VocabularySyncHooks::install({});
    SettingsHooks::vocabularySyncerReschedule.reset();
    SettingsHooks::mcpServerApplySettings.reset();
    NightlyReviewHooks::hintTerms.reset();
    NightlyReviewHooks::memoryProfile.reset();
    NightlyReviewHooks::memory.reset();
    NightlyReviewer::resetSharedForTesting();
    AIConsentHooks::recordingSessionStart.reset();
    SystemAudioMuter::meetingRecording.reset();
  }
};

TEST_F(ServiceHooksTest, TheVocabularyStoreReachesVocabularySync) {
  installServiceHooks();
  EXPECT_TRUE(VocabularySyncHooks::installedSyncSoon.isSet());
  EXPECT_TRUE(SettingsHooks::vocabularySyncerReschedule.isSet());
  EXPECT_TRUE(SettingsHooks::mcpServerApplySettings.isSet());
  EXPECT_TRUE(AIConsentHooks::recordingSessionStart.isSet());
  // No meeting records, so dictation may mute the output.
  EXPECT_EQ(SystemAudioMuter::meetingRecording(), false);

  const TimePoint deleted = Clock::shared().now();
  VocabularySyncHooks::installedRecordTombstones({{"kuber", "Kubernetes"}}, Defaults::standard(), deleted);
  auto tombstones = VocabularySync::tombstones(Defaults::standard(), deleted);
  ASSERT_EQ(tombstones.size(), 1u);
  EXPECT_EQ(tombstones[0].heard, "kuber");
  EXPECT_EQ(tombstones[0].deleted, true);
}

TEST_F(ServiceHooksTest, EngineAndRefinerReachTheReviewersMemory) {
  installServiceHooks();
  NightlyReviewer::shared().setMemory("Sails boats.", {"Kayak"});
  EXPECT_EQ(NightlyReviewHooks::memoryProfile(), "Sails boats.");
  EXPECT_EQ(NightlyReviewHooks::hintTerms(20), std::vector<std::string>{"Kayak"});
  const auto memory = NightlyReviewHooks::memory();
  ASSERT_TRUE(memory);
  EXPECT_EQ(memory->terms, std::vector<std::string>{"Kayak"});
  NightlyReviewer::shared().waitForSaves();
}

}  // namespace
}  // namespace sayloom
