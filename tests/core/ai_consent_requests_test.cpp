/*
 * Tests the request side of consent. Endpoints are gathered from the service settings and grouped
 * by host into requests that list the roles still to ask. Recorded decisions are summed up as row
 * states, and disclosure texts are built in each language. Each test runs in a temporary home, so
 * no decisions are recorded at the start. The clock is fixed, so a decision's time can be compared
 * with clock->now().
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/platform/FakeClock.h"
#include "core/AIConsentRequests.h"
#include "core/ServicePreset.h"
#include "platform/store/Defaults.h"
#include "support/TempHome.h"
#include "support/TestSupport.h"

namespace sayloom {
namespace {

using AIConsent::Endpoint;
using AIConsent::Role;
using State = AIConsent::Row::State;

// Each override returns a plain field, so a test sets just what consentEndpoints reads; both API
// key getters return an empty string.
struct Settings final : ServiceSettings {
  STTEngineType engine = STTEngineType::cloud;
  std::string endpoint;
  bool llm = false;
  std::string base;
  std::string account;
  bool backup = false;
  std::string token;

  STTEngineType sttEngineType() const override { return engine; }
  std::string sttEndpoint() const override { return endpoint; }
  std::string sttAPIKey() const override { return ""; }
  bool llmEnabled() const override { return llm; }
  std::string llmBaseURL() const override { return base; }
  std::string llmAPIKey() const override { return ""; }
  std::string cloudflareAccount() const override { return account; }
  bool sttBackupEnabled() const override { return backup; }
  std::string cloudflareToken() const override { return token; }
};

// The backup speech endpoint is expected to embed this account id in its Cloudflare URL.
const std::string accountID = "0123456789abcdef0123456789abcdef";

class AIConsentRequests : public test::TempHomeTest {
 protected:
  void language(const char* value) { Defaults::standard().setString("interfaceLanguage", value); }
  test::ScopedFakeClock clock{std::make_shared<FakeClock>(TimePoint(std::chrono::seconds(1765627200)))};
};

// With the on-device engine and cleanup off, a filled-in speech endpoint still produces no
// endpoints.
TEST_F(AIConsentRequests, EndpointsOfTheSettings) {
  Settings s;
  s.engine = STTEngineType::apple;
  s.endpoint = "https://api.groq.com/openai/v1/audio/transcriptions";
  EXPECT_TRUE(AIConsent::consentEndpoints(s).empty());

  s.engine = STTEngineType::cloud;
  s.llm = true;
  s.base = "https://api.groq.com/openai/v1";
  s.backup = true;
  s.token = "token";
  s.account = accountID;
  // Order: the speech endpoint, then the backup speech endpoint, then the cleanup base URL for
  // text.
  auto endpoints = AIConsent::consentEndpoints(s);
  ASSERT_EQ(endpoints.size(), 3u);
  EXPECT_EQ(endpoints[0], (Endpoint{s.endpoint, Role::speech}));
  EXPECT_EQ(endpoints[1].role, Role::speech);
  EXPECT_TRUE(endpoints[1].url.starts_with("https://api.cloudflare.com/client/v4/accounts/" + accountID));
  EXPECT_EQ(endpoints[2], (Endpoint{s.base, Role::text}));

  // The backup only goes with the cloud engine, even when switched on.
  s.engine = STTEngineType::apple;
  EXPECT_EQ(AIConsent::consentEndpoints(s), (std::vector<Endpoint>{{s.base, Role::text}}));

  // A Cloudflare address still holding the placeholder is no speech endpoint,
  // while the same placeholder in the cleanup address still counts.
  Settings placeholder;
  placeholder.endpoint = ServicePreset::cloudflare().sttEndpoint;
  placeholder.llm = true;
  placeholder.base = ServicePreset::cloudflare().llmBaseURL;
  // Even with only a placeholder-holding text address, requests still derives a host from it.
  auto only = AIConsent::consentEndpoints(placeholder);
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(only[0].role, Role::text);
  ASSERT_EQ(AIConsent::requests(only).size(), 1u);
  EXPECT_EQ(AIConsent::requests(only)[0].provider.host, "api.cloudflare.com");
}

TEST_F(AIConsentRequests, GroupingByHostAndWhatIsStillAsked) {
  language("en");
  // api.openai.com appears twice with different letter case, and the cases expect the two to
  // merge. The loopback address and the text with no host are left out. Requests keep the order in
  // which hosts first appear.
  std::vector<Endpoint> endpoints{
      {"https://API.OpenAI.com/v1/audio/transcriptions", Role::speech},
      {"http://127.0.0.1:8080/v1/audio/transcriptions", Role::speech},  // local: never asked
      {"https://api.groq.com/openai/v1", Role::text},
      {"https://api.openai.com/v1", Role::text},
      {"not a url with a host", Role::text},
  };
  auto requests = AIConsent::requests(endpoints);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].provider.host, "api.openai.com");
  EXPECT_EQ(requests[0].roles, (std::vector<Role>{Role::speech, Role::text}));
  EXPECT_EQ(requests[0].asking, (std::vector<Role>{Role::speech, Role::text}));
  EXPECT_EQ(requests[1].provider.host, "api.groq.com");
  // The title names the company for the host and joins both roles.
  EXPECT_EQ(AIConsent::disclosure(requests[0]).title, "Send your voice and text to OpenAI?");

  ASSERT_TRUE(AIConsent::record("api.groq.com", true, {Role::text}));
  ASSERT_TRUE(AIConsent::record("api.openai.com", false, {Role::speech}));
  requests = AIConsent::requests(endpoints);
  // Groq's only role is answered, so its request remains listed but asks nothing.
  EXPECT_TRUE(requests[1].asking.empty());
  // A refused role is not asked again, so OpenAI asks only text.
  EXPECT_EQ(requests[0].asking, std::vector<Role>{Role::text});
  // requestsToAsk keeps only requests whose asking list is not empty.
  auto toAsk = AIConsent::requestsToAsk(endpoints);
  ASSERT_EQ(toAsk.size(), 1u);
  EXPECT_EQ(toAsk[0].provider.host, "api.openai.com");

  auto rows = AIConsent::rows(endpoints);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].state, State::notAsked());  // one role refused, one never answered
  EXPECT_EQ(rows[1].state, State::allowedOn(clock->now()));
}

TEST_F(AIConsentRequests, RowStates) {
  const std::string host = "a.example";
  std::vector<Endpoint> both{{"https://a.example/stt", Role::speech}, {"https://a.example/llm", Role::text}};
  std::vector<Endpoint> textOnly{{"https://a.example/llm", Role::text}};
  // Reads the state of the single row that both lists produce for a.example.
  auto state = [](const std::vector<Endpoint>& endpoints) { return AIConsent::rows(endpoints).at(0).state; };

  EXPECT_EQ(state(both), State::notAsked());
  ASSERT_TRUE(AIConsent::record(host, true, {Role::speech, Role::text}));
  // Allowing every role gives allowedOn with the time of the record.
  EXPECT_EQ(state(both), State::allowedOn(clock->now()));
  clock->advance(Duration(60));
  ASSERT_TRUE(AIConsent::record(host, false, {Role::text}));
  // The partial state names the still-allowed role and carries the time of the newer record, taken
  // after the 60 second advance.
  EXPECT_EQ(state(both), State::partialOn({Role::speech}, clock->now()));
  // A row judges only the roles of its endpoints, so with text alone the text refusal makes it
  // declined.
  EXPECT_EQ(state(textOnly), State::declined());
  ASSERT_TRUE(AIConsent::record(host, false, {Role::speech}));
  EXPECT_EQ(state(both), State::declined());
}

// Every text of a question in both languages, for each kind of provider.
TEST_F(AIConsentRequests, DisclosureTexts) {
  AIConsent::Provider company{"api.openai.com", "OpenAI", AIConsent::Provider::Kind::company,
                              "https://openai.com/policies/privacy-policy/"};
  AIConsent::Provider entered{"my.example", "my.example (a service you entered)", AIConsent::Provider::Kind::entered,
                              std::nullopt};
  AIConsent::Provider testServer{"100.64.0.1", "Corvane test server", AIConsent::Provider::Kind::testServer,
                                 std::nullopt};
  struct Case {
    const char* language;
    AIConsent::Provider provider;
    std::vector<Role> roles;
    std::string title, recipient, policyNote, why;
    std::size_t sentLines;
  };
  // The expected line counts in the sent list vary with both the provider kind and the roles. The
  // unhandled fr language gets the Chinese texts.
  const std::vector<Case> cases{
      {"en", company, {Role::speech}, "Send your voice to OpenAI?", "OpenAI, at api.openai.com.",
       "OpenAI handles it under its own privacy policy. Corvane never receives it — it goes from this device straight "
       "to the service.",
       "To turn your speech into text.", 4},
      {"zh", company, {Role::text}, "要把你的文字发给 OpenAI 吗？", "OpenAI，服务器地址 api.openai.com。",
       "OpenAI 按它自己的隐私政策处理这些数据。Corvane 不会收到：数据从这台设备直接发给该服务。",
       "用来整理文字、执行修改和翻译、写会议摘要、做夜间回顾。", 6},
      {"en", entered, {Role::speech}, "Send your voice to my.example?",
       "A service you entered, at my.example. Whoever runs it receives this data.",
       "How it is kept is up to whoever runs that server. Corvane doesn't receive it.",
       "To turn your speech into text.", 5},
      {"zh", entered, {Role::speech, Role::text}, "要把你的语音和文字发给 my.example 吗？",
       "你填写的服务，地址 my.example。运营它的人会收到这些数据。",
       "数据怎么保存，由这台服务器的运营者决定。Corvane 不会收到。",
       "用来把语音转成文字，也用来整理文字、执行修改和翻译、写会议摘要、做夜间回顾。", 11},
      {"en", testServer, {Role::speech, Role::text}, "Send your voice and text to Corvane's test server?",
       "Corvane test server, at 100.64.0.1. Corvane receives this data.",
       "Corvane test server — recordings may be kept for testing.",
       "To turn your speech into text, and to clean up your text, carry out edit and translation requests, write "
       "meeting summaries, and run the nightly review.",
       11},
      {"fr", testServer, {Role::text}, "要把你的文字发给 Corvane 测试服务器吗？",
       "Corvane 测试服务器，地址 100.64.0.1。Corvane 会收到这些数据。", "Corvane 测试服务器：录音可能会留作测试。",
       "用来整理文字、执行修改和翻译、写会议摘要、做夜间回顾。", 6},
  };
  for (const auto& c : cases) {
    language(c.language);
    // Only the last role is asked; the other texts are still expected to cover every role of the
    // request.
    AIConsent::Request request{c.provider, c.roles, {c.roles.back()}};
    auto d = AIConsent::disclosure(request);
    SCOPED_TRACE(std::string(c.language) + " " + c.title);
    EXPECT_EQ(d.title, c.title);
    EXPECT_EQ(d.recipient, c.recipient);
    EXPECT_EQ(d.policyNote, c.policyNote);
    EXPECT_EQ(d.why, c.why);
    EXPECT_EQ(d.sent.size(), c.sentLines);
    EXPECT_EQ(d.servicePolicy, c.provider.privacyPolicy);
  }

  language("en");
  // Asking only speech, the sent list still holds the text lines, because it follows the request's
  // roles.
  auto speech = AIConsent::disclosure({entered, {Role::speech, Role::text}, {Role::speech}});
  EXPECT_EQ(speech.sent.front(),
            "Your voice recordings. In a meeting, that is the whole recording, other people's voices included.");
  EXPECT_EQ(speech.sent[4], "A meeting's whole recording, to tell the speakers apart.");
  EXPECT_EQ(speech.sent[5], "What you dictate, as text, and the text just before your cursor.");
  EXPECT_EQ(speech.sent.back(),
            "For the nightly review and knowledge notes (while \"Remember what I say\" is on): your dictation history "
            "and meeting notes, in batches.");
  EXPECT_EQ(speech.offNote,
            "Don't Allow: speech is recognized on this computer, nothing is cleaned up and nothing is sent. You can change "
            "this any time in Settings › AI › Data sent to AI.");
  // The settings footnote takes no request and depends only on the interface language.
  EXPECT_EQ(AIConsent::settingsFootnote(),
            "Your voice and text go only to the services above, and only if you allow it. Switching one off stops "
            "sending at once: speech is then recognized on this computer and nothing is cleaned up.");
  language("zh");
  speech = AIConsent::disclosure({entered, {Role::speech}, {Role::speech}});
  EXPECT_EQ(speech.sent.front(), "你的录音。会议里是整段录音，别人的声音也在内。");
  EXPECT_EQ(speech.offNote,
            "选「不允许」：语音在这台电脑上识别，不做 AI 整理，什么都不会发出去。随时可以在「设置 › AI › 发送给 AI "
            "的数据」里改。");
  EXPECT_EQ(AIConsent::settingsFootnote(),
            "你的语音和文字只会发给上面列出的服务，而且要你允许才会发。关掉某一项，马上停止发送：语音改在这台电脑上识别，"
            "也不再做 AI 整理。");
  EXPECT_EQ(AIConsent::aiOffMessage(), "AI 已关闭：设置 › AI › 发送给 AI 的数据");
}

}  // namespace
}  // namespace sayloom
