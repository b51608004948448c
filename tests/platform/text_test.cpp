#include "platform/text/Text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sayloom {
namespace {

// Invalid UTF-8 used throughout: a lone continuation byte, a byte that never
// occurs, a truncated 4-byte sequence, an encoded surrogate and an overlong '/'.
const std::string kReplacement = "\xEF\xBF\xBD";

TEST(TextTest, ValidatesAndRepairsUtf8) {
  struct Case {
    std::string input;
    bool valid;
    std::string repaired;
  };
  const std::vector<Case> cases = {
      {"", true, ""},
      {"abc 中文 👍🏽", true, "abc 中文 👍🏽"},
      {"a\x80" "b", false, "a" + kReplacement + "b"},
      {"\xFF\xFE", false, kReplacement + kReplacement},
      {"x\xF0\x9F\x91", false, "x" + kReplacement},  // truncated emoji: one maximal subpart
      {"\xED\xA0\x80", false, kReplacement + kReplacement + kReplacement},  // UTF-8 encoded surrogate
      {"\xC0\xAF", false, kReplacement + kReplacement},                     // overlong "/"
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Text::isValidUtf8(c.input), c.valid) << c.input;
    EXPECT_EQ(Text::repairedUtf8(c.input), c.repaired) << c.input;
    EXPECT_TRUE(Text::isValidUtf8(Text::repairedUtf8(c.input)));
  }
}

TEST(TextTest, CountsGraphemesAndScalars) {
  struct Case {
    std::string input;
    std::size_t graphemes;
    std::size_t scalars;
  };
  const std::vector<Case> cases = {
      {"", 0, 0},
      {"abc", 3, 3},
      {"👍🏽e\u0301中", 3, 5},  // emoji + skin tone, e + combining acute, a Han character
      {"👨‍👩‍👧", 1, 5},          // family joined by ZWJ
      {"🇨🇳🇺🇸", 2, 4},          // two flags
      {"\r\n", 1, 2},
      {"语音输入 test", 9, 9},
      {"한국어", 3, 3},
      {"\u1112\u1161\u11AB", 1, 3},  // a Hangul syllable spelled in jamo
      {"a\xFF\xFE" "b", 4, 4},       // each bad byte reads as one U+FFFD
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Text::graphemeCount(c.input), c.graphemes) << c.input;
    EXPECT_EQ(Text::scalarCount(c.input), c.scalars) << c.input;
    const auto bounds = Text::graphemeBoundaries(c.input);
    EXPECT_EQ(bounds.size(), c.graphemes + 1) << c.input;
    EXPECT_EQ(bounds.front(), 0u);
    EXPECT_EQ(bounds.back(), c.input.size()) << c.input;
  }
  EXPECT_EQ(Text::graphemeBoundaries("👍🏽e\u0301中"), (std::vector<std::size_t>{0, 8, 11, 14}));
}

TEST(TextTest, TakesGraphemePrefix) {
  struct Case {
    std::string input;
    std::size_t n;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"👍🏽e\u0301中", 2, "👍🏽e\u0301"},  // never splits a cluster
      {"👍🏽e\u0301中", 1, "👍🏽"},
      {"語音輸入", 2, "語音"},
      {"abc", 10, "abc"},
      {"abc", 0, ""},
      {"", 3, ""},
      {"a\r\nb", 2, "a\r\n"},
      {"a\xFF" "bc", 2, "a" + kReplacement},
  };
  for (const auto& c : cases) EXPECT_EQ(Text::graphemePrefix(c.input, c.n), c.expected) << c.input << " " << c.n;
}

TEST(TextTest, TrimsLikeFoundationCharacterSets) {
  struct Case {
    std::string input;
    std::string withNewlines;  // whitespacesAndNewlines
    std::string spacesOnly;    // whitespaces
  };
  const std::vector<Case> cases = {
      {"", "", ""},
      {"   ", "", ""},
      {"\n\n", "", "\n\n"},
      {"  hi there \n", "hi there", "hi there \n"},
      {"\t a \t", "a", "a"},
      {"\u3000中文\u3000", "中文", "中文"},          // ideographic space
      {"\u00A0x\u2003", "x", "x"},                  // no-break space, em space
      {"\u2028x\u2029", "x", "\u2028x\u2029"},      // line and paragraph separators
      {"\u0085x\r\v\f", "x", "\u0085x\r\v\f"},
      {"\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B"},  // zero-width space is not white space
      {" a \n b ", "a \n b", "a \n b"},
      {" \xFF ", kReplacement, kReplacement},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Text::trimmingWhitespaceAndNewlines(c.input), c.withNewlines) << c.input;
    EXPECT_EQ(Text::trimmingWhitespace(c.input), c.spacesOnly) << c.input;
  }
}

TEST(TextTest, ChangesCaseWithoutLocaleRules) {
  struct Case {
    std::string input;
    std::string lower;
    std::string upper;
  };
  const std::vector<Case> cases = {
      {"", "", ""},
      {"Hello World", "hello world", "HELLO WORLD"},
      {"ÀÉÎ õü", "àéî õü", "ÀÉÎ ÕÜ"},
      {"IIi", "iii", "III"},                          // no Turkish dotless i
      {"\u0130", "i\u0307", "\u0130"},                // capital I with dot keeps its dot as a mark
      {"Straße", "straße", "STRASSE"},                // full mapping, not one-to-one
      {"ΟΔΟΣ", "οδος", "ΟΔΟΣ"},                        // final sigma by context
      {"语音 GPT-4o", "语音 gpt-4o", "语音 GPT-4O"},
      {"A\xFF", "a" + kReplacement, "A" + kReplacement},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Text::lowercased(c.input), c.lower) << c.input;
    EXPECT_EQ(Text::uppercased(c.input), c.upper) << c.input;
  }
}

TEST(TextTest, NormalisesToNfcAndComparesCanonically) {
  EXPECT_EQ(Text::nfc("e\u0301"), "é");
  EXPECT_EQ(Text::nfc("\u1112\u1161\u11AB"), "한");
  EXPECT_EQ(Text::nfc("\u212B"), "\u00C5");  // angstrom sign is a singleton
  EXPECT_EQ(Text::nfc("ﬁ"), "ﬁ");           // compatibility forms are left alone
  EXPECT_EQ(Text::nfc(""), "");
  EXPECT_EQ(Text::nfc("x\xFF"), "x" + kReplacement);

  struct Case {
    std::string a, b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"", "", true},
      {"café", "cafe\u0301", true},
      {"\u212B", "\u00C5", true},
      {"q\u0307\u0323", "q\u0323\u0307", true},  // marks reordered canonically
      {"ﬁ", "fi", false},
      {"é", "e", false},
      {"语音", "語音", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Text::nfcEquals(c.a, c.b), c.equal) << c.a << " vs " << c.b;
}

TEST(TextTest, MeasuresUtf16Length) {
  struct Case {
    std::string input;
    std::size_t units;
  };
  const std::vector<Case> cases = {
      {"", 0},           {"abc", 3},       {"中文", 2},          {"👍🏽", 4},
      {"e\u0301", 2},   {"é", 1},         {"\xFF", 1},          {"\xF0\x9F\x91", 1},
      {"𠀀", 2},  // CJK extension B lies outside the BMP
  };
  for (const auto& c : cases) EXPECT_EQ(Text::utf16Length(c.input), c.units) << c.input;
}

TEST(TextTest, ConvertsBetweenUtf8AndUtf16Offsets) {
  const std::string s = "a👍中";  // bytes 0 | 1..4 | 5..7, units 0 | 1..2 | 3
  struct Case {
    std::size_t utf8;
    std::optional<std::size_t> utf16;
  };
  const std::vector<Case> forward = {{0, 0}, {1, 1}, {5, 3}, {8, 4},
                                     {2, std::nullopt}, {6, std::nullopt}, {9, std::nullopt}};
  for (const auto& c : forward) EXPECT_EQ(Text::utf16Offset(s, c.utf8), c.utf16) << c.utf8;

  const std::vector<Case> backward = {{0, 0}, {1, 1}, {5, 3}, {8, 4}};
  for (const auto& c : backward) EXPECT_EQ(Text::utf8Offset(s, *c.utf16), c.utf8) << *c.utf16;
  EXPECT_EQ(Text::utf8Offset(s, 2), std::nullopt);  // between the surrogates
  EXPECT_EQ(Text::utf8Offset(s, 5), std::nullopt);  // past the end

  // A bad byte counts one unit, as it reads as U+FFFD.
  EXPECT_EQ(Text::utf16Offset("\xFF" "a", 1), 1u);
  EXPECT_EQ(Text::utf8Offset("\xF0\x9F\x91" "a", 1), 3u);
  EXPECT_EQ(Text::utf16Offset("\xF0\x9F\x91" "a", 2), std::nullopt);
}

TEST(TextTest, TakesSubstringsByUtf16Range) {
  const std::string s = "a👍中";
  struct Case {
    Utf16Range range;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{0, 4}, s},
      {{1, 2}, "👍"},
      {{3, 1}, "中"},
      {{4, 0}, ""},
      {{0, 0}, ""},
      {{2, 1}, std::nullopt},   // starts inside the pair
      {{1, 1}, std::nullopt},   // ends inside the pair
      {{3, 2}, std::nullopt},   // past the end
      {{5, 0}, std::nullopt},
      {{1, SIZE_MAX}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Text::substring(s, c.range), c.expected) << c.range.location << "," << c.range.length;
  EXPECT_EQ(Text::substring("a\xFF\xFE" "b", {1, 2}), kReplacement + kReplacement);
  EXPECT_EQ(Text::substring("", {0, 0}), "");
}

}  // namespace
}  // namespace sayloom
