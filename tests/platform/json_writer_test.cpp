/*
 * Checks JsonWriter's text output: keys sorted by raw byte order, compact layout or a two-space
 * pretty layout with " : " separators, and string escaping with switchable slash escaping. Numbers
 * use the shortest text that parses back to the same value, and values JSON cannot hold are
 * rejected. kPretty is the shared pretty-print option. The last test parses each output back to
 * confirm it still encodes the same document.
 */
#include "platform/text/JsonWriter.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace sayloom {
namespace {

using nlohmann::json;

const JsonWriter::Options kPretty{.prettyPrinted = true};

TEST(JsonWriterTest, WritesCompactWithSortedKeys) {
  const json doc = json::parse(R"({"b":[1,true,null],"a":"x","c":{"z":{},"y":[]}})");
  EXPECT_EQ(JsonWriter::write(doc), R"({"a":"x","b":[1,true,null],"c":{"y":[],"z":{}}})");
  EXPECT_EQ(JsonWriter::write(json::object()), "{}");
  EXPECT_EQ(JsonWriter::write("fragment"), "\"fragment\"");
}

// Empty objects and arrays stay {} and [] even when pretty-printed, and a scalar top-level value
// prints with no newline.
TEST(JsonWriterTest, WritesPrettyLikeJsonEncoder) {
  const json doc = json::parse(R"({"text":"语音","list":[1,[2,3],{"k":"v"}],"empty":{},"none":[],"url":"https://a/b"})");
  EXPECT_EQ(JsonWriter::write(doc, kPretty),
            "{\n"
            "  \"empty\" : {},\n"
            "  \"list\" : [\n"
            "    1,\n"
            "    [\n"
            "      2,\n"
            "      3\n"
            "    ],\n"
            "    {\n"
            "      \"k\" : \"v\"\n"
            "    }\n"
            "  ],\n"
            "  \"none\" : [],\n"
            "  \"text\" : \"语音\",\n"
            "  \"url\" : \"https:\\/\\/a\\/b\"\n"
            "}");
  EXPECT_EQ(JsonWriter::write(json::array(), kPretty), "[]");
  EXPECT_EQ(JsonWriter::write(7, kPretty), "7");
}

TEST(JsonWriterTest, SortsKeysByByteOrder) {
  // Upper case before lower case, ASCII before Latin-1 before CJK before emoji.
  json doc;
  // The space in "a b" is byte 0x20, which sorts below every letter. The empty key comes first of
  // all.
  for (const char* key : {"😀", "中", "é", "b", "B", "a", "", "a b", "ab"}) doc[key] = 0;
  EXPECT_EQ(JsonWriter::write(doc), R"({"":0,"B":0,"a":0,"a b":0,"ab":0,"b":0,"é":0,"中":0,"😀":0})");
}

TEST(JsonWriterTest, EscapesStrings) {
  struct Case {
    std::string input;
    bool escapeSlashes;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", true, R"("")"},
      {"a/b", true, R"("a\/b")"},
      {"a/b", false, R"("a/b")"},
      {"say \"hi\" \\ back", true, R"("say \"hi\" \\ back")"},
      {"\b\f\n\r\t", true, R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f\x7f", 4), true, "\"\\u0000\\u0001\\u001f\x7f\""},
      {"中文 é 👍🏽 \u2028", true, "\"中文 é 👍🏽 \u2028\""},  // UTF-8 as is
      {"bad \xFF byte", true, "\"bad \xEF\xBF\xBD byte\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JsonWriter::write(json(c.input), JsonWriter::Options{.escapeSlashes = c.escapeSlashes}), c.expected);
  }
  json keyed;
  // Keys are escaped by the same rules as values, slashes included.
  keyed["a/\"b\""] = "/";
  EXPECT_EQ(JsonWriter::write(keyed), R"({"a\/\"b\"":"\/"})");
}

TEST(JsonWriterTest, PrintsNumbersLikeJsonEncoder) {
  struct Case {
    json value;
    std::string expected;
  };
  // Floats with an integral value print without a decimal point. Very small and very large
  // magnitudes switch to exponent form with a sign and at least two exponent digits.
  const std::vector<Case> cases = {
      {0, "0"},
      {-42, "-42"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {1.0, "1"},
      {-3.0, "-3"},
      {0.0, "0"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {736259400.125, "736259400.125"},
      {1714566600000.0, "1714566600000"},
      {0.0001, "0.0001"},
      {1e-7, "1e-07"},
      {1.5e-5, "1.5e-05"},
      {1e15, "1000000000000000"},
      {1e20, "1e+20"},
      {123456789.0, "123456789"},
  };
  for (const auto& c : cases) {
    const std::string written = JsonWriter::write(c.value);
    EXPECT_EQ(written, c.expected) << c.value.dump();
    // Only floats are parsed back, to confirm the shortest text still yields the identical double.
    if (c.value.is_number_float()) {
      EXPECT_EQ(json::parse(written).get<double>(), c.value.get<double>()) << written;
    }
  }
  // NaN, infinity anywhere in the tree, and binary values throw std::invalid_argument instead of
  // producing text.
  EXPECT_THROW(JsonWriter::write(json(std::nan(""))), std::invalid_argument);
  EXPECT_THROW(JsonWriter::write(json::array({1.0, HUGE_VAL})), std::invalid_argument);
  EXPECT_THROW(JsonWriter::write(json::binary({1, 2})), std::invalid_argument);
}

TEST(JsonWriterTest, OutputParsesBackToTheSameDocument) {
  const json doc = json::parse(R"({"x":[0.25,-1e-9,3,"a/b\n中"],"y":{"z":null,"w":false}})");
  for (const auto& options : {JsonWriter::Options{}, kPretty, JsonWriter::Options{.prettyPrinted = true, .escapeSlashes = false}}) {
    EXPECT_EQ(json::parse(JsonWriter::write(doc, options)), doc);
  }
}

}  // namespace
}  // namespace sayloom
