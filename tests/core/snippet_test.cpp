/*
 * Checks that std::hash<Snippet> agrees with equality over id, trigger and text: in the unordered
 * set the copy of base merges with it, while each single-field change and the trigger–text swap
 * stay distinct, leaving five elements.
 */
#include "core/Snippet.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace sayloom {
namespace {

TEST(SnippetTest, HashingFollowsEqualityOverAllThreeFields) {
  const Snippet base{"0F8FAD5B-D9CB-469F-A165-70867728950E", "my address", "1 Road"};
  Snippet otherId = base, otherTrigger = base, otherText = base;
  otherId.id = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";
  otherTrigger.trigger = "my office";
  otherText.text = "2 Road";
  // Swapped trigger and text must not collide into one element either.
  const Snippet swapped{base.id, base.text, base.trigger};

  std::unordered_set<Snippet> set{base, Snippet(base), otherId, otherTrigger, otherText, swapped};
  EXPECT_EQ(set.size(), 5u);
  EXPECT_EQ(std::hash<Snippet>{}(base), std::hash<Snippet>{}(Snippet(base)));
  EXPECT_TRUE(set.count(Snippet{base.id, base.trigger, base.text}));
}

}  // namespace
}  // namespace sayloom
