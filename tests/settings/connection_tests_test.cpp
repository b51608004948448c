// The connection tests' speech probes against real local servers: which
// addresses are tried, what each answer gives, when the key is sent and
// where it never goes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "core/CloudflareAddresses.h"
#include "core/ServicePreset.h"
#include "settings/ConnectionTests.h"
#include "support/LoopbackServer.h"

namespace sayloom {
namespace {

using Reply = LoopbackServer::Reply;
using Verdict = ConnectionTests::Verdict;

const std::string kAccount = "0123456789abcdef0123456789abcdef";

// Every speech probe goes through testSpeechServer with no key by default, so no Authorization
// header is sent unless a test passes one; Duration(10) is the default limit, and tests that
// expect a stall pass a shorter one.
Verdict probe(const std::string& endpoint, const std::string& key = "", Duration timeout = Duration(10)) {
  return ConnectionTests::testSpeechServer(endpoint, key, timeout);
}

// Answers one request with 500 and closes its port before the answer leaves,
// so that any later connection is refused.
class OneShotServer {
 public:
  // Takes a free loopback port, then on its own thread accepts exactly one connection, closes the
  // listener at once so the next connect is refused, reads the request up to the end of its
  // headers, and answers 500.
  OneShotServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // sin_port is still zero from the value-initialisation, so bind lets the kernel choose any
    // free port.
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(listener_, 4), 0);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    // getsockname wrote the chosen port back into address; it arrives in network byte order.
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      int client = ::accept(listener_, nullptr, nullptr);
      ::close(listener_);
      if (client < 0) return;
      char buffer[4096];
      std::string request;
      // Reads until the blank line that ends the headers, or until the client closes or fails (n
      // <= 0), so the 500 is only written after the request is in.
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      // Content-Length 0 with Connection: close gives the client a complete empty answer, so it
      // does not wait for a body.
      std::string answer = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      [[maybe_unused]] auto written = ::write(client, answer.data(), answer.size());
      ::close(client);
    });
  }
  // The destructor joins the accept thread; a test must connect at least once, or accept blocks
  // and the join waits with it.
  ~OneShotServer() { thread_.join(); }
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Each endpoint maps to an ordered list of probe URLs: /v1/audio/transcriptions gives /v1/models,
// then /health at the host root; /api/audio/transcriptions gives /api/models, then the endpoint
// itself; any other path is probed twice as given. A Cloudflare endpoint gets one token-check URL
// instead.
TEST(SpeechProbes, AreTheModelListAndHealthOrCloudflaresTokenCheck) {
  struct Case {
    std::string endpoint;
    std::vector<std::string> urls;
  };
  std::vector<Case> cases{
      {"https://s.test/v1/audio/transcriptions", {"https://s.test/v1/models", "https://s.test/health"}},
      {"https://s.test/api/audio/transcriptions", {"https://s.test/api/models", "https://s.test/api/audio/transcriptions"}},
      {"https://s.test/transcribe", {"https://s.test/transcribe", "https://s.test/transcribe"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    auto probes = ConnectionTests::speechProbes(c.endpoint);
    EXPECT_EQ(probes.urls, c.urls);
    // An empty verdict means speechProbes did not decide anything before sending, so the requests
    // go ahead.
    EXPECT_FALSE(probes.verdict);
  }
  std::string cloudflare = ServicePreset::cloudflare().withCloudflareAccount(kAccount).sttEndpoint;
  auto probes = ConnectionTests::speechProbes(cloudflare);
  // cloudflareTokenCheckURL returns an optional, which is set for a Cloudflare endpoint with a
  // real account ID.
  EXPECT_EQ(probes.urls, std::vector<std::string>{*cloudflareTokenCheckURL(cloudflare)});
  EXPECT_EQ(probes.urls[0],
            "https://api.cloudflare.com/client/v4/accounts/" + kAccount + "/ai/models/search?per_page=1");
  // The placeholder still in place ends the test before any request.
  EXPECT_EQ(probe(ServicePreset::cloudflare().sttEndpoint), (Verdict{"Enter the account ID", false}));
}

// The first probe's 404 does not decide the verdict; the second probe's 200 gives "OK". Both
// requests are GETs carrying the key as a Bearer token.
TEST(SpeechProbes, NotFoundThenHealthyIsOkAfterTwoRequestsWithTheKey) {
  LoopbackServer server;
  server.on("/v1/models", Reply::text(404));
  server.on("/health", Reply::text(200, "up"));
  EXPECT_EQ(probe(server.url("/v1/audio/transcriptions"), "sk-1"), (Verdict{"OK", true}));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/v1/models");
  EXPECT_EQ(requests[1].path, "/health");
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.header("Authorization"), "Bearer sk-1");
  }
  // Without a key there is no Authorization header at all.
  EXPECT_EQ(probe(server.url("/v1/audio/transcriptions")), (Verdict{"OK", true}));
  // Starts at index 2 so only the requests from the keyless probe are checked.
  for (size_t i = 2; i < server.requests().size(); ++i)
    EXPECT_FALSE(server.requests()[i].headers.count("Authorization"));
}

// A stalled first probe runs out its one-unit limit, and the later 404 becomes the verdict. A 401
// or 403 stops at the first probe with a hint about the key. Malformed endpoints fail before any
// request is made.
TEST(SpeechProbes, StatusesAndFailuresGiveTheirVerdicts) {
  LoopbackServer server;
  server.on("/a/v1/models", Reply::hangUntilStopped());
  server.on("/a/health", Reply::text(404));
  EXPECT_EQ(probe(server.url("/a/v1/audio/transcriptions"), "", Duration(1)), (Verdict{"HTTP 404", false}))
      << "a stall then 404";

  server.on("/b/v1/models", Reply::text(401));
  size_t before = server.requestCount();
  EXPECT_EQ(probe(server.url("/b/v1/audio/transcriptions"), "bad"), (Verdict{"HTTP 401 — check the API key", false}));
  // After 401 the health probe is skipped, so exactly one more request arrives.
  EXPECT_EQ(server.requestCount(), before + 1) << "the second probe is not tried";
  server.on("/c/v1/models", Reply::text(403));
  EXPECT_EQ(probe(server.url("/c/v1/audio/transcriptions"), "bad").text, "HTTP 403 — check the API key");

  // An empty string, a host with a space in it, and text with no scheme all give the same "Invalid
  // URL" verdict.
  for (const char* endpoint : {"", "http://bad host/v1/audio/transcriptions", "not an address"}) {
    SCOPED_TRACE(endpoint);
    EXPECT_EQ(probe(endpoint), (Verdict{"Invalid URL", false}));
  }
  // A key that could smuggle a header is never sent.
  before = server.requestCount();
  // The CR LF inside the key is refused before connecting; the unchanged request count shows that
  // nothing reached the server.
  EXPECT_FALSE(probe(server.url("/b/v1/audio/transcriptions"), "k\r\nX-Evil: 1").ok);
  EXPECT_EQ(server.requestCount(), before);
}

// The first probe gets 500, and the second finds the port closed by OneShotServer. The verdict
// must describe the refused connection, not the earlier 500.
TEST(SpeechProbes, AServerErrorThenARefusedConnectionShowsTheConnectionError) {
  OneShotServer server;
  std::string endpoint = "http://127.0.0.1:" + std::to_string(server.port()) + "/v1/audio/transcriptions";
  Verdict verdict = probe(endpoint);
  EXPECT_FALSE(verdict.ok);
  EXPECT_NE(verdict.text, "HTTP 500");
  EXPECT_FALSE(verdict.text.empty());
}

// A redirect to the same scheme, host and port is followed, and the key is sent again there. A
// redirect to another host name or port is not followed, so its 302 becomes the verdict.
TEST(SpeechProbes, RedirectsAreFollowedOnlyWithinTheProbesOwnOrigin) {
  LoopbackServer server;
  LoopbackServer elsewhere;
  elsewhere.on("/v1/models", Reply::text(200));
  server.on("/v1/models", Reply::redirect(server.url("/moved/models")));
  server.on("/moved/models", Reply::text(200));
  EXPECT_EQ(probe(server.url("/v1/audio/transcriptions"), "sk-1"), (Verdict{"OK", true}));
  // Two requests: the original /v1/models and the followed /moved/models.
  ASSERT_EQ(server.requestCount(), 2u);
  EXPECT_EQ(server.requests()[1].header("Authorization"), "Bearer sk-1");

  // Another host (the same server under another name) or another port gets nothing.
  LoopbackServer other;
  // The same server and port reached through "localhost", which counts as another origin.
  std::string otherHost = "http://localhost:" + std::to_string(server.port());
  other.on("/v1/models", Reply::redirect(otherHost + "/moved/models"));
  other.on("/health", Reply::redirect(elsewhere.url("/v1/models")));
  size_t before = server.requestCount();
  // Both of other's probes redirect off its origin; neither redirect is followed, so the last
  // status, 302, is reported.
  EXPECT_EQ(probe(other.url("/v1/audio/transcriptions"), "sk-1"), (Verdict{"HTTP 302", false}));
  EXPECT_EQ(other.requestCount(), 2u);
  EXPECT_EQ(server.requestCount(), before);
  EXPECT_EQ(elsewhere.requestCount(), 0u);
}

}  // namespace
}  // namespace sayloom
