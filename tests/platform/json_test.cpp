/*
 * Checks the Json reader that wraps nlohmann::json: typed access to required and optional fields,
 * the key path a DecodingError carries, strict parsing, and dates in three encodings. Each test
 * wraps the shared document kDoc in a Json view. Views returned by requiredObject and
 * requiredObjectList keep their parent's path, so an error deep in the tree names the whole path.
 * errorPath reduces each expected throw to that path string, which lets the table-driven tests
 * compare one value per case.
 */
#include "platform/text/Json.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace sayloom {
namespace {

using namespace std::chrono;
using nlohmann::json;

// kDoc pairs values that fit a type exactly with near misses. 'whole' is integral though written
// as a float, and 'half' is fractional. 'big' is the uint64 maximum, which is beyond int64.
// 'mixed' holds a number at index 1, and the second profile's name is a number.
const json kDoc = Json::parse(R"({
  "name": "语音 👍🏽", "enabled": true, "count": 3, "whole": 3.0, "ratio": 0.5,
  "half": 2.5, "big": 18446744073709551615, "nothing": null,
  "tags": ["a", "中文"], "mixed": ["a", 1],
  "settings": {"mode": "fast", "profiles": [{"name": "p0"}, {"name": 7}]}
})");

// Runs `read` and returns the key path of the DecodingError it throws.
std::string errorPath(const std::function<void()>& read) {
  try {
    read();
  } catch (const DecodingError& e) {
    // Only DecodingError is caught here, so any other exception escapes and fails the test on its
    // own.
    return e.keyPath();
  }
  // A read that returns without throwing lands here. The test is marked failed but keeps running,
  // and the caller compares its expected path against the sentinel.
  ADD_FAILURE() << "no DecodingError";
  return "<none>";
}

// The integer and double readers accept any JSON number whose value fits the type, whether it is
// stored as an integer or a float.
TEST(JsonTest, ReadsRequiredFields) {
  const Json doc(kDoc);
  EXPECT_EQ(doc.requiredString("name"), "语音 👍🏽");
  EXPECT_TRUE(doc.requiredBool("enabled"));
  EXPECT_EQ(doc.requiredInt("count"), 3);
  EXPECT_EQ(doc.requiredInt("whole"), 3);  // integral number
  EXPECT_EQ(doc.requiredDouble("ratio"), 0.5);
  EXPECT_EQ(doc.requiredDouble("count"), 3.0);  // integers are doubles too
  EXPECT_EQ(doc.requiredStringList("tags"), (std::vector<std::string>{"a", "中文"}));
  EXPECT_EQ(doc.requiredObject("settings").requiredString("mode"), "fast");
  EXPECT_EQ(doc.requiredObject("settings").requiredObjectList("profiles").at(0).requiredString("name"), "p0");
}

// The optional readers treat an absent key and a key set to null the same way and return nullopt.
// contains also reports false for a null value.
TEST(JsonTest, ReadsOptionalFields) {
  const Json doc(kDoc);
  EXPECT_EQ(doc.optionalString("name"), "语音 👍🏽");
  EXPECT_EQ(doc.optionalString("absent"), std::nullopt);
  EXPECT_EQ(doc.optionalString("nothing"), std::nullopt);
  EXPECT_EQ(doc.optionalBool("absent"), std::nullopt);
  EXPECT_EQ(doc.optionalInt("nothing"), std::nullopt);
  EXPECT_EQ(doc.optionalInt("count"), 3);
  EXPECT_EQ(doc.optionalDouble("nothing"), std::nullopt);
  EXPECT_EQ(doc.optionalStringList("absent"), std::nullopt);
  EXPECT_FALSE(doc.optionalObject("nothing"));
  EXPECT_FALSE(doc.optionalObjectList("absent"));
  EXPECT_TRUE(doc.contains("name"));
  EXPECT_FALSE(doc.contains("nothing"));
}

// Each case names the path its DecodingError must carry. Array elements append [index] and nested
// objects append a dot, so a bad second profile name reads settings.profiles[1].name.
TEST(JsonTest, NamesTheKeyPathOfEveryFault) {
  const Json doc(kDoc);
  const auto settings = doc.requiredObject("settings");
  struct Case {
    std::string expectedPath;
    std::function<void()> read;
  };
  // The list readers report the first element of the wrong type. 'tags' fails at index 0 as an
  // object list, and 'mixed' fails at index 1 as a string list.
  const std::vector<Case> cases = {
      {"absent", [&] { doc.requiredString("absent"); }},
      {"nothing", [&] { doc.requiredString("nothing"); }},  // null is not a value
      {"count", [&] { doc.requiredString("count"); }},
      {"count", [&] { doc.optionalString("count"); }},      // wrong type in an optional still throws
      {"name", [&] { doc.optionalBool("name"); }},
      {"count", [&] { doc.requiredBool("count"); }},        // no numbers as bools
      {"half", [&] { doc.requiredInt("half"); }},           // fractional
      {"ratio", [&] { doc.optionalInt("ratio"); }},
      {"big", [&] { doc.requiredInt("big"); }},             // beyond int64
      {"name", [&] { doc.requiredInt("name"); }},
      {"tags", [&] { doc.requiredDouble("tags"); }},
      {"mixed[1]", [&] { doc.requiredStringList("mixed"); }},
      {"name", [&] { doc.optionalStringList("name"); }},
      {"tags", [&] { doc.requiredObject("tags"); }},
      {"settings.absent", [&] { settings.requiredString("absent"); }},
      {"settings.profiles[1].name",
       [&] { settings.requiredObjectList("profiles").at(1).requiredString("name"); }},
      {"tags[0]", [&] { doc.requiredObjectList("tags"); }},
      {"settings.mode", [&] { settings.requiredObject("mode"); }},
  };
  for (const auto& c : cases) EXPECT_EQ(errorPath(c.read), c.expectedPath);

  // A Json built directly from a non-object with an explicit path reports that path itself when
  // any field is read from it.
  const json array = json::array({1, 2});
  EXPECT_EQ(errorPath([&] { Json(array, "list").requiredString("x"); }), "list");  // not an object
}

// what() is the key path, then a colon, then a message that names the expected type and the JSON
// type actually found.
TEST(JsonTest, ErrorMessagesNameThePath) {
  try {
    Json(kDoc).requiredObject("settings").requiredInt("mode");
    FAIL();
  } catch (const DecodingError& e) {
    EXPECT_EQ(std::string(e.what()), "settings.mode: expected an integer, found string");
  }
}

// Malformed text throws a DecodingError with an empty path, because no key was being read. Content
// left over after one complete value also counts as malformed.
TEST(JsonTest, ParseRejectsMalformedText) {
  for (const char* bad : {"", "{", "{\"a\":}", "[1,]", "nul", "{\"a\":1} x"}) {
    EXPECT_EQ(errorPath([&] { Json::parse(bad); }), "") << bad;
  }
  EXPECT_EQ(Json::parse(" [1, \"\\u00e9\"] ")[1], "é");
}

// 2024-05-01T12:30:00Z
const system_clock::time_point kMay1 = sys_days(year(2024) / 5 / 1) + hours(12) + minutes(30);

// ISO 8601 output floors to whole seconds. So 999 ms past the minute still prints :00, and half a
// second before the epoch prints the previous second.
TEST(JsonTest, EncodesDates) {
  EXPECT_EQ(Json::encodeDate(kMay1, DateEncoding::iso8601), "2024-05-01T12:30:00Z");
  EXPECT_EQ(Json::encodeDate(kMay1 + milliseconds(999), DateEncoding::iso8601), "2024-05-01T12:30:00Z");
  EXPECT_EQ(Json::encodeDate(system_clock::time_point{}, DateEncoding::iso8601), "1970-01-01T00:00:00Z");
  EXPECT_EQ(Json::encodeDate(sys_days(year(1969) / 12 / 31) + hours(23) + minutes(59) + seconds(59) + milliseconds(500),
                             DateEncoding::iso8601),
            "1969-12-31T23:59:59Z");  // rounds down before 1970 too

  // Reference-date seconds are an integer when whole and a double otherwise. The reference date
  // lies 978307200 seconds after the epoch, so 1714566600 minus 978307200 gives 736259400. One day
  // before the reference date gives -86400.
  const auto reference = Json::encodeDate(kMay1, DateEncoding::secondsSinceReferenceDate);
  EXPECT_TRUE(reference.is_number_integer());
  EXPECT_EQ(reference, 736259400);
  EXPECT_EQ(Json::encodeDate(sys_days(year(2001) / 1 / 1) + milliseconds(250), DateEncoding::secondsSinceReferenceDate), 0.25);
  EXPECT_EQ(Json::encodeDate(sys_days(year(2000) / 12 / 31), DateEncoding::secondsSinceReferenceDate), -86400);

  // Milliseconds since the epoch keep sub-millisecond precision as a fraction, so 1500
  // microseconds adds 1.5.
  EXPECT_EQ(Json::encodeDate(kMay1, DateEncoding::millisecondsSince1970), 1714566600000);
  EXPECT_EQ(Json::encodeDate(kMay1 + microseconds(1500), DateEncoding::millisecondsSince1970), 1714566600001.5);
}

// ISO 8601 input may carry a fraction, with digits past nanoseconds dropped. It may also carry an
// offset written as +hh:mm, +hhmm or +hh, which is subtracted to reach UTC. For example, 07:00 at
// -05:30 becomes 12:30.
TEST(JsonTest, DecodesDates) {
  struct Case {
    json value;
    DateEncoding encoding;
    system_clock::time_point expected;
  };
  const std::vector<Case> cases = {
      {"2024-05-01T12:30:00Z", DateEncoding::iso8601, kMay1},
      {"2024-05-01T12:30:00.250Z", DateEncoding::iso8601, kMay1 + milliseconds(250)},
      {"2024-05-01T12:30:00.123456789123Z", DateEncoding::iso8601, kMay1 + nanoseconds(123456789)},
      {"2024-05-01T20:30:00+08:00", DateEncoding::iso8601, kMay1},
      {"2024-05-01T20:30:00+0800", DateEncoding::iso8601, kMay1},
      {"2024-05-01T07:00:00-05:30", DateEncoding::iso8601, kMay1},
      {"2024-05-01T14:30:00+02", DateEncoding::iso8601, kMay1},
      {736259400, DateEncoding::secondsSinceReferenceDate, kMay1},
      {736259400.5, DateEncoding::secondsSinceReferenceDate, kMay1 + milliseconds(500)},
      {-978307200, DateEncoding::secondsSinceReferenceDate, system_clock::time_point{}},
      {1714566600000, DateEncoding::millisecondsSince1970, kMay1},
      {1714566600000.5, DateEncoding::millisecondsSince1970, kMay1 + microseconds(500)},
  };
  for (const auto& c : cases) EXPECT_EQ(Json::decodeDate(c.value, c.encoding), c.expected) << c.value.dump();

  // Round trips for every encoding.
  const auto t = kMay1 + milliseconds(125);
  // Both numeric encodings represent 125 ms exactly, so they round-trip it. ISO 8601 drops
  // fractions when encoding, so its round trip uses a whole second.
  EXPECT_EQ(Json::decodeDate(Json::encodeDate(t, DateEncoding::secondsSinceReferenceDate), DateEncoding::secondsSinceReferenceDate), t);
  EXPECT_EQ(Json::decodeDate(Json::encodeDate(t, DateEncoding::millisecondsSince1970), DateEncoding::millisecondsSince1970), t);
  EXPECT_EQ(Json::decodeDate(Json::encodeDate(kMay1, DateEncoding::iso8601), DateEncoding::iso8601), kMay1);
}

// parseIso8601 signals failure with an empty result rather than a throw. It requires a zone
// designator, a T separator, two-digit fields, a real calendar day and time, at least one digit
// after a dot, and ASCII digits only.
TEST(JsonTest, RejectsMalformedDates) {
  for (const char* bad : {"", "2024-05-01", "2024-05-01T12:30:00", "2024-05-01 12:30:00Z", "2024-02-30T00:00:00Z",
                          "2024-05-01T24:00:00Z", "2024-05-01T12:60:00Z", "2024-05-01T12:30:00.Z",
                          "2024-05-01T12:30:00+8:00", "2024-05-01T12:30:00Zjunk", "0001-01-01T00:00:00Z",
                          "２０２４-05-01T12:30:00Z", "2024-5-1T12:30:00Z"}) {
    EXPECT_FALSE(Json::parseIso8601(bad)) << bad;
  }
  EXPECT_TRUE(Json::parseIso8601("2024-02-29T00:00:00Z"));

  // Each requiredDate failure carries the field's path. These cover a string given for a numeric
  // encoding, a number given for ISO 8601, and numbers outside the range decodeDate accepts. A
  // null optional date yields nullopt instead.
  const json doc = {{"at", "yesterday"}, {"n", "1"}, {"huge", 1e300}, {"far", 8.5e9}, {"nan", nullptr}};
  const Json view(doc, "entry");
  EXPECT_EQ(errorPath([&] { view.requiredDate("at", DateEncoding::iso8601); }), "entry.at");
  EXPECT_EQ(errorPath([&] { view.requiredDate("n", DateEncoding::millisecondsSince1970); }), "entry.n");
  EXPECT_EQ(errorPath([&] { view.requiredDate("huge", DateEncoding::secondsSinceReferenceDate); }), "entry.huge");
  EXPECT_EQ(errorPath([&] { view.requiredDate("huge", DateEncoding::millisecondsSince1970); }), "entry.huge");
  EXPECT_EQ(errorPath([&] { view.requiredDate("far", DateEncoding::secondsSinceReferenceDate); }), "entry.far");
  EXPECT_EQ(view.optionalDate("nan", DateEncoding::iso8601), std::nullopt);
  EXPECT_EQ(errorPath([&] { view.optionalDate("at", DateEncoding::secondsSinceReferenceDate); }), "entry.at");
}

}  // namespace
}  // namespace sayloom
