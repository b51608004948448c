/*
 * Tests Uuid generation and Base64 in its standard and URL-safe alphabets: the RFC 4648 vectors,
 * round trips over every byte value, each form's padding rules, and rejection of malformed text,
 * where decoding returns std::nullopt rather than partial bytes.
 */
#include "platform/text/Encoding.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "platform/text/Uuid.h"

namespace sayloom {
namespace {

TEST(Uuid, IsUpperCaseVersion4AndUnique) {
  // The pattern fixes the version digit to 4 and the variant digit to 8, 9, A or B, and accepts
  // only upper-case hex digits.
  const std::regex shape("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = Uuid::generate();
    ASSERT_TRUE(std::regex_match(id, shape)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Base64, StandardVectors) {
  // RFC 4648 section 10.
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(Base64::encode(plain), encoded);
    EXPECT_EQ(Base64::decode(encoded), bytesOf(plain)) << encoded;
  }
}

TEST(Base64, AllBytesRoundTripInBothAlphabets) {
  Bytes all;
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
  // Lengths run 0, 37, 74 … 740; since 37 leaves remainder 1 when divided by 3, the lengths cycle
  // through every remainder mod 3, so every padding form is covered in both alphabets.
  for (size_t length = 0; length <= all.size(); length += 37) {
    Bytes part(all.begin(), all.begin() + static_cast<long>(length));
    EXPECT_EQ(Base64::decode(Base64::encode(part)), part);
    std::string url = Base64::encodeUrl(part);
    EXPECT_EQ(url.find_first_of("+/="), std::string::npos) << url;
    EXPECT_EQ(Base64::decodeUrl(url), part);
  }
}

TEST(Base64, UrlAlphabetAndPadding) {
  // 0xfb 0xff 0xbf splits into the six-bit groups 62, 63, 62, 63, the two values the two alphabets
  // write differently.
  Bytes bytes{0xfb, 0xff, 0xbf};
  EXPECT_EQ(Base64::encode(bytes), "+/+/");
  EXPECT_EQ(Base64::encodeUrl(bytes), "-_-_");
  // URL encoding leaves out the padding, yet decodeUrl accepts text both with and without it.
  EXPECT_EQ(Base64::encodeUrl(std::string_view("f")), "Zg");
  EXPECT_EQ(Base64::decodeUrl("Zg"), bytesOf("f"));
  EXPECT_EQ(Base64::decodeUrl("Zg=="), bytesOf("f"));
}

TEST(Base64, BadInputIsRejected) {
  // Standard decoding requires full padding, so "Zg" fails, and it rejects URL characters,
  // whitespace, a newline, and padding anywhere but the end.
  const char* badStandard[] = {"Zg", "Zg=", "Z===", "Zm9v!", "Zm 9v", "Zm9v\n", "-_-_", "Zg==Zg==", "=Zg=", "Z"};
  for (const char* text : badStandard) EXPECT_EQ(Base64::decode(text), std::nullopt) << text;
  // URL decoding rejects standard-alphabet characters, whitespace, and padding that is partial,
  // unneeded, excessive or followed by more text.
  const char* badUrl[] = {"+/+/", "Zg=", "Z", "Zm9v=", "Zg==Zg", "Zm 9v", "Zm9vY==="};
  for (const char* text : badUrl) EXPECT_EQ(Base64::decodeUrl(text), std::nullopt) << text;
}

}  // namespace
}  // namespace sayloom
