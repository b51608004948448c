#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/CloudflareLinks.h"
#include "core/AIConsent.h"
#include "core/AIConsentPrompter.h"
#include "core/AppSettings.h"
#include "core/ServicePreset.h"
#include "platform/desktop/UrlOpener.h"
#include "platform/store/Defaults.h"
#include "platform/store/SecureStore.h"
#include "support/TempHome.h"
#include "support/TestSupport.h"
#include "support/platform/FakeSecureStore.h"
#include "support/platform/FakeUrlOpener.h"

namespace sayloom {
namespace {

// Long enough to be accepted, unlike the "short" key that later deliveries show being ignored.
const std::string kKey = "k3y-0123456789abcdefghijklmnopqrstuv";
const std::string kHostA = "sayloom-ai.alice.workers.dev";
const std::string kHostB = "sayloom-ai.bob.workers.dev";

std::string linkFor(const std::string& host, const std::string& key = kKey) {
  return "sayloom://cloudflare#worker=https%3A%2F%2F" + host + "&key=" + key;
}

// Records what the windows were asked to do, into a log shared with the hook.
class FakePresenter : public CloudflareLinkPresenter {
 public:
  explicit FakePresenter(std::vector<std::string>& log) : log_(log) {}
  // What confirmConnection returns; setting it to false stands for the user cancelling.
  bool answer = true;
  std::vector<CloudflareSetupSession::ConfirmationTexts> asked;
  // Runs at the moment the speech page opens, so a test can see what state exists by then.
  std::function<void()> onSpeechPage;

  bool confirmConnection(const CloudflareSetupSession::ConfirmationTexts& texts) override {
    asked.push_back(texts);
    log_.push_back("confirm");
    return answer;
  }
  void showSpeechPage() override {
    log_.push_back("speech page");
    if (onSpeechPage) onSpeechPage();
  }

 private:
  // Refers to the fixture's log, which must outlive this presenter.
  std::vector<std::string>& log_;
};

class CloudflareLinksTest : public test::TempHomeTest {
 protected:
  CloudflareLinksTest() {
    // Fixes the interface language so the confirmation title can be compared as English text.
    Defaults::standard().setString("interfaceLanguage", "en");
    // Stands in for AppSettings::apply(preset): notes what was already done
    // when it is called, then switches speech and cleanup to the preset.
    CloudflareSetupHooks::applyPreset.set([this](AppSettings& s, const ServicePreset& preset) {
      // Each entry records the account, whether the key is already stored and whether consent is
      // already asked at the time of the call, so the expected log proves settings are saved
      // before the preset and consent comes after it.
      log.push_back("apply " + preset.id + " account=" + s.cloudflareAccount() +
                    (s.cloudflareToken() == kKey ? " token set" : " no token") +
                    (prompter.current() ? " asked" : " not asked"));
      // The speech endpoint is built from the stored account, so a wrong account would show up in
      // sttEndpoint().
      auto bound = preset.withCloudflareAccount(s.cloudflareAccount());
      s.setSttEngineType(STTEngineType::cloud);
      s.setSttEndpoint(bound.sttEndpoint);
      s.setLlmBaseURL(bound.llmBaseURL);
      s.setLlmEnabled(true);
    });
  }
  // The hook captures this fixture, so it is cleared before the fixture goes away.
  ~CloudflareLinksTest() override { CloudflareSetupHooks::applyPreset.reset(); }

  test::ScopedFakeClock clock;
  test::ScopedMainQueue main;
  test::Installed<UrlOpener, FakeUrlOpener> opener;
  std::shared_ptr<FakeSecureStore> keys = std::make_shared<FakeSecureStore>();
  // Shares the same fake with the installed store, so tests read what was saved through keys.
  test::Installed<SecureStore, FakeSecureStore> installedKeys{keys};
  AppSettings settings;
  AIConsentPrompter prompter;
  CloudflareSetupSession session;
  std::vector<std::string> log;
  // Declared after log, so the reference it holds is already constructed.
  FakePresenter presenter{log};

  CloudflareLinkOutcome deliver(const std::vector<std::string>& urls) {
    return deliverCloudflareLinks(urls, presenter, session, settings, prompter);
  }
};

TEST_F(CloudflareLinksTest, ConnectAppliesInOrderThenAsksConsentAndOpensTheSpeechPage) {
  std::optional<AIConsent::Request> askedBeforeSpeechPage;
  presenter.onSpeechPage = [&] { askedBeforeSpeechPage = prompter.current(); };

  // The first link has a worker but no key and is skipped; the second is the one used.
  auto outcome = deliver({"sayloom://cloudflare#worker=x", linkFor(kHostA)});  // [bad, good]

  EXPECT_EQ(outcome, CloudflareLinkOutcome::connected);
  ASSERT_EQ(presenter.asked.size(), 1u);
  EXPECT_EQ(presenter.asked[0].title, "Connect Sayloom to your Cloudflare?");
  EXPECT_NE(presenter.asked[0].message.find(kHostA), std::string::npos);
  EXPECT_EQ(log, (std::vector<std::string>{
                     "confirm",
                     "apply cloudflare account=https://" + kHostA + " token set not asked",
                     "speech page",
                 }));
  EXPECT_EQ(settings.cloudflareAccount(), "https://" + kHostA);
  EXPECT_EQ(keys->stored("presetKey.cloudflare"), kKey);
  EXPECT_EQ(settings.sttEndpoint(), "https://" + kHostA + "/ai/run/@cf/openai/whisper-large-v3-turbo");
  // The consent window asks for the Worker's host before the page opens.
  ASSERT_TRUE(askedBeforeSpeechPage);
  EXPECT_EQ(askedBeforeSpeechPage->provider.host, kHostA);
  // Both roles are requested together, speech before text.
  EXPECT_EQ(askedBeforeSpeechPage->asking, (std::vector<AIConsent::Role>{AIConsent::Role::speech, AIConsent::Role::text}));
}

TEST_F(CloudflareLinksTest, OnlyTheFirstAcceptableLinkOfADeliveryIsAsked) {
  // A second acceptable link with another host and key is neither asked about nor applied.
  auto outcome = deliver({linkFor(kHostA), linkFor(kHostB, "another-key-0123456789abcdefghijklmn")});
  EXPECT_EQ(outcome, CloudflareLinkOutcome::connected);
  ASSERT_EQ(presenter.asked.size(), 1u);
  EXPECT_NE(presenter.asked[0].message.find(kHostA), std::string::npos);
  EXPECT_EQ(settings.cloudflareAccount(), "https://" + kHostA);
  EXPECT_EQ(settings.cloudflareToken(), kKey);
}

TEST_F(CloudflareLinksTest, CancelChangesNoSettingKeyOrConsentDecision) {
  settings.setSttEngineType(STTEngineType::cloud);
  settings.setSttEndpoint(ServicePreset::groq().sttEndpoint);
  ASSERT_TRUE(settings.setSttAPIKey("gsk-1"));
  // Everything is captured up front so the cancel can be compared against it.
  const auto before = settings.snapshot().values();
  const auto keysBefore = keys->items();
  const auto decisionsBefore = AIConsent::loadDecisions();

  presenter.answer = false;
  EXPECT_EQ(deliver({linkFor(kHostA)}), CloudflareLinkOutcome::declined);

  // Only the question was logged; the preset hook never ran.
  EXPECT_EQ(log, std::vector<std::string>{"confirm"});
  EXPECT_EQ(settings.snapshot().values(), before);
  EXPECT_EQ(keys->items(), keysBefore);
  EXPECT_EQ(AIConsent::loadDecisions(), decisionsBefore);
  EXPECT_FALSE(prompter.current());
}

TEST_F(CloudflareLinksTest, LinksWithoutAnAcceptableOneDoNothing) {
  const auto before = settings.snapshot().values();
  EXPECT_EQ(deliver({}), CloudflareLinkOutcome::ignored);
  // A different link path, a key that is too short and a plain web address: none qualifies.
  EXPECT_EQ(deliver({"sayloom://keys?d=e30", linkFor(kHostA, "short"), "https://" + kHostA}),
            CloudflareLinkOutcome::ignored);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(settings.snapshot().values(), before);
}

TEST_F(CloudflareLinksTest, APendingSignInTakesTheLinkWithoutAQuestion) {
  std::optional<CloudflareSetupSession::Connection> got;
  int calls = 0;
  // The callback waits on the session until a link completes the sign-in.
  session.run([&](std::optional<CloudflareSetupSession::Connection> c) {
    ++calls;
    got = c;
  });

  // A delivery without an acceptable link leaves it pending.
  EXPECT_EQ(deliver({linkFor(kHostA, "short")}), CloudflareLinkOutcome::ignored);
  EXPECT_TRUE(session.isPending());
  EXPECT_EQ(calls, 0);

  // The foreign link is skipped, the first Cloudflare link completes the sign-in and the third is
  // dropped, so the callback runs once with host A.
  EXPECT_EQ(deliver({"sayloom://other#x", linkFor(kHostA), linkFor(kHostB)}), CloudflareLinkOutcome::signInCompleted);
  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->worker, "https://" + kHostA);
  EXPECT_EQ(got->key, kKey);
  EXPECT_TRUE(presenter.asked.empty());  // no alert
  EXPECT_FALSE(session.isPending());

  // With the sign-in over, the next link is asked about again.
  presenter.answer = false;
  // Once the session is no longer pending, a link goes through the confirmation again, and the
  // answer is now no.
  EXPECT_EQ(deliver({linkFor(kHostB)}), CloudflareLinkOutcome::declined);
  EXPECT_EQ(presenter.asked.size(), 1u);
}

}  // namespace
}  // namespace sayloom
