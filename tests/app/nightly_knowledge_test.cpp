// A nightly review with the real knowledge keeper behind the hooks: the
// review runs, the keeper files what was said, and the notice carries the
// keeper's "Last night" line. And a dictation beside the long background
// jobs.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

#include <nlohmann/json.hpp>

#include "app/ServiceHooks.h"
#include "core/NightlyReviewHooks.h"
#include "core/SettingsHooks.h"
#include "history/KnowledgeKeeperHooks.h"
#include "history/SessionStore.h"
#include "knowledge/KnowledgeKeeper.h"
#include "platform/dispatch/GlobalQueue.h"
#include "platform/store/Defaults.h"
#include "review/KnowledgeHooks.h"
#include "review/NightlyReviewer.h"
#include "support/ChatCompletionsServer.h"
#include "support/SessionFixture.h"
#include "support/TempHome.h"
#include "support/TestSupport.h"
#include "support/platform/FakePowerActivity.h"
#include "support/platform/FakeSecureStore.h"
#include "support/platform/FakeUserNotificationCenter.h"

namespace sayloom {
namespace {

using test::ChatCompletionsServer;

class NightlyKnowledgeTest : public test::TempHomeTest {
 protected:
  // Shared settings and session store are reset before anything is set, so values from an earlier
  // test cannot leak in. The language model is then turned on and pointed at the local chat
  // server. Members are constructed before this body runs, so chat.baseURL() is ready here.
  NightlyKnowledgeTest() {
    AppSettings::resetSharedForTesting();
    SessionStore::resetSharedForTesting();
    Defaults::standard().setString("interfaceLanguage", "en");
    // The notification center is put in the authorized state, the one in which the test expects
    // the review's notice to be shown.
    notices->setStatus(UserNotificationCenter::AuthorizationStatus::authorized);
    auto& settings = AppSettings::shared();
    settings.setVocabularySync(false);
    settings.setLlmEnabled(true);
    settings.setLlmBaseURL(chat.baseURL());
    settings.setLlmModel("night-model");
    settings.setSelectedLanguage("en");
    installServiceHooks();
  }
  // The keeper is waited on before any hook is reset, so a pass still under way does not reach a
  // cleared hook. The shared reviewer, store and settings are reset last, which gives the next
  // test a fresh start.
  ~NightlyKnowledgeTest() override {
    KnowledgeKeeper::shared().waitForIdle();
    KnowledgeHooks::lastRun.reset();
    KnowledgeHooks::backlog.reset();
    KnowledgeHooks::setReport.reset();
    KnowledgeHooks::distil.reset();
    KnowledgeHooks::lastNightSummary.reset();
    KnowledgeHooks::purgeExcludedApps.reset();
    KnowledgeKeeperHooks::pullFromCloud.reset();
    SettingsHooks::knowledgeKeeperPurgeExcludedApps.reset();
    SettingsHooks::vocabularySyncerReschedule.reset();
    SettingsHooks::mcpServerApplySettings.reset();
    NightlyReviewHooks::hintTerms.reset();
    NightlyReviewHooks::memoryProfile.reset();
    NightlyReviewHooks::memory.reset();
    NightlyReviewer::resetSharedForTesting();
    SessionStore::resetSharedForTesting();
    AppSettings::resetSharedForTesting();
  }

  test::Installed<SecureStore, FakeSecureStore> keys;
  test::Installed<UserNotificationCenter, FakeUserNotificationCenter> notices;
  test::Installed<PowerActivity, FakePowerActivity> activity;
  test::ScopedMainQueue main;
  ChatCompletionsServer chat;
};

TEST_F(NightlyKnowledgeTest, ANightlyReviewPostsTheKeepersLastNightLine) {
  auto& store = SessionStore::shared();
  // The entry is logged on the store's own queue and waited for, so it is in place before the
  // review reads it. As the first entry in a freshly reset store, it is the entry 1 that the
  // operations below cite.
  store.queue().sync([&] {
    ASSERT_TRUE(store.logEntry("com.apple.mail", "Mail", Clock::shared().now() - std::chrono::hours(2),
                               "we give five percent off when the client pays upfront",
                               "We give five percent off when the client pays upfront.", false, EntryKind::dictation,
                               std::nullopt));
  });
  // One add operation citing entry 1, its quote a span of the logged text.
  const nlohmann::json ops = {
      {"ops",
       {{{"op", "add"},
         {"category", "sales"},
         {"title", "Upfront discount"},
         {"takeaway", "Five percent off when the client pays upfront."},
         {"entry", 1},
         {"quote", "five percent off when the client pays upfront"},
         {"confidence", 0.9}}}}};
  // Three answers, in the order the list gives them: a plain reply, an empty term list, then the
  // operations.
  chat.reply({ChatCompletionsServer::answer("OK"), ChatCompletionsServer::answer(R"({"terms":[]})"),
              ChatCompletionsServer::answer(ops.dump())});

  // Each wait follows the one before it: first the review's saves, then the keeper's pass. Only
  // after both are done are stored() and the notice read.
  NightlyReviewer::shared().run(true);
  NightlyReviewer::shared().waitForSaves();
  KnowledgeKeeper::shared().waitForIdle();

  const auto stored = KnowledgeKeeper::shared().stored();
  ASSERT_EQ(stored.store.items.size(), 1u);
  EXPECT_EQ(stored.store.items[0].title, "Upfront discount");
  EXPECT_TRUE(stored.lastRun.has_value());
  const auto shown = notices->notices();
  ASSERT_EQ(shown.count("nightly-review"), 1u);
  // The count after "Last night:" is 1, matching the single item filed.
  EXPECT_NE(shown.at("nightly-review").body.find("Last night: 1 in "), std::string::npos)
      << shown.at("nightly-review").body;
}

// The review and the knowledge pass each wait on a model that takes its
// time; a dictation meanwhile runs through as usual, its work not queued
// behind theirs.
class DictationBesideBatchWorkTest : public test::RecordingSessionTest {};

// Two reviewers on separate files each send the ping prompt and block in the handler. The
// dictation is made and run only once both are waiting, so its request must get through while
// theirs are still held.
TEST_F(DictationBesideBatchWorkTest, ADictationFinishesWhileAReviewAndAKnowledgePassWaitOnTheModel) {
  test::Installed<PowerActivity, FakePowerActivity> power;
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  auto waiting = std::make_shared<std::atomic<int>>(0);
  // Requests that carry the ping prompt count themselves, then check the release every 50 ms. They
  // also leave when the server asks to stop, so a failed test does not hang, and they end with a
  // 500. Any other request, the dictation's, gets the reply text at once.
  chat.reply(LoopbackServer::Reply::call(
      [released, waiting](const LoopbackServer::Request& request, httplib::Response& res, const CancelToken& stopping) {
        if (request.body.find(NightlyReviewer::pingPrompt) != std::string::npos) {
          ++*waiting;
          while (released.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready &&
                 !stopping.stop_requested()) {
          }
          res.status = 500;
          res.set_content("down", "text/plain");
          return;
        }
        res.set_content(ChatCompletionsServer::replyBody("Hello from Sayloom!"), "application/json");
      }));
  speech.script({test::ScriptedSpeechServer::transcript("hello from say loom.")});
  NightlyReviewer review(tempHome.root() / "review-a.json");
  NightlyReviewer knowledge(tempHome.root() / "review-b.json");
  GlobalQueue::batch().async([&review] { review.run(true); });
  GlobalQueue::batch().async([&knowledge] { knowledge.distillKnowledge(false); });
  ASSERT_TRUE(test::eventually([&] { return *waiting == 2; }));
  make();

  dictate();

  EXPECT_EQ(session->lastOutput(), "Hello from Sayloom!");
  // Both reviewers still report running after the dictation's output is in, so the dictation did
  // not wait for them.
  EXPECT_TRUE(review.running().get());
  EXPECT_TRUE(knowledge.running().get());
  // Once released, both finish on the 500 answer. Their saves are awaited before the reviewers,
  // which live on this stack, are destroyed.
  release->set_value();
  EXPECT_TRUE(test::eventually([&] { return !review.running().get() && !knowledge.running().get(); }));
  review.waitForSaves();
  knowledge.waitForSaves();
}

}  // namespace
}  // namespace sayloom
