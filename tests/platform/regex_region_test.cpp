#include "platform/text/Regex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sayloom {
namespace {

std::vector<std::string> texts(const std::vector<RegexMatch>& matches) {
  std::vector<std::string> out;
  for (const auto& m : matches) out.push_back(m.text());
  return out;
}

TEST(RegexRegionTest, FindsOnlyInsideTheRegionsWithRangesIntoTheText) {
  const Regex re("\\d+");
  // "é" is one UTF-16 unit, "👍" two: the region 3..10 covers "2 👍 33".
  const std::string text = "1é 2 👍 33 4";
  const auto found = re.matches(text, std::vector<Utf16Range>{{3, 7}});
  ASSERT_EQ(texts(found), (std::vector<std::string>{"2", "33"}));
  EXPECT_EQ(found[1].range(), (Utf16Range{8, 2}));

  // A match is cut at the region's end rather than reaching past it.
  EXPECT_EQ(texts(re.matches("12345", std::vector<Utf16Range>{{1, 2}})), (std::vector<std::string>{"23"}));
  // Several regions in one search, in order.
  EXPECT_EQ(texts(re.matches("1 22 333 4444", std::vector<Utf16Range>{{0, 1}, {5, 3}, {9, 2}})),
            (std::vector<std::string>{"1", "333", "44"}));
  EXPECT_TRUE(re.matches("123", std::vector<Utf16Range>{}).empty());
  // Regions past the end are clamped.
  EXPECT_EQ(texts(re.matches("a1", std::vector<Utf16Range>{{1, 100}})), (std::vector<std::string>{"1"}));
  EXPECT_TRUE(re.matches("a1", std::vector<Utf16Range>{{5, 3}}).empty());
}

TEST(RegexRegionTest, LookAroundAndWordBoundariesSeeOutsideTheRegion) {
  // "cat" at 2..5 is inside the word "ocats": no \b before it.
  EXPECT_TRUE(Regex("\\bcat").matches("ocats", std::vector<Utf16Range>{{1, 3}}).empty());
  EXPECT_EQ(Regex("(?<=x)y").matches("xy", std::vector<Utf16Range>{{1, 1}}).size(), 1u);
  EXPECT_TRUE(Regex("y(?!z)").matches("yz", std::vector<Utf16Range>{{0, 1}}).empty());
  // Anchors keep to the real text's ends.
  EXPECT_TRUE(Regex("^b").matches("ab", std::vector<Utf16Range>{{1, 1}}).empty());
}

}  // namespace
}  // namespace sayloom
