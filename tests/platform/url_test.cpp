#include "platform/text/Url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sayloom {
namespace {

using std::nullopt;

TEST(UrlTest, SplitsIntoParts) {
  struct Case {
    std::string input;
    Url expected;
  };
  const std::vector<Case> cases = {
      {"https://Api.Example.com:8443/v1/audio/transcriptions?x=1#f",
       {"https", nullopt, "Api.Example.com", 8443, "/v1/audio/transcriptions", "x=1", "f"}},
      {"HTTP://example.com", {"http", nullopt, "example.com", nullopt, "", nullopt, nullopt}},
      {"http://[::1]:7865/mcp", {"http", nullopt, "::1", 7865, "/mcp", nullopt, nullopt}},
      {"http://[fe80::1%25eth0]/", {"http", nullopt, "fe80::1%25eth0", nullopt, "/", nullopt, nullopt}},
      {"http://127.0.0.1:0", {"http", nullopt, "127.0.0.1", 0, "", nullopt, nullopt}},
      {"https://example.com./a", {"https", nullopt, "example.com.", nullopt, "/a", nullopt, nullopt}},
      {"https://user:p%40ss@host:1/p", {"https", "user:p%40ss", "host", 1, "/p", nullopt, nullopt}},
      {"https://a@b@host/", {"https", "a@b", "host", nullopt, "/", nullopt, nullopt}},
      {"https://host?q#", {"https", nullopt, "host", nullopt, "", "q", ""}},
      {"https://host:/x?", {"https", nullopt, "host", nullopt, "/x", "", nullopt}},
      {"https://语音.中国/路径?词=值", {"https", nullopt, "语音.中国", nullopt, "/路径", "词=值", nullopt}},
      {"file:///tmp/a b", {"file", nullopt, nullopt, nullopt, "/tmp/a b", nullopt, nullopt}},
      {"https://h/a?b#c?d#e", {"https", nullopt, "h", nullopt, "/a", "b", "c?d#e"}},
      // No host, and no failure either.
      {"", {"", nullopt, nullopt, nullopt, "", nullopt, nullopt}},
      {"not a url", {"", nullopt, nullopt, nullopt, "not a url", nullopt, nullopt}},
      {"localhost:8080", {"localhost", nullopt, nullopt, nullopt, "8080", nullopt, nullopt}},
      {"127.0.0.1:8080", {"", nullopt, nullopt, nullopt, "127.0.0.1:8080", nullopt, nullopt}},
      {"mailto:x@y", {"mailto", nullopt, nullopt, nullopt, "x@y", nullopt, nullopt}},
      {"/relative/path?q=1", {"", nullopt, nullopt, nullopt, "/relative/path", "q=1", nullopt}},
      {"//host.only/x", {"", nullopt, "host.only", nullopt, "/x", nullopt, nullopt}},
      {"1http://x", {"", nullopt, nullopt, nullopt, "1http://x", nullopt, nullopt}},
  };
  for (const auto& c : cases) {
    const auto url = Url::parse(c.input);
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(*url, c.expected) << c.input;
  }
}

TEST(UrlTest, RejectsMalformedAuthorities) {
  const std::vector<std::string> bad = {"http://exa mple.com/", "http://host\r\nX-Injected: 1/", "http://ho\tst",
                                       std::string("http://a\0b/", 11), "http://host\x7f/", "http://[::1/",
                                       "http://[::1]x/", "http://ho]st/", "http://host:port/", "http://host:65536/",
                                       "http://host:-1/", "http://host:123456/", "http://[::1 ]/"};
  for (const auto& text : bad) EXPECT_FALSE(Url::parse(text)) << text;
  EXPECT_TRUE(Url::parse("http://host:65535/"));
  // Spaces outside the host are the caller's business.
  EXPECT_TRUE(Url::parse("http://host/a b?c d"));
}

TEST(UrlTest, RebuildsTheString) {
  for (const char* text : {"https://Api.Example.com:8443/v1/audio/transcriptions?x=1#f", "http://[::1]:7865/mcp",
                           "https://user:pw@host/p?", "https://host#", "mailto:x@y", "not a url", "", "//h/x",
                           "https://example.com./"}) {
    const auto url = Url::parse(text);
    ASSERT_TRUE(url) << text;
    EXPECT_EQ(url->toString(), text);
    EXPECT_EQ(Url::parse(url->toString()), url) << text;
  }
  EXPECT_EQ(Url::parse("HTTPS://h")->toString(), "https://h");

  Url built;
  built.scheme = "http";
  built.host = "::1";
  built.port = 8080;
  built.path = "/mcp";
  built.query = "q=" + Url::percentEncodeQueryComponent("a&b");
  EXPECT_EQ(built.toString(), "http://[::1]:8080/mcp?q=a%26b");
}

TEST(UrlTest, PercentEncodesQueryComponents) {
  struct Case {
    std::string raw;
    std::string encoded;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"abcXYZ019-._~", "abcXYZ019-._~"},
      {"a b&c=d+e/f?g#h%", "a%20b%26c%3Dd%2Be%2Ff%3Fg%23h%25"},
      {"语音", "%E8%AF%AD%E9%9F%B3"},
      {"👍🏽", "%F0%9F%91%8D%F0%9F%8F%BD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Url::percentEncodeQueryComponent(c.raw), c.encoded);
    EXPECT_EQ(Url::percentDecode(c.encoded), c.raw);
  }
  EXPECT_EQ(Url::percentDecode("a+b%2b%2B"), "a+b++");
  EXPECT_EQ(Url::percentDecode("%e8%af%ad"), "语");
  for (const char* bad : {"%", "%4", "%G1", "abc%", "%FF", "%E8%AF"}) EXPECT_EQ(Url::percentDecode(bad), nullopt) << bad;
}

}  // namespace
}  // namespace sayloom
