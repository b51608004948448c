/*
 * Tests the gate that decides whether a request carrying user data may go to an AI service. Hosts
 * are sorted into local ones, known providers and entered ones. Per-host answers are recorded and
 * loaded as a JSON document in Defaults. isAllowed checks a URL and an optional role against those
 * answers. RedirectGuard and Session decide which redirects are followed, and AIConsent::data
 * sends a request only when the check passes, which is verified against a real loopback server.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/platform/FakeClock.h"
#include "core/AIConsent.h"
#include "core/AIConsentSession.h"
#include "platform/store/Defaults.h"
#include "support/LoopbackServer.h"
#include "support/TempHome.h"
#include "support/TestSupport.h"

namespace sayloom {
namespace {

using namespace std::chrono_literals;
using AIConsent::Role;
using Reply = LoopbackServer::Reply;

// Seconds between 1970 and 2001-01-01, the epoch of stored consent dates.
constexpr std::int64_t referenceDate = 978307200;

// Turns seconds after the 2001 reference into a clock time. For example, 1000.5 becomes
// 978308200.5 seconds after 1970, with the fraction kept.
TimePoint sinceReference(double seconds) {
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(Duration(referenceDate + seconds)));
}

// Provider names are localized by this default, as the English and Chinese expectations below
// show.
void setLanguage(const char* language) { Defaults::standard().setString("interfaceLanguage", language); }

// Writes raw bytes under the decisions key without going through record. This lets tests plant
// malformed or foreign-version documents.
void storeDocument(const std::string& json) {
  Defaults::standard().setData(AIConsent::decisionsKey, Bytes(json.begin(), json.end()));
}

// Yields JSON null when nothing is stored. Parsing throws on invalid JSON, so this helper is only
// called after record has written the document.
nlohmann::json storedDocument() {
  auto bytes = Defaults::standard().getData(AIConsent::decisionsKey);
  if (!bytes) return nullptr;
  return nlohmann::json::parse(std::string(bytes->begin(), bytes->end()));
}

TEST(AIConsentLocalHost, KnownLocalAndNotLocalHosts) {
  struct Case {
    const char* host;
    bool local;
  };
  const Case cases[] = {
      {"localhost", true},        {"LOCALHOST", true},          {"localhost.", true},
      {"127.8.9.10", true},       {"127.1.2.3", true},          {"::1", true},
      {"0:0:0:0:0:0:0:1", true},  {"::ffff:127.1.2.3", true},   {"localhost..", false},
      {"foo.localhost", false},   {"128.1.2.3", false},         {"::2", false},
      {"::ffff:10.1.2.3", false}, {"", false},                  {"127.1", false},
      {"10.0.0.1", false},        {"api.openai.com", false},
  };
  // Streaming the host names the failing case in the test output.
  for (const auto& c : cases) EXPECT_EQ(AIConsent::isLocalHost(c.host), c.local) << c.host;
}

class AIConsentProviders : public test::TempHomeTest {};

// Local hosts have no provider. Lookup lower-cases the host before matching.
TEST_F(AIConsentProviders, LookupByHost) {
  setLanguage("en");
  EXPECT_FALSE(AIConsent::providerForHost("127.0.0.1"));
  EXPECT_FALSE(AIConsent::providerForHost("LocalHost."));

  auto openAI = AIConsent::providerForHost("API.OpenAI.com");
  ASSERT_TRUE(openAI);
  EXPECT_EQ(openAI->host, "api.openai.com");
  EXPECT_EQ(openAI->name, "OpenAI");
  EXPECT_EQ(openAI->kind, AIConsent::Provider::Kind::company);
  EXPECT_TRUE(openAI->privacyPolicy);

  const auto& cloudflare = AIConsent::providers().at("api.cloudflare.com");
  auto worker = AIConsent::providerForHost("SAYLOOM-AI.Someone.Workers.Dev");
  ASSERT_TRUE(worker);
  // The application's Worker is its own entry, but it shares Cloudflare's privacy policy and
  // company kind.
  EXPECT_EQ(*worker, (AIConsent::Provider{"sayloom-ai.someone.workers.dev", "Cloudflare Worker sayloom-ai.someone.workers.dev",
                                          AIConsent::Provider::Kind::company, cloudflare.privacyPolicy}));

  // Only the application's own Worker counts as Cloudflare.
  auto other = AIConsent::providerForHost("Evil.Workers.Dev");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->kind, AIConsent::Provider::Kind::entered);
  EXPECT_EQ(other->name, "evil.workers.dev (a service you entered)");
  EXPECT_FALSE(other->privacyPolicy);
  // Switching language changes only the label, which here uses full-width parentheses.
  setLanguage("zh");
  EXPECT_EQ(AIConsent::providerForHost("My.Server.Example")->name, "my.server.example（你填写的服务）");

  // The two private-network servers of the tailnet preset.
  int testServers = 0;
  // The providers map is keyed by each provider's own host field.
  for (const auto& [host, provider] : AIConsent::providers()) {
    EXPECT_EQ(host, provider.host);
    if (provider.kind == AIConsent::Provider::Kind::testServer) {
      ++testServers;
      EXPECT_FALSE(provider.privacyPolicy);
    }
  }
  EXPECT_EQ(testServers, 2);
}

// The fake clock starts 1000.5 seconds after the reference, so each record stamps a date the test
// can predict.
class AIConsentDecisions : public test::TempHomeTest {
 protected:
  test::ScopedFakeClock clock{std::make_shared<FakeClock>(sinceReference(1000.5))};
};

// The second answer covers only speech, so the text denial from the first answer survives. The
// host is lower-cased to a single entry, and the date is that of the latest record: 1000.5 + 10 =
// 1010.5.
TEST_F(AIConsentDecisions, RecordKeepsOtherRolesAndStoresTheDocument) {
  ASSERT_TRUE(AIConsent::record("Api.Example.com", false, {Role::speech, Role::text}));
  clock->advance(Duration(10));
  ASSERT_TRUE(AIConsent::record("api.example.com", true, {Role::speech}));

  auto decisions = AIConsent::loadDecisions();
  ASSERT_EQ(decisions.size(), 1u);
  auto decision = AIConsent::decisionForHost("api.example.com", decisions);
  ASSERT_TRUE(decision);
  EXPECT_EQ(decision->allowed, AIConsent::RoleSet{Role::speech});
  EXPECT_EQ(decision->denied, AIConsent::RoleSet{Role::text});
  EXPECT_EQ(decision->version, 1);
  EXPECT_EQ(decision->date, sinceReference(1010.5));

  auto stored = storedDocument();
  ASSERT_TRUE(stored.contains("api.example.com"));
  const auto& entry = stored["api.example.com"];
  EXPECT_EQ(entry["allowed"], nlohmann::json::array({"speech"}));
  EXPECT_EQ(entry["denied"], nlohmann::json::array({"text"}));
  EXPECT_EQ(entry["version"], 1);
  // The stored date counts from the 2001 reference (1010.5), not from 1970.
  EXPECT_DOUBLE_EQ(entry["date"].get<double>(), 1010.5);
}

// Each of these documents holds a fault somewhere in it, and each time the whole document loads as
// empty rather than only the bad entry being dropped.
TEST_F(AIConsentDecisions, UnreadableDocumentsCountAsNoDecisions) {
  const char* documents[] = {
      R"({"a.example":{"allowed":["speech"],"denied":[],"version":1}})",                    // no date
      R"({"a.example":{"allowed":["video"],"denied":[],"version":1,"date":5}})",             // unknown role
      R"({"a.example":{"allowed":"speech","denied":[],"version":1,"date":5}})",              // not a list
      R"({"a.example":{"allowed":["speech"],"denied":[],"version":1,"date":5},"b":3})",      // one bad entry
      "not json",
      "[]",
  };
  for (const char* document : documents) {
    storeDocument(document);
    EXPECT_TRUE(AIConsent::loadDecisions().empty()) << document;
    // With no decisions loaded, a host that was never answered is refused.
    EXPECT_FALSE(AIConsent::isAllowed("https://a.example/x", Role::speech)) << document;
  }
  // The next answer writes a document holding only that host.
  ASSERT_TRUE(AIConsent::record("b.example", true, {Role::text}));
  // The unreadable document is replaced, not merged.
  auto stored = storedDocument();
  EXPECT_EQ(stored.size(), 1u);
  EXPECT_TRUE(stored.contains("b.example"));
}

// An entry of another version still loads, but decisionForHost ignores it, so the host counts as
// unanswered.
TEST_F(AIConsentDecisions, OtherVersionsCountAsAbsentAndAreReplaced) {
  storeDocument(R"({"a.example":{"allowed":["speech","text"],"denied":[],"version":2,"date":5}})");
  EXPECT_EQ(AIConsent::loadDecisions().size(), 1u);
  EXPECT_FALSE(AIConsent::decisionForHost("a.example", AIConsent::loadDecisions()));
  EXPECT_FALSE(AIConsent::isAllowed("https://a.example/", std::nullopt));

  // Recording writes a version 1 entry from scratch. The old entry's speech and text allowance
  // does not carry over, so allowed ends up empty.
  ASSERT_TRUE(AIConsent::record("a.example", false, {Role::text}));
  auto decision = AIConsent::decisionForHost("a.example", AIConsent::loadDecisions());
  ASSERT_TRUE(decision);
  EXPECT_TRUE(decision->allowed.empty());
  EXPECT_EQ(decision->denied, AIConsent::RoleSet{Role::text});
}

// Dates here are small (5 and 5.25), since only the roles and version affect the check.
TEST_F(AIConsentDecisions, TheCheck) {
  storeDocument(R"({"a.example":{"allowed":["speech"],"denied":["text"],"version":1,"date":5},)"
                R"("b.example":{"allowed":[],"denied":["speech","text"],"version":1,"date":5.25}})");
  struct Case {
    const char* url;
    std::optional<Role> role;
    bool allowed;
  };
  const Case cases[] = {
      {"https://a.example/v1/audio", Role::speech, true},
      {"https://A.EXAMPLE/v1/audio", Role::speech, true},  // stored under the lower-case host
      {"https://a.example/v1/chat", Role::text, false},
      {"https://a.example/", std::nullopt, true},
      {"https://b.example/", std::nullopt, false},
      {"https://c.example/", Role::speech, false},         // never answered
      {"http://127.0.0.1:9/x", Role::text, true},          // local: no decision needed
      {"http://[::1]:9/x", Role::speech, true},
      {"", Role::speech, false},
      {"no host at all", Role::speech, false},
      {"http://127.0.0.1\\@c.example/", Role::speech, false},  // parsers disagree on the host
  };
  for (const auto& c : cases) EXPECT_EQ(AIConsent::isAllowed(c.url, c.role), c.allowed) << c.url;
}

// A freshly recorded answer must be seen at once by a check on another thread, so no earlier
// result may be kept stale.
TEST_F(AIConsentDecisions, AnAnswerCountsForTheVeryNextCheckOnAnyThread) {
  EXPECT_FALSE(AIConsent::isAllowed("https://a.example/", Role::text));
  ASSERT_TRUE(AIConsent::record("a.example", true, {Role::text}));
  bool seen = false;
  std::thread([&] { seen = AIConsent::isAllowed("https://a.example/", Role::text); }).join();
  EXPECT_TRUE(seen);
}

// A redirect is followed only on the same host, where case and port may differ. The scheme must
// stay the same or move from http to https. A missing source, a missing target or a relative
// target is refused.
TEST(AIConsentRedirectGuard, MayFollow) {
  struct Case {
    std::optional<std::string> from, to;
    bool follow;
  };
  const Case cases[] = {
      {"http://a.example/x", "https://a.example/y", true},
      {"http://a.example/x", "http://A.Example:8080/y", true},
      {"https://a.example/x", "https://a.example/y", true},
      {"https://a.example/x", "http://a.example/y", false},
      {"https://a.example/x", "https://b.example/y", false},
      {"http://a.example/x", "http://b.example/y", false},
      {"https://a.example/x", "HTTPS://a.example/y", false},  // schemes compare as written
      {std::nullopt, "https://a.example/y", false},
      {"https://a.example/x", std::nullopt, false},
      {"https://a.example/x", "/relative", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AIConsent::RedirectGuard::mayFollow(c.from, c.to), c.follow)
        << c.from.value_or("(none)") << " -> " << c.to.value_or("(none)");
  }
}

// The loopback server answers for every name under "localhost", which the
// gate treats as outside services; so these tests reach a real server that
// needs consent.
class AIConsentGate : public test::TempHomeTest {
 protected:
  // Builds a URL with the given name and the loopback server's port, so the Host header carries
  // the name the gate judged.
  std::string at(const char* host, const std::string& path) {
    return "http://" + std::string(host) + ":" + std::to_string(server.port()) + path;
  }
  // The body stands for user speech or text, so tests can check it never reaches a host that was
  // refused.
  HttpRequest post(std::string url) {
    HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers = {{"Content-Type", "application/json"}};
    std::string body = R"({"secret":"what the user said"})";
    request.body = Bytes(body.begin(), body.end());
    request.timeout = 30s;
    return request;
  }
  // Counts requests by the Host header prefix, which distinguishes names that all reach the same
  // server.
  std::size_t requestsFor(const std::string& hostPrefix) {
    std::size_t count = 0;
    for (const auto& request : server.requests()) count += request.header("Host").starts_with(hostPrefix) ? 1 : 0;
    return count;
  }

  LoopbackServer server;
};

// Each refused request reports the host it was refused for: unanswered, refused for every role, or
// allowed only for a different role.
TEST_F(AIConsentGate, UnansweredOrRefusedHostsReceiveNothing) {
  server.on("/v1/chat/completions", Reply::json(R"({"ok":true})"));
  ASSERT_TRUE(AIConsent::record("refused.localhost", false, {Role::speech, Role::text}));
  ASSERT_TRUE(AIConsent::record("speechonly.localhost", true, {Role::speech}));
  for (const char* host : {"unanswered.localhost", "refused.localhost", "speechonly.localhost"}) {
    auto result = AIConsent::data(post(at(host, "/v1/chat/completions")), Role::text);
    ASSERT_TRUE(result.isDenied()) << host;
    EXPECT_EQ(result.denied(), AIConsent::Denied{host});
  }
  // A request with no URL is refused with an empty host.
  auto noURL = AIConsent::data(HttpRequest{}, Role::speech);
  ASSERT_TRUE(noURL.isDenied());
  EXPECT_EQ(noURL.denied().host, "");

  // A control request shows the server was there all along.
  ASSERT_TRUE(AIConsent::data(post(server.url("/v1/chat/completions")), Role::text).ok());
  EXPECT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(requestsFor("127.0.0.1"), 1u);
}

TEST_F(AIConsentGate, AnAllowedHostReceivesExactlyOneRequest) {
  server.on("/v1/chat/completions", Reply::json(R"({"ok":true})"));
  // The answer is recorded in mixed case and matched against an upper-case name, since hosts are
  // compared lower-cased.
  ASSERT_TRUE(AIConsent::record("Allowed.LocalHost", true, {Role::text}));
  auto result = AIConsent::data(post(at("ALLOWED.localhost", "/v1/chat/completions")), Role::text);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.response().status, 200);
  EXPECT_EQ(std::string(result.response().body.begin(), result.response().body.end()), R"({"ok":true})");
  ASSERT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(server.requests()[0].body, R"({"secret":"what the user said"})");

  // Refusing afterwards stops the next request.
  ASSERT_TRUE(AIConsent::record("allowed.localhost", false, {Role::text}));
  EXPECT_TRUE(AIConsent::data(post(at("allowed.localhost", "/v1/chat/completions")), Role::text).isDenied());
  EXPECT_EQ(server.requestCount(), 1u);
}

// The 307 comes back as the result with its Location intact. The second host is never contacted,
// even though it is allowed.
TEST_F(AIConsentGate, ARedirectToAnotherHostComesBackAsTheRedirect) {
  ASSERT_TRUE(AIConsent::record("a.localhost", true, {Role::speech}));
  ASSERT_TRUE(AIConsent::record("b.localhost", true, {Role::speech}));  // even an allowed one
  server.on("/upload", Reply::redirect(at("b.localhost", "/landed"), 307));
  server.on("/landed", Reply::text(200, "landed"));
  auto result = AIConsent::data(post(at("a.localhost", "/upload")), Role::speech);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.response().status, 307);
  EXPECT_EQ(result.response().location(), at("b.localhost", "/landed"));
  EXPECT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(requestsFor("b.localhost"), 0u);
}

// The Location uses "A.localhost", which still counts as the same host as "a.localhost".
TEST_F(AIConsentGate, ARedirectOnTheSameHostIsFollowed) {
  ASSERT_TRUE(AIConsent::record("a.localhost", true, {Role::text}));
  struct Case {
    int status;
    const char* method;  // of the second request
    const char* body;
  };
  // 303, and 301/302 after a POST, become a GET without the body; 307 and 308 repeat the request.
  const Case cases[] = {
      {303, "GET", ""},
      {302, "GET", ""},
      {301, "GET", ""},
      {307, "POST", R"({"secret":"what the user said"})"},
      {308, "POST", R"({"secret":"what the user said"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    std::string moved = "/moved" + std::to_string(c.status);
    server.on(moved, Reply::redirect(at("A.localhost", "/here"), c.status));
    server.on("/here", Reply::text(200, "here"));
    // The server keeps requests from earlier cases, so growth is measured from this count.
    std::size_t before = server.requestCount();
    auto result = AIConsent::data(post(at("a.localhost", moved)), Role::text);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.response().status, 200);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests.back().path, "/here");
    EXPECT_EQ(requests.back().method, c.method);
    EXPECT_EQ(requests.back().body, c.body);
  }
}

// The loop ends after the first request plus maxRedirects followed hops, and the last 302 is
// returned as the result.
TEST_F(AIConsentGate, RedirectLoopsEnd) {
  ASSERT_TRUE(AIConsent::record("a.localhost", true, {Role::text}));
  server.on("/loop", Reply::redirect(at("a.localhost", "/loop")));
  auto result = AIConsent::data(post(at("a.localhost", "/loop")), Role::text);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.response().status, 302);
  EXPECT_EQ(server.requestCount(), static_cast<std::size_t>(AIConsent::Session::maxRedirects + 1));
}

// The session in front of a TLS terminator: "https" addresses reach the same
// loopback server in plain HTTP, so the scheme rule meets a real server.
TEST_F(AIConsentGate, SchemeRulesOfTheSession) {
  // This sender rewrites https to plain http so the loopback server can answer. It then puts the
  // https address back on the response, so the session applies its scheme rules to the address it
  // actually asked for.
  AIConsent::Session session([](const HttpRequest& request, const CancelToken& token) {
    HttpRequest plain = request;
    bool tls = plain.url.starts_with("https://");
    if (tls) plain.url = "http://" + plain.url.substr(8);
    HttpResult result = Http::send(plain, token);
    if (tls && result.ok()) result.response().url = request.url;
    return result;
  });
  struct Case {
    const char* start;
    const char* target;
    int status;
    std::size_t requests;
  };
  // The expected 302 is the status Reply::redirect gives by default here. A followed redirect
  // shows up as a second request to the server.
  const Case cases[] = {
      {"https://a.localhost", "http://a.localhost", 302, 1},   // downgrade: not followed
      {"http://a.localhost", "https://a.localhost", 200, 2},   // upgrade: followed
      {"https://a.localhost", "https://b.localhost", 302, 1},  // other host: not followed
  };
  for (const auto& c : cases) {
    // A fresh server for each case keeps requestCount limited to that case.
    LoopbackServer tls;
    std::string port = ":" + std::to_string(tls.port());
    tls.on("/start", Reply::redirect(std::string(c.target) + port + "/end"));
    tls.on("/end", Reply::text(200, "end"));
    HttpRequest request;
    request.url = std::string(c.start) + port + "/start";
    request.timeout = 30s;
    HttpResult result = session.send(request, CancelToken{});
    ASSERT_TRUE(result.ok()) << c.start << " -> " << c.target << ": " << result.error().message;
    EXPECT_EQ(result.response().status, c.status) << c.start << " -> " << c.target;
    EXPECT_EQ(tls.requestCount(), c.requests) << c.start << " -> " << c.target;
  }
}

}  // namespace
}  // namespace sayloom
