/*
 * Tests LLMRefiner against a local chat-completions server inside a temporary home directory. It
 * covers how the endpoint URL is built, what complete() sends and which message each failure
 * gives, and that nothing leaves without a usable configuration or recorded AI consent. It also
 * checks how refine() and translate() pick a request body and fall back to the input. The server
 * serves queued replies in order and records every request, so tests assert request counts to
 * prove that a call sent nothing. The fixture resets the NightlyReviewHooks on teardown so hooks
 * set in one test do not reach the next.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cleanup/LLMRefiner.h"
#include "core/NightlyReviewHooks.h"
#include "core/AIConsent.h"
#include "platform/store/Defaults.h"
#include "support/ChatCompletionsServer.h"
#include "support/TempHome.h"

namespace sayloom {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Reply = LoopbackServer::Reply;
using test::ChatCompletionsServer;

// All trailing slashes of the base are dropped before "/chat/completions" is appended. Three
// slashes collapse just like one, and a base of only "/" becomes the bare path.
TEST(LLMRefinerURLTest, ChatCompletionsFollowsTheBaseWithoutItsSlashes) {
  struct Case {
    const char* base;
    const char* url;
  };
  const Case cases[] = {
      {"https://h/v1/", "https://h/v1/chat/completions"},
      {"https://h/v1", "https://h/v1/chat/completions"},
      {"https://h", "https://h/chat/completions"},
      {"https://h/", "https://h/chat/completions"},
      {"https://h/openai/v1///", "https://h/openai/v1/chat/completions"},
      {"/", "/chat/completions"},
  };
  for (const auto& c : cases) EXPECT_EQ(LLMRefiner::endpointURL(c.base), c.url) << c.base;
}

// Each test gets a fresh server and refiner, and settings are rebuilt per call from values(), so a
// test changes only the fields it is about.
class LLMRefinerTest : public test::TempHomeTest {
 protected:
  // The interface language is set before any test runs, because several tests compare message text
  // exactly.
  LLMRefinerTest() { Defaults::standard().setString("interfaceLanguage", "en"); }
  // The hooks are global, and one test's hook captures a local variable by reference. Without the
  // reset, a later test could call into a dead stack frame or pick up terms and profile it never
  // set.
  ~LLMRefinerTest() override {
    NightlyReviewHooks::hintTerms.reset();
    NightlyReviewHooks::memoryProfile.reset();
  }

  // Cleanup on, pointed at the stand-in service, smart mode, no key.
  AppSettings::Values values(std::string_view host = "127.0.0.1") const {
    // The base URL gets an extra trailing slash so every request also passes through the slash
    // stripping. The path the server sees must still be "/v1/chat/completions". A host other than
    // the loopback address goes through the consent gate.
    AppSettings::Values v;
    v.llmEnabled = true;
    v.llmBaseURL = chat.baseURL(host) + "/";
    v.llmModel = "test-model";
    v.dictationOutputMode = DictationOutputMode::smart;
    return v;
  }
  // The values are moved into a shared pointer to const, so a snapshot cannot change once the
  // refiner holds it.
  static AppSettings::Snapshot snapshot(AppSettings::Values v) {
    return AppSettings::Snapshot(std::make_shared<const AppSettings::Values>(std::move(v)));
  }
  AppSettings::Snapshot settings() const { return snapshot(values()); }

  static json chatBody() { return DictationPrompt::chatBody("test-model", "Reply with OK.", 16); }

  ChatCompletionsServer chat;
  LLMRefiner refiner;
};

// With a key, the request is a POST carrying a Bearer header and a JSON content type, and the body
// arrives exactly as built. The second call reuses the same server to show that an absent key
// means no Authorization header at all, rather than an empty one.
TEST_F(LLMRefinerTest, CompletePostsTheBodyAndReadsTheAnswer) {
  chat.reply(ChatCompletionsServer::answer("OK"));
  auto v = values();
  v.llmAPIKey = "sk-test";
  const json body = chatBody();
  EXPECT_EQ(refiner.complete(body, snapshot(v), 20s), LLMRefiner::Outcome::success("OK"));

  ASSERT_EQ(chat.requestCount(), 1u);
  const auto request = chat.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/v1/chat/completions");
  EXPECT_EQ(request.header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(chat.bodies()[0], body);

  // Without a key there is no Authorization header at all.
  EXPECT_TRUE(refiner.complete(body, settings(), 20s).ok());
  ASSERT_EQ(chat.requestCount(), 2u);
  EXPECT_EQ(chat.requests()[1].headers.count("Authorization"), 0u);
}

// The four queued replies are used one per call. The 401 gives its status in the message. A
// "length" cut-off, a reasoning block that never closes and a non-JSON 200 response all give the
// same parse failure. A total of four requests shows that no failure is retried.
TEST_F(LLMRefinerTest, CompleteFailures) {
  chat.reply({Reply::json(R"({"error":"bad key"})", 401), ChatCompletionsServer::answer("cut", "length"),
              Reply::json(R"({"choices":[{"message":{"content":"<think>never closed"}}]})"),
              Reply::text(200, "not json")});
  EXPECT_EQ(refiner.complete(chatBody(), settings(), 20s), LLMRefiner::Outcome::failure("LLM HTTP 401"));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(refiner.complete(chatBody(), settings(), 20s), LLMRefiner::Outcome::failure("LLM response parse failed"));
  }
  EXPECT_EQ(chat.requestCount(), 4u);
}

// Every case here is rejected before any connection is made, which the request count of zero at
// the end proves. A disabled or empty URL reads as not configured, and a URL with a blank inside
// is invalid. A key holding CR LF is refused without echoing the key. A NaN temperature cannot be
// written as JSON, so that body also fails.
TEST_F(LLMRefinerTest, NothingIsSentWithoutAUsableConfiguration) {
  chat.reply(ChatCompletionsServer::answer("OK"));
  auto off = values();
  off.llmEnabled = false;
  auto noURL = values();
  noURL.llmBaseURL = "";
  auto blank = values();
  blank.llmBaseURL = chat.baseURL() + " /";
  auto controlKey = values();
  controlKey.llmAPIKey = "sk\r\nX-Injected: 1";
  auto nan = chatBody();
  nan["temperature"] = std::nan("");

  EXPECT_EQ(refiner.complete(chatBody(), snapshot(off), 20s), LLMRefiner::Outcome::failure("LLM not configured"));
  EXPECT_EQ(refiner.complete(chatBody(), snapshot(noURL), 20s), LLMRefiner::Outcome::failure("LLM not configured"));
  EXPECT_EQ(refiner.complete(chatBody(), snapshot(blank), 20s), LLMRefiner::Outcome::failure("Invalid LLM URL"));
  // A key that would add a header of its own, and a body that is no JSON, fail before sending.
  const auto injected = refiner.complete(chatBody(), snapshot(controlKey), 20s);
  EXPECT_FALSE(injected.ok());
  EXPECT_EQ(injected.message().find("sk"), std::string::npos) << "the key must not show in the message";
  EXPECT_FALSE(refiner.complete(nan, settings(), 20s).ok());
  EXPECT_EQ(chat.requestCount(), 0u);
}

// Each host ending in .localhost reaches the same local server. Its reply is only fetched once
// consent with the text role has been recorded: unasked, refused and speech-only consent all give
// the AI-off message. Consent for the text role then lets exactly one request through.
TEST_F(LLMRefinerTest, TheConsentGateDecidesForOutsideHosts) {
  chat.reply(ChatCompletionsServer::answer("OK"));
  ASSERT_TRUE(AIConsent::record("refused.localhost", false, {AIConsent::Role::text}));
  ASSERT_TRUE(AIConsent::record("speech-only.localhost", true, {AIConsent::Role::speech}));
  for (const char* host : {"unasked.localhost", "refused.localhost", "speech-only.localhost"}) {
    const auto outcome = refiner.complete(chatBody(), snapshot(values(host)), 20s);
    EXPECT_EQ(outcome, LLMRefiner::Outcome::failure(AIConsent::aiOffMessage())) << host;
    EXPECT_TRUE(outcome.message().starts_with("AI is off")) << outcome.message();
  }
  EXPECT_EQ(chat.requestCount(), 0u);

  ASSERT_TRUE(AIConsent::record("allowed.localhost", true, {AIConsent::Role::text}));
  EXPECT_EQ(refiner.complete(chatBody(), snapshot(values("allowed.localhost")), 20s),
            LLMRefiner::Outcome::success("OK"));
  EXPECT_EQ(chat.requestCount(), 1u);
}

// The server never answers, so the 0.3 s timeout ends the call. The message is the transport's own
// description, not one of the "LLM " messages.
TEST_F(LLMRefinerTest, TransportErrorsPassTheirDescriptionThrough) {
  chat.reply(Reply::hangUntilStopped());
  const auto outcome = refiner.complete(chatBody(), settings(), 0.3s);
  EXPECT_FALSE(outcome.ok());
  EXPECT_FALSE(outcome.message().empty());
  EXPECT_FALSE(outcome.message().starts_with("LLM "));
  EXPECT_EQ(chat.requestCount(), 1u);
}

// The input is trimmed before the body is built, the hint-terms hook is asked for at most 50
// terms, and the profile and situation go into the body. Smart mode builds the cleanup body
// without the polish flag. An accepted rewrite carries no error.
TEST_F(LLMRefinerTest, RefineSendsTheCleanupBodyAndUsesAnAcceptedRewrite) {
  chat.reply(ChatCompletionsServer::answer("Let's meet on Tuesday."));
  int askedLimit = 0;
  NightlyReviewHooks::hintTerms.set([&askedLimit](int limit) {
    askedLimit = limit;
    return std::vector<std::string>{"Cordly", "HMK"};
  });
  NightlyReviewHooks::memoryProfile.set([] { return std::string("Works at HMK."); });
  const DictationPrompt::Situation situation{"Mail", "Re: plan", "", {}};

  const auto refined = refiner.refine("  um let's meet on Tuesday \n", "Hi,", situation, settings());
  EXPECT_EQ(refined, (LLMRefiner::Refined{"Let's meet on Tuesday.", std::nullopt}));
  EXPECT_EQ(askedLimit, 50);
  ASSERT_EQ(chat.requestCount(), 1u);
  EXPECT_EQ(chat.bodies()[0], DictationPrompt::cleanupBody("test-model", false, "um let's meet on Tuesday", "Hi,",
                                                           {"Cordly", "HMK"}, "Works at HMK.", situation));

  // Polish mode: the polished-text body; empty hooks give no terms and no profile.
  NightlyReviewHooks::hintTerms.reset();
  NightlyReviewHooks::memoryProfile.reset();
  auto polish = values();
  polish.dictationOutputMode = DictationOutputMode::polish;
  EXPECT_EQ(refiner.refine("let's meet on Tuesday", "", {}, snapshot(polish)).text, "Let's meet on Tuesday.");
  ASSERT_EQ(chat.requestCount(), 2u);
  const json body = chat.bodies()[1];
  EXPECT_EQ(body, DictationPrompt::cleanupBody("test-model", true, "let's meet on Tuesday", "", {}, "", {}));
  // Besides equality with cleanupBody, the message count and temperature are pinned, so a change
  // inside cleanupBody itself also shows up here.
  EXPECT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(body["temperature"], 0.4);
}

// Raw mode, disabled cleanup and whitespace-only input all return the input byte for byte,
// untrimmed, and make no request.
TEST_F(LLMRefinerTest, RefineSendsNothingInRawModeOrForABlankText) {
  chat.reply(ChatCompletionsServer::answer("changed"));
  auto raw = values();
  raw.dictationOutputMode = DictationOutputMode::raw;
  auto off = values();
  off.llmEnabled = false;
  EXPECT_EQ(refiner.refine(" as heard ", "", {}, snapshot(raw)), (LLMRefiner::Refined{" as heard ", std::nullopt}));
  EXPECT_EQ(refiner.refine(" as heard ", "", {}, snapshot(off)), (LLMRefiner::Refined{" as heard ", std::nullopt}));
  EXPECT_EQ(refiner.refine(" \n\t ", "", {}, settings()), (LLMRefiner::Refined{" \n\t ", std::nullopt}));
  EXPECT_EQ(chat.requestCount(), 0u);
}

// The first answer has a preamble and a newline, fails validation and gives "LLM rewrite
// rejected". The 500 gives its status. In both cases the text returned is the original, untrimmed
// input.
TEST_F(LLMRefinerTest, ARejectedOrFailedRewriteLeavesTheInputUntouched) {
  chat.reply({ChatCompletionsServer::answer("Sure! Here is the text:\nmeet on Tuesday"), Reply::text(500, "oops")});
  const std::string input = "  meet on tuesday \n";
  EXPECT_EQ(refiner.refine(input, "", {}, settings()), (LLMRefiner::Refined{input, "LLM rewrite rejected"}));
  EXPECT_EQ(refiner.refine(input, "", {}, settings()), (LLMRefiner::Refined{input, "LLM HTTP 500"}));
  EXPECT_EQ(chat.requestCount(), 2u);
}

// Translation skips the blank-text and output-mode checks that refine() applies, so an empty text
// is still sent. Disabled cleanup still stops it before sending.
TEST_F(LLMRefinerTest, TranslateSendsEvenAnEmptyText) {
  chat.reply(ChatCompletionsServer::answer("Hallo"));
  auto v = values();
  v.translationTarget = "German";
  v.dictationOutputMode = DictationOutputMode::raw;  // translation does not depend on it
  EXPECT_EQ(refiner.translate("", snapshot(v)), LLMRefiner::Outcome::success("Hallo"));
  ASSERT_EQ(chat.requestCount(), 1u);
  EXPECT_EQ(chat.bodies()[0], DictationPrompt::translateBody("test-model", "", "German"));

  auto off = v;
  off.llmEnabled = false;
  EXPECT_EQ(refiner.translate("text", snapshot(off)), LLMRefiner::Outcome::failure("LLM not configured"));
  EXPECT_EQ(chat.requestCount(), 1u);
}

}  // namespace
}  // namespace sayloom
