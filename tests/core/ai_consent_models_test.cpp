/*
 * Tests two view models built on the AI consent store. The sheet model turns one consent request
 * into a window title, sections, policy links and button texts. The rows model turns configured
 * endpoints into switchable settings rows with one status line each. Each test runs in a temporary
 * home, so defaults and recorded decisions start empty, and the interface language is set before a
 * model is built. The rows tests fix the clock so the allowed date in a status is known, and they
 * hold a prompter so a test can see what switching a row asks.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/platform/FakeClock.h"
#include "core/AIConsentRowsModel.h"
#include "core/AIConsentSheetModel.h"
#include "core/ServiceHosts.h"
#include "platform/store/Defaults.h"
#include "support/TempHome.h"
#include "support/TestSupport.h"

namespace sayloom {
namespace {

using AIConsent::Role;
using State = AIConsent::Row::State;

// Writes the interfaceLanguage default that the models read; nullopt removes the key, which leaves
// the models on their fallback language, Chinese in the test below.
void language(const std::optional<std::string>& value) {
  if (value) {
    Defaults::standard().setString("interfaceLanguage", *value);
  } else {
    Defaults::standard().remove("interfaceLanguage");
  }
}

// 13 December 2025, noon UTC: the same calendar day in every time zone within 11 hours.
const TimePoint december13 = TimePoint(std::chrono::seconds(1765627200));

// Root of the maker's website; each expected maker privacy link is this root plus a language
// segment and /sayloom/privacy.
const std::string maker = "https://" + std::string(ServiceHosts::makerWebsite);

// Provider of the entered kind with no privacy policy of its own, so a sheet built from it links
// only to the maker's policy.
AIConsent::Provider entered(const std::string& host) {
  return {host, host + " (a service you entered)", AIConsent::Provider::Kind::entered, std::nullopt};
}

class AIConsentSheetModelTest : public test::TempHomeTest {
 protected:
  test::ScopedMainQueue main;
};

// Without a request the model is flagged empty and carries no title, sections or links, so a view
// built from it shows nothing.
TEST_F(AIConsentSheetModelTest, NoQuestionShowsNothing) {
  auto model = AIConsentSheetModel::make(std::nullopt);
  EXPECT_TRUE(model.isEmpty);
  EXPECT_TRUE(model.title.empty());
  EXPECT_TRUE(model.sections.empty());
  EXPECT_TRUE(model.links.empty());
}

TEST_F(AIConsentSheetModelTest, QuestionInEnglish) {
  language("en");
  AIConsent::Provider groq{"api.groq.com", "Groq", AIConsent::Provider::Kind::company, "https://groq.com/privacy-policy/"};
  auto model = AIConsentSheetModel::make(AIConsent::Request{groq, {Role::speech}, {Role::speech}});
  EXPECT_FALSE(model.isEmpty);
  EXPECT_EQ(model.windowTitle, "Data sent to AI");
  EXPECT_EQ(model.title, "Send your voice to Groq?");
  // Three sections are expected in order: who receives it, what is sent, and why; for speech alone
  // the middle section has four lines.
  ASSERT_EQ(model.sections.size(), 3u);
  EXPECT_EQ(model.sections[0], (AIConsentSheetModel::Section{"WHO RECEIVES IT", {"Groq, at api.groq.com."}}));
  EXPECT_EQ(model.sections[1].heading, "WHAT IS SENT");
  EXPECT_EQ(model.sections[1].lines.size(), 4u);
  EXPECT_EQ(model.sections[2], (AIConsentSheetModel::Section{"WHY", {"To turn your speech into text."}}));
  // The service's own policy link comes first and the maker's second; the maker link follows the
  // interface language.
  EXPECT_EQ(model.links, (std::vector<AIConsentSheetModel::Link>{
                             {"Groq privacy policy", "https://groq.com/privacy-policy/"},
                             {"Corvane privacy policy", maker + "/en/sayloom/privacy"},
                         }));
  EXPECT_EQ(model.allowTitle, "Allow");
  EXPECT_EQ(model.dontAllowTitle, "Don't Allow");
  // Only the prefix of the off note is checked here, since its full text is tested with the
  // disclosures.
  EXPECT_TRUE(model.offNote.starts_with("Don't Allow: "));
}

TEST_F(AIConsentSheetModelTest, QuestionInChineseWithoutAServicePolicy) {
  language(std::nullopt);  // no language set: Chinese
  auto model = AIConsentSheetModel::make(AIConsent::Request{entered("my.example"), {Role::text}, {Role::text}});
  EXPECT_EQ(model.windowTitle, "发送给 AI 的数据");
  EXPECT_EQ(model.sections[0].heading, "谁会收到");
  EXPECT_EQ(model.sections[1].heading, "发送什么");
  EXPECT_EQ(model.sections[2].heading, "为什么发");
  EXPECT_EQ(model.links, (std::vector<AIConsentSheetModel::Link>{
                             {"Corvane 隐私政策", maker + "/zh/sayloom/privacy"},
                         }));
  EXPECT_EQ(model.allowTitle, "允许");
  EXPECT_EQ(model.dontAllowTitle, "不允许");
  // German is not a handled language, so the maker URL keeps the Chinese path segment.
  language("de");
  EXPECT_TRUE(AIConsentSheetModel::makerPrivacyPolicyURL()->ends_with("/zh/sayloom/privacy"));
}

class AIConsentRowsModelTest : public test::TempHomeTest {
 protected:
  test::ScopedMainQueue main;
  // A fixed clock makes State::allowedOn(december13) match what a freshly recorded decision
  // stores.
  test::ScopedFakeClock clock{std::make_shared<FakeClock>(december13)};
  AIConsentPrompter prompter;
};

TEST_F(AIConsentRowsModelTest, StatusTexts) {
  // The date is formatted for the locale passed in, not for the interface language, so the Chinese
  // cases embed the same English date.
  const std::string date = AIConsentRowsModel::abbreviatedDate(december13, "en_US");
  ASSERT_EQ(date, "Dec 13, 2025");
  struct Case {
    const char* language;
    std::vector<Role> roles;
    State state;
    std::string text;
  };
  // A status is the host, then the roles joined with " + ", then the state. A partial row names
  // only its allowed roles and shows no date, and a declined row shows no roles at all.
  const std::vector<Case> cases{
      {"en", {Role::speech}, State::allowedOn(december13), "h.example · speech · allowed " + date},
      {"en", {Role::speech, Role::text}, State::allowedOn(december13), "h.example · speech + text · allowed " + date},
      {"en", {Role::speech, Role::text}, State::partialOn({Role::speech}, december13), "h.example · only speech allowed"},
      {"en", {Role::text}, State::declined(), "h.example · not allowed — on-device only"},
      {"en", {Role::speech, Role::text}, State::notAsked(), "h.example · speech + text · not asked yet"},
      {"zh", {Role::speech}, State::allowedOn(december13), "h.example · 语音 · " + date + "允许"},
      {"zh", {Role::speech, Role::text}, State::partialOn({Role::text}, december13), "h.example · 只允许了文字"},
      {"zh", {Role::text}, State::declined(), "h.example · 未允许，只在本机处理"},
      {"zh", {Role::speech, Role::text}, State::notAsked(), "h.example · 语音 + 文字 · 还没问过你"},
  };
  for (const auto& c : cases) {
    language(c.language);
    // The asking list is left empty because statusText reads only the roles and the state.
    AIConsent::Row row{{entered("h.example"), c.roles, {}}, c.state};
    EXPECT_EQ(AIConsentRowsModel::statusText(row, "en_US"), c.text);
  }
}

TEST_F(AIConsentRowsModelTest, SwitchingRows) {
  language("en");
  std::vector<AIConsent::Endpoint> endpoints{{"https://h.example/llm", Role::text}};
  // Speech is allowed, text is allowed, then text is refused; the later answer for text wins, so
  // the row ends up allowed for speech only, a partial row.
  ASSERT_TRUE(AIConsent::record("h.example", true, {Role::speech}));
  std::vector<AIConsent::Endpoint> both{{"https://h.example/stt", Role::speech}, {"https://h.example/llm", Role::text}};
  ASSERT_TRUE(AIConsent::record("h.example", true, {Role::text}));
  ASSERT_TRUE(AIConsent::record("h.example", false, {Role::text}));

  // A partial row shows off; switching it on asks every role again.
  auto items = AIConsentRowsModel::items(both, "en_US");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_FALSE(items[0].isOn);
  EXPECT_EQ(items[0].name, "h.example (a service you entered)");
  EXPECT_EQ(items[0].status, "h.example · only speech allowed");
  // A partial row shows as off, and switching it on asks every role, not just the refused one.
  AIConsentRowsModel::setOn(items[0].row, true, prompter);
  ASSERT_TRUE(prompter.current());
  EXPECT_EQ(prompter.current()->asking, (std::vector<Role>{Role::speech, Role::text}));
  prompter.answer(true);
  items = AIConsentRowsModel::items(both, "en_US");
  EXPECT_TRUE(items[0].isOn);
  EXPECT_EQ(items[0].status, "h.example · speech + text · allowed Dec 13, 2025");

  // Switching off refuses both roles, even for a host that only gets text.
  int before = prompter.revision();
  AIConsentRowsModel::setOn(AIConsentRowsModel::items(endpoints)[0].row, false, prompter);
  EXPECT_EQ(prompter.revision(), before + 1);
  auto decision = AIConsent::decisionForHost("h.example", AIConsent::loadDecisions());
  // The refusal covers speech and text even though this endpoint list holds only a text endpoint.
  EXPECT_EQ(decision->denied, (AIConsent::RoleSet{Role::speech, Role::text}));
  EXPECT_TRUE(decision->allowed.empty());
  EXPECT_EQ(AIConsentRowsModel::items(endpoints)[0].status, "h.example · not allowed — on-device only");
}

}  // namespace
}  // namespace sayloom
